// The archive panel inside the main window (offscreen): loading a generated archive in
// batches, the filter on the list, the export started, followed, cancelled and reported,
// the end-to-end export against the engine's own, and screenshots.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/core/locale_manager.h"
#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/window_messages.h"
#include "app/panel/date_picker.h"
#include "app/panel/message_list_model.h"
#include "app/panel/pst_panel.h"
#include "gui/fake_ui_services.h"
#include "mail/export/mailbox_export.h"
#include "mail/reader/archive_log.h"
#include "platform/paths.h"
#include "testing/temp_folder.h"
#include "tools/pst-writer/pst_store.h"

namespace fs = std::filesystem;
using app::MainWindow;
using app::PstPanel;
namespace ids = app::ids;

namespace {

constexpr std::uint64_t kJan2024 = 133485408000000000ull;  // 2024-01-01 00:00 UTC
constexpr std::uint64_t kDay = 864000000000ull;

// Folders "Big" (250 messages), "Nothing" (0) and "Small" (5, subjects Alpha..Echo, two dated).
void WriteArchive(const fs::path& out, int bigCount) {
  pstwriter::PstStore store;
  store.CreateEmpty(out, false);
  const std::uint32_t big = store.FindOrCreateFolder(store.IpmSubtree(), "Big");
  store.FindOrCreateFolder(store.IpmSubtree(), "Nothing");
  const std::uint32_t small = store.FindOrCreateFolder(store.IpmSubtree(), "Small");
  for (int i = 0; i < bigCount; ++i) {
    pstwriter::NewMessage m;
    m.subject = "Message " + std::to_string(i);
    m.bodyPlain = "Body " + std::to_string(i) + "\r\n";
    m.fromName = "Sender " + std::to_string(i % 7);
    m.fromEmail = "s" + std::to_string(i % 7) + "@example.com";
    m.recipients = {{"Rcpt", "rcpt@example.com", 1}};
    m.deliveryTime = m.submitTime = kJan2024 + static_cast<std::uint64_t>(i) * kDay / 10;
    store.AddMessage(big, m);
  }
  const char* subjects[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  for (int i = 0; i < 5; ++i) {
    pstwriter::NewMessage m;
    m.subject = subjects[i];
    m.bodyPlain = "text\r\n";
    m.fromName = i == 1 ? "Zoë Quartermain" : "Someone";
    m.fromEmail = i == 2 ? "quarter@example.org" : "someone@example.com";
    m.deliveryTime = m.submitTime = i < 2 ? kJan2024 + static_cast<std::uint64_t>(i) * 30 * kDay : 0;
    store.AddMessage(small, m);
  }
  store.Commit();
}

int FolderRow(PstPanel& panel, const std::string& name) {
  for (const auto& f : panel.archive().folders) {
    if (f.name == name) return f.index;
  }
  return -1;
}

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[fs::relative(e.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QString Text(const char* key) { return QString::fromStdString(app::LocaleManager::Instance().GetString(key)); }

}  // namespace

class PstPanelTest : public QObject {
  Q_OBJECT
 private:
  fnrytest::TempFolder home_{"fnry-panel"};
  gui::FakeUiServices fakes_;
  fs::path archive_;  // generated: Big 250, Nothing 0, Small 5
  fs::path large_;    // generated: Big 3000

  std::unique_ptr<MainWindow> MakeWindow() {
    app::MainWindowOptions o;
    o.services = fakes_.services();
    auto w = std::make_unique<MainWindow>(o);
    w->Initialize();
    w->resize(1200, 700);
    w->show();
    return w;
  }

  // Opens on the window's worker and waits until every folder is counted; the scroll timer
  // is stopped so the test drives the loading.
  static void Open(MainWindow& w, const fs::path& path, bool stopTimer = true) {
    QSignalSpy counted(&w.panel(), &PstPanel::folderCountsComplete);
    QSignalSpy opened(&w, &MainWindow::archiveOpenFinished);
    w.OpenArchive(path.string());
    QVERIFY(opened.wait(20000));
    QVERIFY(opened.at(0).at(0).toBool());
    if (stopTimer) w.panel().scrollTimer()->stop();
    QVERIFY(counted.count() > 0 || counted.wait(20000));
  }

  static void WaitLoaded(PstPanel& panel) {
    QSignalSpy loaded(&panel, &PstPanel::messagesLoaded);
    if (panel.loading()) QVERIFY(loaded.wait(20000));
  }

  static void SetDestination(MainWindow& w, const QString& text) {
    w.destination()->setCurrentIndex(-1);
    w.destination()->setEditText(text);
  }

  static void WaitExport(PstPanel& panel) {
    QSignalSpy done(&panel, &PstPanel::exportFinished);
    if (panel.IsExportRunning()) QVERIFY(done.wait(60000));
  }

  static QPushButton* Start(MainWindow& w) { return qobject_cast<QPushButton*>(w.control(ids::kStart)); }

 private slots:
  void initTestCase() {
    archive_ = home_.path() / "generated.pst";
    large_ = home_.path() / "large.pst";
    WriteArchive(archive_, 250);
    WriteArchive(large_, 3000);
    harrowin::SetArchiveLogPathForTesting(home_.path() / "harrowin.log");
  }
  void cleanupTestCase() { harrowin::SetArchiveLogPathForTesting({}); }
  void init() { fakes_.boxes.shown.clear(); }

  // 250 messages arrive in runs of 100, 100 and 50 plus the empty final batch; the scroll
  // rule asks for the next run only near the end of the list.
  void loadsInRuns() {
    auto w = MakeWindow();
    Open(*w, archive_);
    PstPanel& panel = w->panel();
    const int big = FolderRow(panel, "Big");
    QVERIFY(big >= 0);
    QCOMPARE(panel.item(big)->text(0), QStringLiteral("Big (250)"));
    QCOMPARE(panel.item(FolderRow(panel, "Nothing"))->text(0), QStringLiteral("Nothing (0)"));
    panel.SelectFolder(big);
    WaitLoaded(panel);
    QCOMPARE(panel.model()->rowCount(), 100);
    QVERIFY(!panel.archive().IsFolderFullyLoaded(big));
    // At the top of 100 rows the timer leaves the folder alone.
    QTableView* table = w->list()->table();
    table->scrollToTop();
    panel.OnScrollTimer();
    QVERIFY(!panel.loading());
    table->scrollToBottom();
    panel.OnScrollTimer();
    QVERIFY(panel.loading());
    WaitLoaded(panel);
    QCOMPARE(panel.model()->rowCount(), 200);
    panel.LoadNextBatch();
    WaitLoaded(panel);
    QCOMPARE(panel.model()->rowCount(), 250);
    QVERIFY(panel.archive().IsFolderFullyLoaded(big));
    QCOMPARE(panel.archive().GetFolderLoadPosition(big), 250);
    panel.LoadNextBatch();  // nothing more to read
    QVERIFY(!panel.loading());
    // Row texts: subject, "name <address>", size, and the table index as item data.
    const QModelIndex first = panel.model()->index(0, app::MessageListModel::kFrom);
    QCOMPARE(first.data().toString(), QStringLiteral("Sender 0 <s0@example.com>"));
    QVERIFY(panel.model()->index(0, app::MessageListModel::kSize).data().toString().endsWith(" B") ||
            panel.model()->index(0, app::MessageListModel::kSize).data().toString().endsWith(" KB"));
    QVERIFY(!panel.model()->index(0, app::MessageListModel::kDate).data().toString().isEmpty());
    // A folder loaded earlier is shown again from the table alone.
    panel.SelectFolder(FolderRow(panel, "Small"));
    WaitLoaded(panel);
    panel.SelectFolder(big);
    QVERIFY(!panel.loading());
    QCOMPARE(panel.model()->rowCount(), 250);
  }

  // A folder of 0 ends at once with an empty batch; a batch of an older generation or for
  // another folder never shows.
  void emptyFolderAndStaleBatches() {
    auto w = MakeWindow();
    Open(*w, archive_);
    PstPanel& panel = w->panel();
    const int nothing = FolderRow(panel, "Nothing");
    const int small = FolderRow(panel, "Small");
    panel.SelectFolder(nothing);
    WaitLoaded(panel);
    QCOMPARE(panel.model()->rowCount(), 0);
    QVERIFY(panel.archive().IsFolderFullyLoaded(nothing));
    // Click Big and at once Small: whatever Big's loader had queued is dropped.
    panel.SelectFolder(FolderRow(panel, "Big"));
    QTest::qWait(30);  // let the loader queue a batch, unhandled
    panel.SelectFolder(small);
    WaitLoaded(panel);
    QTest::qWait(50);
    QCOMPARE(panel.model()->rowCount(), 5);
    for (int r : panel.model()->rows()) QCOMPARE(panel.archive().messages[r].folderRow, small);
    harrowin::PstMessageInfo row;
    row.folderRow = small;
    const std::size_t before = panel.archive().messages.size();
    panel.OnMessageBatch({panel.loadGeneration() - 1, small, 99, {row}});
    panel.OnMessageBatch({panel.loadGeneration(), FolderRow(panel, "Big"), 99, {row}});
    QCOMPARE(panel.archive().messages.size(), before);
    QCOMPARE(panel.model()->rowCount(), 5);
  }

  // Rows that fail the search enter the message table but show only after Search; a changed
  // text without Search changes nothing; presets and pickers drive the date range.
  void filterOnTheList() {
    auto w = MakeWindow();
    Open(*w, archive_);
    PstPanel& panel = w->panel();
    const QTimeZone utc = QTimeZone::utc();
    panel.SetClockForTesting([] { return QDateTime(QDate(2024, 1, 17), QTime(12, 0), QTimeZone::utc()); }, utc);
    panel.searchEdit()->setText(QStringLiteral("Message 1"));
    panel.searchButton()->click();
    const int big = FolderRow(panel, "Big");
    panel.SelectFolder(big);
    WaitLoaded(panel);
    QCOMPARE(static_cast<int>(panel.archive().GetFolderMessageIndices(big).size()), 100);
    QCOMPARE(panel.model()->rowCount(), 11);  // "Message 1" and "Message 10".."Message 19"
    panel.searchEdit()->setText(QStringLiteral("   "));
    QCOMPARE(panel.model()->rowCount(), 11);  // not before Search
    panel.searchButton()->click();
    QCOMPARE(panel.model()->rowCount(), 100);

    const int small = FolderRow(panel, "Small");
    panel.SelectFolder(small);
    WaitLoaded(panel);
    struct Case {
      int field;
      const char* text;
      int rows;
    } cases[] = {{app::kSearchFrom, "quarter", 2}, {app::kSearchBody, "quarter", 1}, {app::kSearchSubject, "E", 3}};
    for (const Case& c : cases) {
      panel.searchField()->setCurrentIndex(c.field);
      panel.searchEdit()->setText(QString::fromUtf8(c.text));
      panel.searchButton()->click();
      QCOMPARE(panel.model()->rowCount(), c.rows);
    }
    panel.searchEdit()->clear();
    // "This year" on 17 Jan 2024: Alpha (1 Jan) in, Bravo (31 Jan) out, the undated three in.
    panel.datePreset()->setCurrentIndex(app::kPresetYear);
    QCOMPARE(panel.datePreset()->currentIndex(), int(app::kPresetYear));
    QCOMPARE(panel.fromPicker()->date(), std::optional<QDate>(QDate(2024, 1, 1)));
    QCOMPARE(panel.toPicker()->date(), std::optional<QDate>(QDate(2024, 1, 17)));
    QCOMPARE(panel.model()->rowCount(), 4);
    // A picker change switches to Custom; the export takes the same days.
    panel.toPicker()->edit()->setDate(QDate(2024, 2, 1));
    QCOMPARE(panel.datePreset()->currentIndex(), int(app::kPresetCustom));
    QCOMPARE(panel.model()->rowCount(), 5);
    const harrowin::MailboxExportOptions o = panel.GetExportOptions();
    QCOMPARE(o.dateFrom, app::LocalDayStart(QDate(2024, 1, 1), utc));
    QCOMPARE(o.dateTo, app::LocalDayEnd(QDate(2024, 2, 1), utc));
    panel.datePreset()->setCurrentIndex(app::kPresetAll);
    QVERIFY(!panel.fromPicker()->date().has_value());
    QCOMPARE(panel.GetExportOptions().dateTo, std::uint64_t{0});
  }

  // A second archive opened while the first is counted: the first's completion never comes.
  void countingStopsOnReopen() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    QSignalSpy complete(&panel, &PstPanel::folderCountsComplete);
    QVERIFY(panel.OpenArchive(large_.string()));
    QVERIFY(panel.OpenArchive(archive_.string()));
    QVERIFY(complete.wait(20000));
    QTest::qWait(100);
    QCOMPARE(complete.count(), 1);
    QCOMPARE(panel.archive().path, archive_);
    QCOMPARE(panel.item(FolderRow(panel, "Big"))->text(0), QStringLiteral("Big (250)"));
  }

  // Labels, EML rows and the export count label.
  void panelTexts() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    QVERIFY(panel.OpenArchive(archive_.string()));
    QCOMPARE(panel.item(FolderRow(panel, "Big"))->text(0), QStringLiteral("Big"));  // not counted yet
    QSignalSpy complete(&panel, &PstPanel::folderCountsComplete);
    QVERIFY(complete.wait(20000));
    auto* count = qobject_cast<QLabel*>(w->control(ids::kCount));
    QCOMPARE(count->text(), QStringLiteral("Will be exported: 255"));
    panel.item(FolderRow(panel, "Small"))->setCheckState(0, Qt::Unchecked);
    QCOMPARE(count->text(), QStringLiteral("Will be exported: 250"));
    // Checks do not spread: the parent of Big stays checked.
    const int big = FolderRow(panel, "Big");
    panel.item(big)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(panel.item(panel.archive().folders[big].parent)->checkState(0), Qt::Checked);
    const int checksAt = panel.skipAttachments()->y();
    panel.formatChoice()->setCurrentIndex(1);
    QVERIFY(panel.layoutChoice()->isHidden());
    QVERIFY(panel.conflictChoice()->isHidden());
    QVERIFY(panel.skipAttachments()->y() < checksAt - 40);
    panel.formatChoice()->setCurrentIndex(0);
    QCOMPARE(panel.skipAttachments()->y(), checksAt);
    // Every group control lies inside the window, with no two overlapping.
    const QRect client = w->list()->parentWidget()->rect();
    QList<QWidget*> group = {panel.formatChoice(), panel.layoutChoice(), panel.conflictChoice(),
                             panel.skipAttachments(), panel.skipEmpty(), panel.excludeDeleted()};
    for (QWidget* a : group) {
      QVERIFY(client.contains(a->geometry()));
      for (QWidget* b : group) QVERIFY(a == b || !a->geometry().intersects(b->geometry()));
    }
    QVERIFY(!count->geometry().intersects(panel.toPicker()->geometry()));
    QVERIFY(count->width() >= count->fontMetrics().horizontalAdvance(count->text()));
    // The splitter stops at 420 and 1680.
    const int x = panel.splitter()->geometry().center().x();
    panel.BeginSplitterDrag(x);
    panel.DragSplitter(x - 5000);
    QCOMPARE(panel.treeWidth(), 420);
    panel.DragSplitter(x + 5000);
    QCOMPARE(panel.treeWidth(), 1680);
    panel.EndSplitterDrag();
  }

  // Start right after the open (counts unknown) starts the export; with every count known
  // and 0 it refuses; an empty archive's export says nothing was written.
  void startBeforeCountsAreKnown() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    const fs::path dest = home_.path() / "early";
    fs::create_directories(dest);
    SetDestination(*w, QString::fromStdString(dest.string()));
    QVERIFY(panel.OpenArchive(archive_.string()));
    Start(*w)->click();
    QVERIFY(fakes_.boxes.shown.empty());
    QVERIFY(panel.IsExportRunning());
    QCOMPARE(Start(*w)->text(), Text("IDC_STOP"));
    QVERIFY(!w->control(ids::kOpenFile)->isEnabled());
    WaitExport(panel);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QVERIFY(fakes_.boxes.shown[0].text.contains(QStringLiteral("Exported 255 messages from 2 folders")));
    QCOMPARE(Start(*w)->text(), Text("IDC_START"));
    QVERIFY(w->control(ids::kOpenFile)->isEnabled());

    const fs::path empty = fs::path(FNRY_FIXTURES_DIR) / "pst" / "Empty.pst";
    fakes_.boxes.shown.clear();
    QSignalSpy complete(&panel, &PstPanel::folderCountsComplete);
    QVERIFY(panel.OpenArchive(empty.string()));
    Start(*w)->click();
    WaitExport(panel);
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QCOMPARE(fakes_.boxes.shown[0].text, Text("FNRY_NOTHING"));
    QVERIFY(complete.count() > 0 || complete.wait(20000));
    fakes_.boxes.shown.clear();
    Start(*w)->click();
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QCOMPARE(fakes_.boxes.shown[0].text, Text("ERR_NOFILES"));
    QVERIFY(!panel.IsExportRunning());
  }

