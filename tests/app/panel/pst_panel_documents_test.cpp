// The panel's document export on a fake engine (offscreen): the options it hands over, the
// progress it shows, the three done texts, a cancel without a box, an engine error with the
// log hint, and a stale result that shows nothing.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_messages.h"
#include "app/panel/pst_panel.h"
#include "gui/fake_ui_services.h"
#include "mail/reader/archive_log.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using app::MainWindow;
using app::PstPanel;
namespace ids = app::ids;

namespace {
// Exercises the panel's document export inside a main window, with a fake engine doing the work.
// MakeWindow opens a fixture archive and waits for its folder counts; a test then either installs
// an engine callback and starts an export, or hands OnDocumentExportDone a result built by Result.
// Outcomes are read from the message boxes that fakes_ records and from the window's status label
// and Start button. The job number ties a result to its export, and a result with an older number
// shows nothing.
QString Text(const char* key) { return QString::fromStdString(app::LocaleManager::Instance().GetString(key)); }
}  // namespace

class PstPanelDocumentsTest : public QObject {
  Q_OBJECT
 private:
  fnrytest::TempFolder home_{"fnry-panel-docs"};
  gui::FakeUiServices fakes_;

  std::unique_ptr<MainWindow> MakeWindow() {
    app::MainWindowOptions o;
    o.services = fakes_.services();
    auto w = std::make_unique<MainWindow>(o);
    w->Initialize();
    w->show();
    // Both spies exist before OpenArchive, so no signal is missed. QSignalSpy::wait needs a new
    // emission, hence the count check before the second wait: counting may have finished during
    // the first.
    QSignalSpy counted(&w->panel(), &PstPanel::folderCountsComplete);
    QSignalSpy opened(w.get(), &MainWindow::archiveOpenFinished);
    w->OpenArchive((fs::path(FNRY_FIXTURES_DIR) / "pst" / "user1@test.lab.pst").string());
    opened.wait(20000);
    if (counted.count() == 0) counted.wait(20000);
    return w;
  }

  // Returns at once if no export runs. On a timeout QVERIFY records the failure but leaves this
  // helper alone, so the caller goes on.
  static void Wait(PstPanel& panel) {
    QSignalSpy done(&panel, &PstPanel::documentExportFinished);
    if (panel.IsDocumentExportRunning()) QVERIFY(done.wait(20000));
  }

  app::DocumentExportResult Result(PstPanel& panel, bool ok, bool merge, bool flat) {
    app::DocumentExportResult r;
    // The current job number makes the panel accept the result; doneTexts lowers it by one to get
    // a stale one.
    r.job = panel.documentJob();
    r.ok = ok;
    r.merge = merge;
    r.flat = flat;
    r.messages = 7;
    r.destination = "/out/";
    return r;
  }

 private slots:
  // Keeps this run's log in the temporary folder; doneTexts expects its path in the error box.
  void initTestCase() { harrowin::SetArchiveLogPathForTesting(home_.path() / "harrowin.log"); }
  void cleanupTestCase() { harrowin::SetArchiveLogPathForTesting({}); }
  // The tests share fakes_, so boxes left by one would be counted in the next.
  void init() { fakes_.boxes.shown.clear(); }

