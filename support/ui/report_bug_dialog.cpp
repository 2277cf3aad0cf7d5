/*
 * Gives the problem report its windows on Qt. ShowProblemReport passes a QtReportUi to
 * RunProblemReport, which reaches the user through the ReportUi interface. RunDialog shows a
 * ReportBugDialog modally and copies its fields into a plain answer, so nothing of the dialog is
 * needed once it is destroyed.
 */
#include "support/ui/report_bug_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace support::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ReportBugDialog::ReportBugDialog(const ReportDialogTexts& texts, QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q(texts.title));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(Q(texts.intro), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  layout->addWidget(new QLabel(Q(texts.what), this));
  note_ = new QPlainTextEdit(this);
  note_->setObjectName("note");
  // Tab moves on to the e-mail field instead of putting a tab character in the note.
  note_->setTabChangesFocus(true);
  layout->addWidget(note_, 1);
  auto* emailRow = new QHBoxLayout;
  auto* emailLabel = new QLabel(Q(texts.email), this);
  emailRow->addWidget(emailLabel);
  email_ = new QLineEdit(this);
  email_->setObjectName("email");
  emailLabel->setBuddy(email_);
  emailRow->addWidget(email_, 1);
  layout->addLayout(emailRow);
  diagnostics_ = new QCheckBox(Q(texts.diagnostics), this);
  diagnostics_->setObjectName("diagnostics");
  diagnostics_->setChecked(true);
  layout->addWidget(diagnostics_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* send = buttons->addButton(Q(texts.send), QDialogButtonBox::AcceptRole);
  send->setObjectName("send");
  send->setDefault(true);
  buttons->addButton(Q(texts.cancel), QDialogButtonBox::RejectRole)->setObjectName("cancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(520, 360);
  // Typing can start at once. Enter in this multi-line field adds a line break and does not
  // trigger the default Send button.
  note_->setFocus();
}

// Meant for after the dialog has closed: result() becomes Accepted only through accept(), so
// Cancel, Escape and the title bar's close button all give send = false. The other fields are
// filled in either case, so a caller must look at `send` first.
ReportDialogAnswer ReportBugDialog::Answer() const {
  ReportDialogAnswer answer;
  answer.send = result() == QDialog::Accepted;
  answer.note = note_->toPlainText().toStdString();
  answer.email = email_->text().toStdString();
  answer.sendDiagnostics = diagnostics_->isChecked();
  return answer;
}

ReportDialogAnswer QtReportUi::RunDialog(const ReportDialogTexts& texts) {
  ReportBugDialog dialog(texts, parent_);
  dialog.exec();
  return dialog.Answer();
}

// Qt keeps override cursors on a stack for the whole application, so each call with true needs one
// with false; a missing one would leave the wait cursor on every window.
void QtReportUi::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void QtReportUi::ShowThanks(const std::string& text) { QMessageBox::information(parent_, QString(), Q(text)); }

void QtReportUi::ShowFailure(const std::string& text) { QMessageBox::warning(parent_, QString(), Q(text)); }

void ShowProblemReport(QWidget* parent, bool crashMode) {
  // The object only has to live for this call; `parent` is borrowed and must outlast the run.
  QtReportUi ui(parent);
  RunProblemReport(ui, crashMode);
}

}  // namespace support::ui
