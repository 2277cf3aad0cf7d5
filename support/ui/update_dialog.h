// The update dialog and the Help command "Check new version".
#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "support/update_check.h"
#include "support/web_links.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace support::ui {

// Heading, message, icon, "Do not check for updates." and the two buttons. Either button
// with the box ticked calls `disableUpdates` (the default sets the setting and saves).
class UpdateDialog : public QDialog {
 public:
  UpdateDialog(const UpdateDialogModel& model, std::function<void()> disableUpdates = {}, QWidget* parent = nullptr);

  QLabel* heading() const { return heading_; }
  QLabel* message() const { return message_; }
  QCheckBox* dontUpdateBox() const { return dontUpdate_; }
  QPushButton* okButton() const { return ok_; }

 private:
  void Finish(int result);

  std::function<void()> disableUpdates_;
  QLabel* heading_;
  QLabel* message_;
  QCheckBox* dontUpdate_;
  QPushButton* ok_;
};

// Command 32791: fetches the version file and offers the update; the download page opens
// through `open`.
void OnCheckNewVersion(QWidget* parent, const UrlOpener& open);

}  // namespace support::ui