  // Start twice: the second press stops the first and no box follows; a reopen drops the
  // result of a running export.
  void cancelAndStale() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    Open(*w, large_);
    const fs::path dest = home_.path() / "cancel";
    fs::create_directories(dest);
    SetDestination(*w, QString::fromStdString(dest.string()));
    Start(*w)->click();
    QVERIFY(panel.IsExportRunning());
    Start(*w)->click();
    WaitExport(panel);
    QVERIFY(fakes_.boxes.shown.empty());
    QVERIFY(w->control(ids::kProgress)->isHidden());
    QCOMPARE(Start(*w)->text(), Text("IDC_START"));

    Start(*w)->click();
    QVERIFY(panel.IsExportRunning());
    const int job = panel.mailboxJob();
    Open(*w, archive_);
    QTest::qWait(200);
    QVERIFY(!panel.IsExportRunning());
    QVERIFY(panel.mailboxJob() > job);
    QVERIFY(fakes_.boxes.shown.empty());
  }

  // Progress: throttled to one report per 100 ms on the injected clock; "37 / 100" shows.
  void progressFollowed() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    Open(*w, large_);
    SetDestination(*w, QString::fromStdString(home_.path().string()));
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    app::ExportProgressContext context;
    context.dialog = w.get();
    context.clock = [now] { return *now; };
    // A job that is running: start one and follow its context by hand.
    Start(*w)->click();
    QVERIFY(panel.IsExportRunning());
    context.job = panel.mailboxJob();
    auto box = gui::Mailbox::For(&panel);
    context.mailbox = box;
    auto* bar = qobject_cast<QProgressBar*>(w->control(ids::kProgress));
    auto* status = qobject_cast<QLabel*>(w->control(ids::kStatus));
    panel.CancelExport();
    QSignalSpy done(&panel, &PstPanel::exportFinished);
    // The export's own reports are stopped by the cancel; ours come before its end.
    PstPanel::PostExportProgress(&context, 1, 100);
    *now += std::chrono::milliseconds(50);
    PstPanel::PostExportProgress(&context, 20, 100);  // too soon: dropped
    *now += std::chrono::milliseconds(60);
    PstPanel::PostExportProgress(&context, 37, 100);
    *now += std::chrono::milliseconds(10);
    PstPanel::PostExportProgress(&context, 38, 100);  // dropped
    QTRY_COMPARE(status->text(), QStringLiteral("37 / 100"));
    QCOMPARE(bar->value(), 37);
    QVERIFY(done.count() > 0 || done.wait(60000));
    QVERIFY(fakes_.boxes.shown.empty());
    box->Close();
  }

  // "Overwrite original files" writes beside a copy of the archive; the result text groups
  // its numbers; the log names the start, the folders and the end.
  void overwriteOriginalBesideACopy() {
    const fs::path folder = home_.path() / "copy";
    fs::create_directories(folder);
    const fs::path copy = folder / "mine.pst";
    fs::copy_file(archive_, copy, fs::copy_options::overwrite_existing);
    auto w = MakeWindow();
    Open(*w, copy);
    w->destination()->setCurrentIndex(0);
    QCOMPARE(w->destination()->currentText(), Text("OVERWRITE_DIR"));
    Start(*w)->click();
    WaitExport(w->panel());
    QVERIFY(fs::is_regular_file(folder / "Mail" / "mine" / "Big"));
    QVERIFY(fs::is_regular_file(folder / "export-report.txt"));
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    const QString text = fakes_.boxes.shown[0].text;
    QVERIFY(text.startsWith(QStringLiteral("Exported 255 messages from 2 folders to:\r\n") +
                            QString::fromStdString(folder.string() + "/")));
    QVERIFY(text.endsWith(Text("FNRY_IMPORT_HINT")));
    QCOMPARE(fakes_.boxes.shown[0].title, Text("APP_NAME"));
    const std::string log = ReadText(home_.path() / "harrowin.log");
    QVERIFY(log.find("fnry_ui_start") != std::string::npos);
    QVERIFY(log.find("fnry_folders") != std::string::npos);
    QVERIFY(log.find("fnry_ui_done") != std::string::npos);
    QVERIFY(log.find(folder.string() + "/") != std::string::npos);
  }

  // Result texts: grouped numbers, the hint for each format, the problem line, nothing
  // written, engine errors with the log's path, a stale result; a hostile translation.
  void resultTexts() {
    auto w = MakeWindow();
    PstPanel& panel = w->panel();
    QVERIFY(panel.OpenArchive(archive_.string()));
    auto result = [&](int format, int flat, int messages) {
      app::MailboxExportResult r;
      r.job = panel.mailboxJob();
      r.ok = true;
      r.format = format;
      r.flat = flat;
      r.stats.messages = messages;
      r.stats.folders = 12;
      r.destination = "/out/";
      return r;
    };
    const struct {
      int format, flat;
      const char* hint;
    } hints[] = {{0, 0, "FNRY_IMPORT_HINT"}, {0, 1, "FNRY_IMPORT_HINT_FLAT"}, {1, 0, "FNRY_IMPORT_HINT_EML"}};
    for (const auto& h : hints) {
      fakes_.boxes.shown.clear();
      panel.OnMailboxExportDone(result(h.format, h.flat, 1234));
      QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
      QCOMPARE(fakes_.boxes.shown[0].text,
               QStringLiteral("Exported 1 234 messages from 12 folders to:\r\n/out/") + Text(h.hint));
      QCOMPARE(fakes_.boxes.shown[0].kind, gui::MessageBoxService::Kind::kInformation);
    }
    fakes_.boxes.shown.clear();
    app::MailboxExportResult damaged = result(1, 0, 5);
    damaged.stats.failed = 2;
    damaged.stats.incomplete = 1;
    panel.OnMailboxExportDone(damaged);
    QVERIFY(fakes_.boxes.shown[0].text.contains(QStringLiteral("2 messages failed, 0 folders failed, 1 messages")));
    QVERIFY(fakes_.boxes.shown[0].text.endsWith(QStringLiteral("/out/generated (EML)/export-report.txt")));

    fakes_.boxes.shown.clear();
    panel.OnMailboxExportDone(result(0, 0, 0));
    QCOMPARE(fakes_.boxes.shown[0].text, Text("FNRY_NOTHING"));

    fakes_.boxes.shown.clear();
    app::MailboxExportResult failed = result(0, 0, 0);
    failed.ok = false;
    panel.OnMailboxExportDone(failed);
    const QString logHint = QStringLiteral("\r\n\r\n") + Text("PST_LOG_HINT") +
                            QString::fromStdString(harrowin::ArchiveLogPath().string());
    QCOMPARE(fakes_.boxes.shown[0].text, Text("ERR_NOFILES") + logHint);
    QCOMPARE(fakes_.boxes.shown[0].kind, gui::MessageBoxService::Kind::kWarning);

    fakes_.boxes.shown.clear();
    app::MailboxExportResult stale = result(0, 0, 7);
    stale.job = panel.mailboxJob() - 1;
    panel.OnMailboxExportDone(stale);
    QVERIFY(fakes_.boxes.shown.empty());

    // A translation whose format does not fit is not used as one.
    const fs::path lan = platform::ExecutableFolder() / "hostile_test.lan";
    {
      std::ofstream out(lan, std::ios::binary);
      out << "\xEF\xBB\xBF" << "APP_LANGUAGE=Hostile (Test)\r\nFNRY_EXPORT_DONE=%n%s%s%s\r\n";
    }
    app::LocaleManager::Instance().Rescan();
    QVERIFY(app::LocaleManager::Instance().SetLanguage("Hostile (Test)"));
    fakes_.boxes.shown.clear();
    panel.OnMailboxExportDone(result(0, 0, 3));
    QVERIFY2(fakes_.boxes.shown[0].text.startsWith(QStringLiteral("Exported 3 messages from 12 folders to:\r\n/out/")), qPrintable(fakes_.boxes.shown[0].text));
    app::LocaleManager::Instance().LoadFile("en");
    fs::remove(lan);
    app::LocaleManager::Instance().Rescan();
  }

  // The engine's own sentence with the log's path when the output folder cannot be made.
  void engineError() {
    auto w = MakeWindow();
    Open(*w, archive_);
    const fs::path dest = home_.path() / "blocked";
    fs::create_directories(dest);
    std::ofstream(dest / "Mail") << "a file where the tree would go";
    SetDestination(*w, QString::fromStdString(dest.string()));
    Start(*w)->click();
    WaitExport(w->panel());
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    const QString text = fakes_.boxes.shown[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("cannot create the output folder")), qPrintable(text));
    QVERIFY(text.endsWith(Text("PST_LOG_HINT") + QString::fromStdString(harrowin::ArchiveLogPath().string())));
  }

  // A fixture exported from the window equals the engine's own export, file for file.
  void endToEnd() {
    const fs::path fixture = fs::path(FNRY_FIXTURES_DIR) / "pst" / "user1@test.lab.pst";
    const fs::path fromWindow = home_.path() / "e2e-window";
    const fs::path fromEngine = home_.path() / "e2e-engine";
    fs::create_directories(fromWindow);
    fs::create_directories(fromEngine);
    auto w = MakeWindow();
    Open(*w, fixture);
    SetDestination(*w, QString::fromStdString(fromWindow.string()));
    Start(*w)->click();
    WaitExport(w->panel());
    QCOMPARE(fakes_.boxes.shown.size(), std::size_t{1});
    QVERIFY2(fakes_.boxes.shown[0].text.startsWith(QStringLiteral("Exported 6 messages")), qPrintable(fakes_.boxes.shown[0].text));
    harrowin::MailboxExportStats stats;
    std::string error;
    QVERIFY(harrowin::ExportPstFileToMailbox(fixture, fromEngine.string() + "/", {}, &stats, &error));
    const auto a = Tree(fromWindow);
    const auto b = Tree(fromEngine);
    QCOMPARE(a.size(), b.size());
    QVERIFY(a.count("export-report.txt") == 1);
    for (const auto& [name, bytes] : a) {
      QVERIFY2(b.count(name) == 1, name.c_str());
      QVERIFY2(b.at(name) == bytes, name.c_str());
    }
  }

  // With FNRY_SCREENSHOT_DIR set: the panel with rows at two sizes, in EML, and narrow.
  void screenshots() {
    const char* dir = std::getenv("FNRY_SCREENSHOT_DIR");
    if (dir == nullptr) QSKIP("FNRY_SCREENSHOT_DIR not set");
    const std::string suffix = std::getenv("QT_SCALE_FACTOR") != nullptr ? "-scaled" : "";
    auto w = MakeWindow();
    Open(*w, archive_, false);
    WaitLoaded(w->panel());
    const struct {
      QSize size;
      int format;
      const char* name;
    } shots[] = {{QSize(1200, 520), 0, "panel-1200x520"}, {QSize(1600, 900), 0, "panel-1600x900"},
                 {QSize(1600, 900), 1, "panel-eml-1600x900"}};
    for (const auto& s : shots) {
      w->panel().formatChoice()->setCurrentIndex(s.format);
      w->resize(s.size);
      QTest::qWait(100);
      QVERIFY(w->grab().save(QString::fromStdString((fs::path(dir) / (s.name + suffix + ".png")).string())));
    }
  }
};

QTEST_MAIN(PstPanelTest)
#include "pst_panel_test.moc"
