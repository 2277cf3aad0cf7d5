// The problem report's dialog and the report run over it.
#pragma once

#include <string>

#include <QDialog>

#include "support/problem_report.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace support::ui {

// Intro, "What happened:" with the note field (201), "Your e-mail:" with its field (202),
// the diagnostics check box (203, ticked), Send (default) and Cancel.
class ReportBugDialog : public QDialog {
 public:
  ReportBugDialog(const ReportDialogTexts& texts, QWidget* parent = nullptr);

  // The user's answer once the dialog has closed.
  ReportDialogAnswer Answer() const;

  QPlainTextEdit* noteField() const { return note_; }
  QLineEdit* emailField() const { return email_; }
  QCheckBox* diagnosticsBox() const { return diagnostics_; }

 private:
  QPlainTextEdit* note_;
  QLineEdit* email_;
  QCheckBox* diagnostics_;
};

// The windows of the report on Qt: the dialog run modally, the wait cursor, message boxes.
class QtReportUi : public ReportUi {
 public:
  explicit QtReportUi(QWidget* parent) : parent_(parent) {}
  ReportDialogAnswer RunDialog(const ReportDialogTexts& texts) override;
  void SetBusy(bool busy) override;
  void ShowThanks(const std::string& text) override;
  void ShowFailure(const std::string& text) override;

 private:
  QWidget* parent_;
};

// The Help command "Send log to support" (crash mode false) and the crash offer (true).
void ShowProblemReport(QWidget* parent, bool crashMode);

}  // namespace support::ui