  // The options follow the settings; progress reaches the window as "n / total".
  void startedAndFollowed() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    {
      // Set after the window was built, so the test also shows that the export picks up later
      // changes. The guard ends before the export starts.
      std::lock_guard<std::recursive_mutex> guard(app::SettingsMutex());
      app::Settings().pst_format = 2;
      app::Settings().mail_attach_mode = 1;
      app::Settings().pst_merge_single = 1;
    }
    std::atomic<bool> release{false};
    harrowin::DocumentExportOptions seen;
    size_t messages = 0;
    panel.SetDocumentEngineForTesting([&](harrowin::PstArchive&, const std::string& destination,
                                          const harrowin::DocumentExportOptions& o, std::string&, int& count) {
      seen = o;
      messages = o.messageIndexes->size();
      // One report, then the engine waits for release, so the label, the button and the refused
      // second start can be checked while it runs.
      o.progress(o.progressContext, 3, 6);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      count = static_cast<int>(messages);
      // Success depends on the destination, so the done box below also proves that the path
      // arrived unchanged.
      return destination == "/dest/";
    });
    QVERIFY(panel.StartDocumentExport("/dest/", false));
    QVERIFY(panel.IsDocumentExportRunning());
    QVERIFY(!panel.StartDocumentExport("/dest/", false));  // one at a time
    auto* status = qobject_cast<QLabel*>(w->control(ids::kStatus));
    // The report comes from the engine's thread, so QTRY_COMPARE runs the event loop until the
    // label follows.
    QTRY_COMPARE(status->text(), QStringLiteral("3 / 6"));
    QCOMPARE(qobject_cast<QPushButton*>(w->control(ids::kStart))->text(), Text("IDC_STOP"));
    release = true;
    Wait(panel);
    QCOMPARE(messages, std::size_t{6});
    QCOMPARE(static_cast<int>(seen.format), 2);
    QCOMPARE(static_cast<int>(seen.attachmentMode), 1);
    // The engine is still told to merge; for text output it is the done message that differs.
    QVERIFY(seen.merge);
    QVERIFY(!seen.flatOutput);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    // Text output is never merged: the folders text.
    QVERIFY(fakes_.boxes.shown[0].text.startsWith(QStringLiteral("Exported 6 message(s).\r\nOutput folder:\r\n/dest/\r\n")));
    QCOMPARE(qobject_cast<QPushButton*>(w->control(ids::kStart))->text(), Text("IDC_START"));
    {
      // Later tests see the same settings, so the three values go back to 0.
      std::lock_guard<std::recursive_mutex> guard(app::SettingsMutex());
      app::Settings().pst_format = 0;
      app::Settings().mail_attach_mode = 0;
      app::Settings().pst_merge_single = 0;
    }
  }

  void doneTexts() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    // The two flags pick the text: merge names one combined file, flat gives the folder alone, and
    // neither adds the note on subfolders.
    struct Case {
      bool merge, flat;
      QString text;
    } cases[] = {
        {true, false, QStringLiteral("Merged 7 message(s) into combined.pdf.\r\nOutput folder:\r\n/out/")},
        {false, true, QStringLiteral("Exported 7 message(s).\r\nOutput folder:\r\n/out/")},
        {false, false, QStringLiteral("Exported 7 message(s).\r\nOutput folder:\r\n/out/\r\n\r\nPDF files are in "
                                      "PST subfolders under this path (unless you use Overwrite originals).")},
    };
    for (const Case& c : cases) {
      fakes_.boxes.shown.clear();
      panel.OnDocumentExportDone(Result(panel, true, c.merge, c.flat));
      QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
      QCOMPARE(fakes_.boxes.shown[0].text, c.text);
      QCOMPARE(fakes_.boxes.shown[0].title, Text("APP_NAME"));
    }
    // An engine error carries the log's path; a stale result shows nothing.
    fakes_.boxes.shown.clear();
    app::DocumentExportResult failed = Result(panel, false, false, false);
    failed.error = QStringLiteral("No messages exported.");
    panel.OnDocumentExportDone(failed);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QCOMPARE(fakes_.boxes.shown[0].text, QStringLiteral("No messages exported.\r\n\r\n") + Text("PST_LOG_HINT") +
                                              QString::fromStdString(harrowin::ArchiveLogPath().string()));
    QCOMPARE(fakes_.boxes.shown[0].kind, gui::MessageBoxService::Kind::kWarning);
    fakes_.boxes.shown.clear();
    app::DocumentExportResult stale = Result(panel, true, false, false);
    // The result is otherwise a success that would show a box; job - 1 stands for an earlier
    // export.
    stale.job -= 1;
    panel.OnDocumentExportDone(stale);
    QVERIFY(fakes_.boxes.shown.empty());
  }

  // Start pressed while it runs cancels it; nothing is shown.
  void cancelledShowsNothing() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    // This engine ends by cancel alone, so the click below is what finishes the export.
    panel.SetDocumentEngineForTesting([](harrowin::PstArchive&, const std::string&,
                                         const harrowin::DocumentExportOptions& o, std::string& error, int&) {
      while (!o.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      error = "cancelled";
      return false;
    });
    QVERIFY(panel.StartDocumentExport("/dest/", true));
    qobject_cast<QPushButton*>(w->control(ids::kStart))->click();
    Wait(panel);
    QVERIFY(!panel.IsDocumentExportRunning());
    QVERIFY(fakes_.boxes.shown.empty());
    // Stopping a running export drops its late result.
    QVERIFY(panel.StartDocumentExport("/dest/", true));
    // Stopping raises the job number by one, so the late result carries the old number and counts
    // as stale.
    const int job = panel.documentJob();
    panel.StopDocumentExport();
    QCOMPARE(panel.documentJob(), job + 1);
    // Runs the event loop for 50 ms, giving a late result time to arrive before the check.
    QTest::qWait(50);
    QVERIFY(fakes_.boxes.shown.empty());
  }
};

QTEST_MAIN(PstPanelDocumentsTest)
#include "pst_panel_documents_test.moc"
