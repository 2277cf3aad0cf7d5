// The main window in the offscreen platform: keys, drops, Start checks, progress, opening,
// the folder scan, closing while workers run, texts, exceptions.
#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTableView>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "app/core/app_settings.h"
#include "app/core/job_values.h"
#include "app/core/locale_manager.h"
#include "app/fennary_application.h"
#include "app/first_throw_handler.h"
#include "app/main_window/main_window.h"
#include "app/main_window/preview_dialog.h"
#include "app/main_window/preview_pane.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/wait_dialog.h"
#include "app/main_window/window_messages.h"
#include "app/panel/message_list_model.h"
#include "app/panel/preview_scheduler.h"
#include "app/panel/pst_panel.h"
#include "app/termination_signals.h"
#include "gui/fake_ui_services.h"
#include "mail/reader/libpff_api.h"
#include "platform/paths.h"
#include "support/diagnostic_log.h"
#include "testing/self_child.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using app::MainWindow;
namespace ids = app::ids;

namespace {

const fs::path kArchive = fs::path(FNRY_FIXTURES_DIR) / "pst" / "outlook.pst";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The destination the window saved in a job-values file.
std::string SavedLastDir(const fs::path& file) {
  app::JobValues values;
  app::AppSettings settings;
  app::LoadJobValues(file, "", values, settings);
  return values.lastDir;
}

// The threads of this process now, but Qt's pooled ones (they idle until they expire and
// are no workers of the window).
int ThreadCount() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    if (ReadText(entry.path() / "comm").rfind("Thread (pooled)", 0) != 0) ++n;
  }
  return n;
}

// A host that records what it was asked to show.
class FakePane : public app::PreviewPane {
 public:
  explicit FakePane(QWidget* parent) : widget_(new QWidget(parent)) {}
  ~FakePane() override { delete widget_; }
  QWidget* widget() const override { return widget_; }
  bool Navigate(const QString& path) override {
    shown.append(path);
    return QFileInfo::exists(path);
  }
  void Clear() override { ++clears; }
  QStringList shown;
  int clears = 0;

 private:
  QWidget* widget_;
};

// Takes the test's host factory away again however the test ends (it refers to the test's
// locals).
struct FactoryReset {
  ~FactoryReset() { app::MainWindow::SetPreviewHostFactory({}); }
};

// An open that libpff can only end by its abort signal: the blocking fake of closing
// during an open.
struct BlockedOpen {
  std::mutex mutex;
  std::condition_variable wake;
  bool entered = false;
  int aborts = 0;
};
BlockedOpen gBlocked;

int BlockingFileOpen(libpff_file_t*, const char*, int, libpff_error_t**) {
  std::unique_lock<std::mutex> lock(gBlocked.mutex);
  gBlocked.entered = true;
  gBlocked.wake.notify_all();
  gBlocked.wake.wait_for(lock, std::chrono::seconds(30), [] { return gBlocked.aborts > 0; });
  return -1;
}

