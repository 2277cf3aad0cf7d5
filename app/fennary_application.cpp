// Application object.
#include "app/fennary_application.h"

#include <QWidget>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "gui/ui_services.h"
#include "support/diagnostic_log.h"

namespace app {
namespace {

int gArgc = 1;
char* gArgv[2] = {nullptr, nullptr};
std::atomic<const char*> gFatalSentence{nullptr};
QtMessageHandler gPreviousHandler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const char* sentence = gFatalSentence.load();
  if (type == QtFatalMsg && sentence != nullptr) {
    std::fprintf(stderr, "%s\n", sentence);
    std::fflush(stderr);
    ::_exit(1);
  }
  if (gPreviousHandler != nullptr) gPreviousHandler(type, context, message);
}

}  // namespace

FennaryApplication::FennaryApplication(const char* programName)
    : QApplication((gArgv[0] = const_cast<char*>(programName), gArgc), gArgv) {
  // Qt sets the locale from the environment; the cores format numbers with a dot.
  std::setlocale(LC_NUMERIC, "C");
}

FennaryApplication::~FennaryApplication() = default;

bool FennaryApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportException(receiver, event, e.what());
  } catch (...) {
    ReportException(receiver, event, "unknown exception");
  }
  return false;
}

void FennaryApplication::ReportException(QObject* receiver, QEvent* event, const char* what) {
  QString className;
  QString title;
  if (receiver != nullptr) {
    className = QString::fromLatin1(receiver->metaObject()->className());
    if (auto* w = qobject_cast<QWidget*>(receiver)) title = w->windowTitle();
  }
  support::LogF("ui.exception", "msg=0x%04X wParam=0x%08X lParam=0x%08X hwnd=0x%08X id=%d class=%s title=%s text=%s",
       event != nullptr ? static_cast<unsigned>(event->type()) : 0u, 0u, 0u, 0u, 0, className.toUtf8().constData(),
       title.toUtf8().constData(), what);
  if (boxes_ != nullptr) {
    boxes_->Show(nullptr, gui::MessageBoxService::Kind::kError, applicationName(), QString::fromUtf8(what));
  }
}

void InstallStartupFatalHandler(const char* sentence) {
  gFatalSentence = sentence;
  gPreviousHandler = qInstallMessageHandler(StartupMessageHandler);
}

void EndStartupFatalHandler() { gFatalSentence = nullptr; }

}  // namespace app
