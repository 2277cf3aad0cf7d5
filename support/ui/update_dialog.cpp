/*
 * Lays out an UpdateDialogModel as a dialog and connects the manual version check to the real
 * surroundings. Both buttons end in Finish, which acts on the check box before closing.
 * OnCheckNewVersion fills the hooks with the download, the settings and the windows, then runs the
 * check on the calling thread; the dialog's result decides whether the download page opens.
 */
#include "support/ui/update_dialog.h"

#include <ctime>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "support/service_addresses.h"

namespace support::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr QRgb kAccent = qRgb(0, 122, 217);

void DisableUpdatesAndSave() {
  // Held over both the change and the save, so no other holder of the mutex can alter the settings
  // in between.
  std::lock_guard lock(app::SettingsMutex());
  app::Settings().disableUpdates = 1;
  (void)app::SaveSettings();
}

}  // namespace

// An empty `disableUpdates` is replaced by DisableUpdatesAndSave, so Finish can call the member
// without testing it.
UpdateDialog::UpdateDialog(const UpdateDialogModel& model, std::function<void()> disableUpdates, QWidget* parent)
    : QDialog(parent), disableUpdates_(disableUpdates ? std::move(disableUpdates) : DisableUpdatesAndSave) {
  setWindowTitle(Q(model.title));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  const int side = model.major ? 128 : 96;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* texts = new QVBoxLayout;
  heading_ = new QLabel(Q(model.heading), this);
  QFont headingFont = heading_->font();
  headingFont.setPixelSize(25);
  headingFont.setBold(true);
  heading_->setFont(headingFont);
  message_ = new QLabel(Q(model.message), this);
  message_->setWordWrap(true);
  // The message contains the version text from the download; as plain text any markup in it is
  // shown literally, and the model's line breaks are kept.
  message_->setTextFormat(Qt::PlainText);
  QFont messageFont = message_->font();
  messageFont.setPixelSize(16);
  message_->setFont(messageFont);
  // The accent colour only where it stands out from a light window.
  if (palette().color(QPalette::Window).lightness() >= 128) {
    QPalette accent = palette();
    accent.setColor(QPalette::WindowText, QColor(kAccent));
    heading_->setPalette(accent);
    message_->setPalette(accent);
  }
  texts->addWidget(heading_);
  texts->addWidget(message_, 1);
  top->addLayout(texts, 1);
  layout->addLayout(top, 1);
  dontUpdate_ = new QCheckBox(Q(model.checkboxText), this);
  dontUpdate_->setVisible(model.showCheckbox);
  layout->addWidget(dontUpdate_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(Q(model.okCaption), this);
  ok_->setDefault(true);
  QFont okFont = ok_->font();
  okFont.setBold(true);
  ok_->setFont(okFont);
  auto* cancel = new QPushButton(Q(model.cancelCaption), this);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { Finish(QDialog::Accepted); });
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(QDialog::Rejected); });
  resize(560, 300);
}

// A hidden box counts as unticked. isHidden() tells only whether the box itself was hidden, so the
// test also holds while the dialog is not on screen, where isVisible() would be false. Escape and
// the title bar's close button go through reject() and do not come here.
void UpdateDialog::Finish(int result) {
  if (!dontUpdate_->isHidden() && dontUpdate_->isChecked()) disableUpdates_();
  done(result);
}

void OnCheckNewVersion(QWidget* parent, const UrlOpener& open) {
  ManualCheckHooks hooks;
  hooks.fetchVersion = [] { return FetchLatestVersion(UpdateUrl()); };
  hooks.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // Shares the background check's storage, so a manual check that got an answer also postpones the
  // next daily one.
  hooks.storeLastUpdate = DefaultUpdateCheckHooks().storeLastUpdate;
  hooks.showNoUpdates = [parent] {
    QMessageBox::information(parent, QString(), Q(GetTextOrDefault("NOUPDATES", "No Updates Found")));
  };
  hooks.runUpdateDialog = [parent](const std::string& version) {
    // Copied out in a short locked block. If the lock lasted through exec(), the background check
    // would wait for the user, and Finish would ask for the same mutex while this thread still
    // held it.
    bool once = false;
    {
      std::lock_guard lock(app::SettingsMutex());
      once = app::Settings().onceMajorUpdate != 0;
    }
    UpdateDialog dialog(BuildUpdateDialogModel(version, once), {}, parent);
    return dialog.exec() == QDialog::Accepted;
  };
  // Capturing `open` by reference is enough, because RunManualUpdateCheck calls its hooks before
  // it returns and keeps none of them here.
  hooks.openUrl = [&open](const std::string& url) { (void)open(url); };
  hooks.appVersionText = app::LocaleManager::Instance().GetString("APP_VER");
  hooks.updatingUrl = UpdatingUrl();
  RunManualUpdateCheck(hooks);
}

}  // namespace support::ui
