// The application object: QApplication that logs exceptions escaping an event handler.
#pragma once

#include <QApplication>

namespace gui {
class MessageBoxService;
}

namespace app {

class FennaryApplication : public QApplication {
  Q_OBJECT
 public:
  // Qt gets only the program's name, so the user's "-style" or "-platform" never reach it.
  explicit FennaryApplication(const char* programName);
  ~FennaryApplication() override;

  // An exception escaping a handler is logged as "ui.exception" and shown in an error box.
  bool notify(QObject* receiver, QEvent* event) override;
  void SetMessageBoxes(gui::MessageBoxService* boxes) { boxes_ = boxes; }

 private:
  void ReportException(QObject* receiver, QEvent* event, const char* what);
  gui::MessageBoxService* boxes_ = nullptr;
};

// Turns a fatal Qt message before any window exists (no display to reach) into `sentence`
// on standard error and exit 1, without a dump. Call before the application object exists.
void InstallStartupFatalHandler(const char* sentence);
// From here on fatal messages take their normal way again.
void EndStartupFatalHandler();

}  // namespace app