int CountingSignalAbort(libpff_file_t*, libpff_error_t**) {
  std::lock_guard<std::mutex> lock(gBlocked.mutex);
  ++gBlocked.aborts;
  gBlocked.wake.notify_all();
  return 1;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private:
  fnrytest::TempFolder home_{"fnry-window"};
  gui::FakeUiServices fakes_;

  std::unique_ptr<MainWindow> MakeWindow(std::string commandLinePath = {}) {
    app::MainWindowOptions o;
    o.services = fakes_.services();
    o.commandLinePath = std::move(commandLinePath);
    o.jobValuesFile = home_ / "Fennary.conf";
    auto w = std::make_unique<MainWindow>(o);
    w->Initialize();
    w->resize(1200, 520);
    w->show();
    return w;
  }

  // A shown window with its own job-values file (and socket) and a typed destination.
  std::unique_ptr<MainWindow> MakeTypedWindow(const std::string& conf, const QString& typed,
                                              const fs::path& socket = {}) {
    app::MainWindowOptions o;
    o.services = fakes_.services();
    o.jobValuesFile = home_ / conf;
    o.handoverSocket = socket;
    auto w = std::make_unique<MainWindow>(o);
    w->Initialize();
    w->show();
    w->destination()->setEditText(typed);
    return w;
  }

  // Ends the window by its close box, or by SIGTERM as a session end does; true once it
  // is closed.
  static bool EndWindow(MainWindow& w, bool bySignal) {
    if (!bySignal) {
      w.close();
      return !w.isVisible();
    }
    app::TerminationSignals termination;
    connect(&termination, &app::TerminationSignals::terminationRequested, &w, [&w](int) { w.close(); });
    ::kill(::getpid(), SIGTERM);
    return QTest::qWaitFor([&w] { return !w.isVisible(); }, 10000);
  }
  static void AddEndingColumn() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("close box") << false;
    QTest::newRow("SIGTERM") << true;
  }

  static QPushButton* Button(MainWindow& w, int id) { return qobject_cast<QPushButton*>(w.control(id)); }

 private slots:
  void initTestCase() {
    fs::copy_file(fs::path(FNRY_TEST_DATA_DIR) / "de_test.lan", platform::ExecutableFolder() / "de_test.lan",
                  fs::copy_options::overwrite_existing);
    app::LocaleManager::Instance().Rescan();
    support::SetLogFilePathForTesting(home_ / "kestrelvin.log");
  }
  void cleanupTestCase() {
    std::error_code ec;
    fs::remove(platform::ExecutableFolder() / "de_test.lan", ec);
    support::SetLogFilePathForTesting({});
  }
  void init() { fakes_.boxes.shown.clear(); }

  // Escape leaves the window open; Ctrl+A selects every row.
  void escapeAndSelectAll() {
    auto w = MakeWindow();
    w->list()->AddFile("/a/one.pst");
    w->list()->AddFile("/a/two.pst");
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(w->isVisible());
    QTest::keyClick(w->list()->table(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w->list()->selectedRowCount(), 2);
  }

  // Only the first dropped item counts, and only when it is an archive (any case).
  void drops() {
    const fs::path folder = home_ / "dropped.pst";
    fs::create_directories(folder);
    Touch(home_ / "notes.txt");
    struct Case {
      QList<QUrl> urls;
      bool opens;
    } cases[] = {
        {{QUrl::fromLocalFile(QString::fromStdString(kArchive.string())), QUrl::fromLocalFile("/x/b.pst"),
          QUrl::fromLocalFile("/x/c.pst")},
         true},
        {{QUrl::fromLocalFile(QString::fromStdString(folder.string()))}, false},
        {{QUrl::fromLocalFile(QString::fromStdString((home_ / "notes.txt").string()))}, false},
        {{QUrl::fromLocalFile("/nowhere/ARCHIVE.PST")}, true},
    };
    for (const Case& c : cases) {
      auto w = MakeWindow();
      QSignalSpy done(w.get(), &MainWindow::archiveOpenFinished);
      QMimeData mime;
      mime.setUrls(c.urls);
      // As the desktop delivers it: an enter that the window accepts, then the drop.
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w.get(), &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w.get(), &drop);
      QVERIFY2(w->opening() == c.opens, qPrintable(c.urls.first().toString()));
      if (c.opens) QVERIFY(done.wait(20000));
    }
  }

  // Start: empty or missing destination, then no archive; the overwrite entry passes the first.
  void startChecks() {
    auto w = MakeWindow();
    const struct {
      QString text;
      const char* expected;
    } cases[] = {{"", "ERR_NODEST"}, {"/no/such/folder", "ERR_NODEST"}, {"Overwrite original files", "ERR_NOFILES"},
                 {QString::fromStdString(home_.path().string()), "ERR_NOFILES"}};
    for (const auto& c : cases) {
      fakes_.boxes.shown.clear();
      if (c.text == "Overwrite original files") {
        w->destination()->setCurrentIndex(0);
      } else {
        w->destination()->setCurrentIndex(-1);
        w->destination()->setEditText(c.text);
      }
      Button(*w, ids::kStart)->click();
      QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
      QCOMPARE(fakes_.boxes.shown[0].text,
               QString::fromStdString(app::LocaleManager::Instance().GetString(c.expected)));
      QCOMPARE(fakes_.boxes.shown[0].title, QStringLiteral("Waring"));
    }
  }

  void progress() {
    auto w = MakeWindow();
    auto* bar = qobject_cast<QProgressBar*>(w->control(ids::kProgress));
    auto* status = qobject_cast<QLabel*>(w->control(ids::kStatus));
    bar->setRange(0, 100);
    bar->setValue(3);
    const QString before = status->text();
    w->OnExportProgress(5, 0);
    QCOMPARE(bar->value(), 3);
    QCOMPARE(status->text(), before);
    w->OnExportProgress(7, 10);
    QCOMPARE(bar->value(), 70);
    QCOMPARE(status->text(), QStringLiteral("7 / 10"));
    w->OnExportProgress(12, 10);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(status->text(), QStringLiteral("10 / 10"));
  }

  // While an open runs, a second request is ignored: one outcome, the first archive.
  void secondOpenWhileOpening() {
    const fs::path second = home_ / "second.pst";
    fs::copy_file(kArchive, second, fs::copy_options::overwrite_existing);
    auto w = MakeWindow();
    QSignalSpy done(w.get(), &MainWindow::archiveOpenFinished);
    w->OpenArchive(kArchive.string());
    QVERIFY(w->opening());
    QVERIFY(!Button(*w, ids::kStart)->isEnabled());
    QVERIFY(!Button(*w, ids::kOpenFile)->isEnabled());
    w->OpenArchive(second.string());
    QVERIFY(done.wait(20000));
    QTest::qWait(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), true);
    QCOMPARE(w->panel().archive().path, kArchive);
    QVERIFY(Button(*w, ids::kStart)->isEnabled());
    // A file that is no archive fails with the reader's sentence in the warning box.
    Touch(home_ / "bad.pst");
    w->OpenArchive((home_ / "bad.pst").string());
    QVERIFY(done.wait(20000));
    QCOMPARE(done.at(1).at(0).toBool(), false);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QVERIFY(!w->panel().isOpen());
  }

  // A scanned tree (a link loop included) gives each archive once; the wait window shows and
  // hides; opening an archive afterwards clears the rows and shows its folders.
  void scanThenOpen() {
    const fs::path root = home_ / "scan";
    fs::create_directories(root / "a" / "b");
    Touch(root / "one.pst");
    Touch(root / "a" / "two.OST");
    Touch(root / "a" / "b" / "three.pst");
    Touch(root / "a" / "skip.txt");
    fs::create_directory_symlink(root, root / "a" / "b" / "up");
    auto w = MakeWindow(root.string());
    QVERIFY(w->waitDialog()->isVisible());
    QSignalSpy finished(w.get(), &MainWindow::scanFinished);
    QVERIFY(finished.wait(20000));
    QVERIFY(!w->waitDialog()->isVisible());
    QCOMPARE(w->list()->rowCount(), 3);
    QStringList names;
    for (const QString& p : w->list()->paths()) names << QFileInfo(p).fileName();
    names.sort();
    QCOMPARE(names, (QStringList{"one.pst", "three.pst", "two.OST"}));

    QSignalSpy opened(w.get(), &MainWindow::archiveOpenFinished);
    w->OpenArchive(kArchive.string());
    QCOMPARE(w->list()->rowCount(), 0);
    QVERIFY(opened.wait(20000));
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    QVERIFY(w->panel().tree()->topLevelItemCount() > 0);
  }

  // Cancel in the wait window stops the scan before its next entry.
  void scanCancel() {
    const fs::path root = home_ / "many";
    fs::create_directories(root);
    for (int i = 0; i < 400; ++i) Touch(root / ("f" + std::to_string(i) + ".pst"));
    auto w = MakeWindow();
    QSignalSpy finished(w.get(), &MainWindow::scanFinished);
    w->AddFolder(root.string());
    QTest::qWait(30);
    w->waitDialog()->cancelButton()->click();
    QVERIFY(!w->waitDialog()->isVisible());
    QVERIFY(!w->scanning());
    QTest::qWait(200);
    QVERIFY(w->list()->rowCount() < 400);
  }

  // Closing while an open, a scan and the server run: every thread ends, job values saved.
  void closeWhileWorking() {
    const fs::path root = home_ / "slow";
    fs::create_directories(root);
    for (int i = 0; i < 300; ++i) Touch(root / ("s" + std::to_string(i) + ".pst"));
    {
      auto w = MakeTypedWindow("close.conf", QStringLiteral("/typed/destination"), home_ / "close.sock");
      w->AddFolder(root.string());
      w->OpenArchive(kArchive.string());
      QVERIFY(w->opening());
      w->close();
      QVERIFY(!w->scanning());
    }
    QVERIFY(ReadText(home_ / "close.conf").find("LastDir") != std::string::npos);
    QVERIFY(fakes_.boxes.shown.empty());
  }

  // Closing while libpff is inside a long open sets the archive's cancel and signals libpff
  // to abort, so the join does not wait the open out; no thread stays behind.
  void closeDuringBlockedOpen_data() { AddEndingColumn(); }
  void closeDuringBlockedOpen() {
    QFETCH(bool, bySignal);
    {
      std::lock_guard<std::mutex> lock(gBlocked.mutex);
      gBlocked.entered = false;
      gBlocked.aborts = 0;
    }
    fs::path loaded;
    std::string error;
    QVERIFY2(harrowin::LoadLibpff(loaded, error), error.c_str());
    // The table is a plain process-wide object; the test swaps two entries for fakes and
    // puts them back however it ends.
    auto& api = const_cast<harrowin::LibpffApi&>(harrowin::GetLibpffApi());
    struct Restore {
      harrowin::LibpffApi& api;
      harrowin::LibpffApi saved = api;
      ~Restore() { api = saved; }
    } restore{api};
    api.libpff_file_open = &BlockingFileOpen;
    api.libpff_file_signal_abort = &CountingSignalAbort;
    fs::remove(home_ / "blocked.conf");
    const int threadsBefore = ThreadCount();
    const auto started = std::chrono::steady_clock::now();
    {
      auto w = MakeTypedWindow("blocked.conf", QStringLiteral("/typed/while/opening"));
      w->OpenArchive(kArchive.string());
      {
        std::unique_lock<std::mutex> lock(gBlocked.mutex);
        QVERIFY(gBlocked.wake.wait_for(lock, std::chrono::seconds(10), [] { return gBlocked.entered; }));
      }
      QVERIFY(EndWindow(*w, bySignal));
      QVERIFY(w->panel().archive().CancelRequested());
    }
    QVERIFY(gBlocked.aborts >= 1);
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
    QCOMPARE(SavedLastDir(home_ / "blocked.conf"), std::string("/typed/while/opening"));
    QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsBefore, 5000);
    QVERIFY(fakes_.boxes.shown.empty());
  }

  // Closing while a second copy is connected but has not sent yet: the server lets go, the
  // job values are written, no thread stays behind.
  void closeDuringHandOver_data() { AddEndingColumn(); }
  void closeDuringHandOver() {
    QFETCH(bool, bySignal);
    const fs::path socketPath = home_ / "hand.sock";
    fs::remove(home_ / "hand.conf");
    const int threadsBefore = ThreadCount();
    int client = -1;
    {
      auto w = MakeTypedWindow("hand.conf", QStringLiteral("/typed/while/handing/over"), socketPath);
      client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
      QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      QVERIFY(::write(client, "/", 1) == 1);  // half a UTF-16 unit: the server waits for more
      QTest::qWait(50);
      const auto started = std::chrono::steady_clock::now();
      QVERIFY(EndWindow(*w, bySignal));
      QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(3));
    }
    ::close(client);
    QCOMPARE(SavedLastDir(home_ / "hand.conf"), std::string("/typed/while/handing/over"));
    QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsBefore, 5000);
    QVERIFY(fakes_.boxes.shown.empty());
  }

  // The host's creation failure: one warning per run, the picture control comes back and
  // no later request tries again.
  void previewHostFailure() {
    int made = 0;
    const FactoryReset reset;
    MainWindow::SetPreviewHostFactory([&made](QWidget*, const QRect&, int, QString& error) {
      ++made;
      error = QStringLiteral("Engine missing.");
      return std::unique_ptr<app::PreviewPane>();
    });
    auto w = MakeWindow();
    QTRY_COMPARE(made, 1);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QCOMPARE(fakes_.boxes.shown[0].text,
             QStringLiteral("Engine missing.\n\nThe program will run without HTML preview."));
    QVERIFY(w->control(ids::kPicture)->isVisible());
    QVERIFY(w->control(ids::kPreviewHost) == nullptr);
    QVERIFY(!w->EnsurePreviewHost());
    auto second = MakeWindow();
    QTRY_COMPARE(made, 2);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
  }

  // The window's preview: the host takes the picture control's place as control 1151; a
  // clicked row's page is shown and the page it replaces loses its folder; opening another
  // archive blanks the host and deletes the shown page's folder; so does closing the window.
  void previewRequests() {
    FakePane* pane = nullptr;
    const FactoryReset reset;
    MainWindow::SetPreviewHostFactory([&pane](QWidget* parent, const QRect& rect, int, QString&) {
      auto made = std::make_unique<FakePane>(parent);
      made->widget()->setGeometry(rect);
      pane = made.get();
      return std::unique_ptr<app::PreviewPane>(std::move(made));
    });
    const fs::path copy = home_ / "again.pst";
    fs::copy_file(kArchive, copy, fs::copy_options::overwrite_existing);
    auto w = MakeWindow();
    QTRY_VERIFY(w->previewPane() != nullptr);
    QCOMPARE(w->previewPane(), pane);
    QCOMPARE(w->control(ids::kPreviewHost), pane->widget());
    QVERIFY(!w->control(ids::kPicture)->isVisible());
    QVERIFY(w->EnsurePreviewHost());
    app::PreviewScheduler& scheduler = w->previewScheduler();
    QSignalSpy rendered(&scheduler, &app::PreviewScheduler::rendered);

    auto openAndClick = [&](const fs::path& archive, int row) {
      app::PstPanel& panel = w->panel();
      if (panel.archive().path != archive) {
        QSignalSpy counted(&panel, &app::PstPanel::folderCountsComplete);
        QSignalSpy opened(w.get(), &MainWindow::archiveOpenFinished);
        w->OpenArchive(archive.string());
        QVERIFY(opened.wait(20000));
        QVERIFY(counted.count() > 0 || counted.wait(20000));
      }
      int folder = -1;
      for (int f = 0; f < static_cast<int>(panel.archive().folders.size()); ++f) {
        if (panel.KnownCount(f) > 0 && (folder < 0 || panel.KnownCount(f) > panel.KnownCount(folder))) folder = f;
      }
      QVERIFY(folder >= 0);
      QSignalSpy loaded(&panel, &app::PstPanel::messagesLoaded);
      if (panel.selectedFolder() != folder) panel.SelectFolder(folder);
      if (panel.loading()) QVERIFY(loaded.wait(20000));
      QVERIFY(panel.model()->rowCount() > 0);
      row = std::min(row, panel.model()->rowCount() - 1);
      QTableView* table = w->list()->table();
      // A row already selected is not "changed" by a click on it: start from none.
      table->clearSelection();
      const int before = rendered.count();
      QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
      QVERIFY(rendered.count() > before || rendered.wait(20000));
    };

    openAndClick(kArchive, 0);
    QCOMPARE(pane->shown.size(), 1);
    QVERIFY(QFileInfo::exists(pane->shown[0]));
    const fs::path first = scheduler.shownFolder();
    QVERIFY(fs::is_directory(first));
    openAndClick(kArchive, 1);
    QCOMPARE(pane->shown.size(), 2);
    const fs::path second = scheduler.shownFolder();
    QVERIFY(second != first);
    QVERIFY(!fs::exists(first));

    const int clears = pane->clears;
    openAndClick(copy, 0);
    QVERIFY(pane->clears > clears);
    QVERIFY(!fs::exists(second));
    const fs::path third = scheduler.shownFolder();
    QVERIFY(fs::is_directory(third));
    w.reset();
    QVERIFY(!fs::exists(third));
  }

  // SIGTERM closes the window like its close box.
  void sigtermCloses() {
    auto w = MakeWindow();
    app::TerminationSignals termination;
    QVERIFY(termination.installed());
    connect(&termination, &app::TerminationSignals::terminationRequested, w.get(), [&w](int) { w->close(); });
    w->AddFolder(home_.path().string());
    ::kill(::getpid(), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 5000);
    QVERIFY(!w->scanning());
  }

  // A language change relabels the window; typed destination text and entries survive;
  // a key missing from the file shows the built-in text.
  void languageChange() {
    auto w = MakeWindow();
    w->destination()->addItem(QStringLiteral("/kept/one"));
    w->destination()->setCurrentIndex(-1);
    w->destination()->setEditText(QStringLiteral("/typed/by/hand"));
    QVERIFY(app::LocaleManager::Instance().SetLanguage("Deutsch (Test)"));
    w->LoadUiTexts();
    QCOMPARE(Button(*w, ids::kOpenFile)->text(), QStringLiteral("PST-Datei öffnen..."));
    QCOMPARE(Button(*w, ids::kStart)->text(), QStringLiteral("Start"));
    QCOMPARE(w->destination()->itemText(0), QStringLiteral("Originaldateien überschreiben"));
    QVERIFY(w->destination()->findText(QStringLiteral("/kept/one")) > 0);
    QCOMPARE(w->destination()->currentText(), QStringLiteral("/typed/by/hand"));
    QCOMPARE(w->menuBar()->actions().at(0)->text(), QStringLiteral("Datei"));
    w->destination()->setCurrentIndex(w->destination()->findText(QStringLiteral("/kept/one")));
    app::LocaleManager::Instance().LoadFile("en");
    w->LoadUiTexts();
    QCOMPARE(w->destination()->currentText(), QStringLiteral("/kept/one"));
    QCOMPARE(Button(*w, ids::kStart)->text(), QStringLiteral("Start"));
    QCOMPARE(w->destination()->itemText(0), QStringLiteral("Overwrite original files"));
  }

  // The window keeps its anchors; the minimum size is 1200 x 520.
  void anchorsAfterResize() {
    auto w = MakeWindow();
    QCOMPARE(w->minimumSize(), QSize(1200, 520));
    auto* start = w->control(ids::kStart);
    auto* parent = start->parentWidget();
    w->resize(1600, 900);
    QTRY_COMPARE(parent->width() - start->geometry().right(), 840 - (634 + 196) + 1);
    const int toBottom = parent->height() - start->geometry().bottom();
    const int destWidth = w->control(ids::kDestination)->width();
    w->resize(1300, 700);
    QTRY_COMPARE(parent->height() - start->geometry().bottom(), toBottom);
    QVERIFY(w->control(ids::kDestination)->width() < destWidth);
  }

  void previewDialog() {
    QImage small(20, 10, QImage::Format_RGB32);
    app::PreviewDialog a(small, QSize(800, 600));
    QCOMPARE(a.geometry(), QRect(375, 275, 50, 50));
    QImage big(1000, 700, QImage::Format_RGB32);
    app::PreviewDialog b(big, QSize(800, 600));
    QCOMPARE(b.geometry(), QRect(0, 0, 800, 600));
    QImage wide(200, 100, QImage::Format_RGB32);
    app::PreviewDialog c(wide, QSize(800, 600));
    c.resize(400, 400);
    c.show();
    QTRY_COMPARE(c.canvasRect(), QRect(0, 100, 400, 200));
    QTest::mouseClick(&c, Qt::LeftButton);
    QCOMPARE(c.result(), int(QDialog::Accepted));
  }

  // With FNRY_SCREENSHOT_DIR set: the window with an open archive at two sizes and in German.
  void screenshots() {
    const char* dir = std::getenv("FNRY_SCREENSHOT_DIR");
    if (dir == nullptr) QSKIP("FNRY_SCREENSHOT_DIR not set");
    const std::string suffix = std::getenv("QT_SCALE_FACTOR") != nullptr ? "-scaled" : "";
    for (const bool german : {false, true}) {
      if (german) QVERIFY(app::LocaleManager::Instance().SetLanguage("Deutsch (Test)"));
      auto w = MakeWindow();
      QSignalSpy done(w.get(), &MainWindow::archiveOpenFinished);
      w->OpenArchive(kArchive.string());
      QVERIFY(done.wait(20000));
      for (const QSize size : {QSize(1200, 520), QSize(1600, 900)}) {
        if (german && size.width() == 1600) continue;
        w->resize(size);
        QTest::qWait(50);
        const std::string name = std::string(german ? "de" : "en") + "-" + std::to_string(size.width()) + "x" +
                                 std::to_string(size.height()) + suffix + ".png";
        QVERIFY(w->grab().save(QString::fromStdString((fs::path(dir) / name).string())));
      }
    }
    app::LocaleManager::Instance().LoadFile("en");
  }

  // An exception from a slot is logged as "ui.exception" and shown.
  void exceptionFromSlot() {
    auto* application = qobject_cast<app::FennaryApplication*>(qApp);
    QVERIFY(application != nullptr);
    application->SetMessageBoxes(&fakes_.boxes);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, [] { throw std::runtime_error("slot failed"); });
    timer.start(0);
    QTRY_COMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QCOMPARE(fakes_.boxes.shown[0].text, QStringLiteral("slot failed"));
    const std::string log = ReadText(home_ / "kestrelvin.log");
    QVERIFY(log.find("ui.exception") != std::string::npos);
    QVERIFY(log.find("class=QTimer") != std::string::npos);
    QVERIFY(log.find("text=slot failed") != std::string::npos);
    application->SetMessageBoxes(nullptr);
  }

  // In a fresh child: two throws give one "ui.throw" line of at most 16 frames.
  void firstThrowOnce() {
    const fs::path log = home_ / "throw.log";
    const pid_t child = fnrytest::SpawnSelf("", {{"FNRY_THROW_CHILD", log.string()}});
    QVERIFY(child > 0);
    const int status = fnrytest::WaitChild(child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    const std::string text = ReadText(log);
    QCOMPARE(Count(text, "ui.throw"), 1);
    const std::size_t at = text.find("frames=");
    QVERIFY(at != std::string::npos);
    const int frames = std::atoi(text.c_str() + at + 7);
    QVERIFY(frames > 0 && frames <= 16);
  }
};

namespace {

// The child of firstThrowOnce: a throw before arming, then two after.
int ThrowChild(const char* log) {
  support::SetLogFilePathForTesting(log);
  try {
    throw std::runtime_error("before");
  } catch (const std::exception&) {
  }
  app::InstallFirstThrowHandler();
  for (int i = 0; i < 2; ++i) {
    try {
      throw std::logic_error("counted once");
    } catch (const std::exception&) {
    }
  }
  return app::FirstThrowLogged() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("FNRY_THROW_CHILD")) return ThrowChild(log);
  app::FennaryApplication application(argv[0]);
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
