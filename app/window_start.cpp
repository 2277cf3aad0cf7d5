// Window start-up.
#include "app/window_start.h"

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/core/start_route.h"
#include "app/fennary_application.h"
#include "app/main_window/main_window.h"
#include "app/support_side.h"
#include "app/termination_signals.h"
#include "gui/ui_services.h"
#include "support/diagnostic_log.h"

namespace app {

int RunWindow(const WindowStart& start) {
  InstallStartupFatalHandler(kNeedsDisplaySentence);
  FennaryApplication application(start.programName.c_str());
  application.setApplicationName(QStringLiteral("Fennary"));
  const gui::UiServices services = gui::DesktopUiServices();
  application.SetMessageBoxes(services.boxes);
  LocaleManager::Instance().SetLanguage(Settings().Locale);
  // Caught from here on, before the window starts workers and its server: a signal during
  // start-up waits in the pipe and closes the window once its loop runs.
  TerminationSignals termination;

  MainWindowOptions options;
  options.services = services;
  options.commandLinePath = start.commandLinePath;
  options.jobValuesFile = SettingsFile();
  options.handoverSocket = start.handoverSocket;
  MainWindow window(options);
  window.Initialize();
  SupportSide support(window);
  support.AfterStart();
  EndStartupFatalHandler();
  QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, [&window](int signal) {
    support::LogF("app.signal", "signal=%d", signal);
    window.close();
  });
  window.show();
  window.exec();
  window.StopWorkers();
  return 0;
}

}  // namespace app
