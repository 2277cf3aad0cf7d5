// The modeless wait window of the folder scan: an animation and a Cancel button.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QMovie;
class QPushButton;

namespace app {

class WaitDialog : public QDialog {
  Q_OBJECT
 public:
  // `onCancel` runs when the user presses Cancel (or closes the window); the window stays
  // for the next scan.
  WaitDialog(QWidget* parent, std::function<void()> onCancel);

  void ReloadTexts();
  QPushButton* cancelButton() const { return cancel_; }
  bool animated() const { return movie_ != nullptr; }

 protected:
  void reject() override;

 private:
  std::function<void()> onCancel_;
  QLabel* picture_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QMovie* movie_ = nullptr;
};

}  // namespace app
