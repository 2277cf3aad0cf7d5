// Selecting a folder of 100,000 messages in the window until its first 100 rows are painted,
// against a bare PstArchive::LoadMessageBatch of the same 100 rows, in the same run.
// usage: fnry-panel-first-rows [ARCHIVE]   (written when missing; default in the temp folder)
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/panel/message_list_model.h"
#include "app/panel/pst_panel.h"
#include "gui/fake_ui_services.h"
#include "mail/reader/pst_archive.h"
#include "tools/pst-writer/pst_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 100000;

void WriteArchive(const fs::path& out) {
  pstwriter::PstStore store;
  store.CreateEmpty(out, false);
  const std::uint32_t folder = store.FindOrCreateFolder(store.IpmSubtree(), "Huge");
  for (int i = 0; i < kMessages; ++i) {
    pstwriter::NewMessage m;
    m.subject = "Message " + std::to_string(i);
    m.bodyPlain = "Body of message " + std::to_string(i) + "\r\n";
    m.fromName = "Sender";
    m.fromEmail = "sender@example.com";
    m.deliveryTime = m.submitTime = 133485408000000000ull + static_cast<std::uint64_t>(i) * 10000000ull;
    store.AddMessage(folder, m);
  }
  store.Commit();
}

int FolderRow(const harrowin::PstArchive& archive) {
  for (const auto& f : archive.folders) {
    if (f.name == "Huge") return f.index;
  }
  return -1;
}

// Notes the first paint of the list that shows at least 100 rows.
class PaintWatch : public QObject {
 public:
  PaintWatch(QAbstractItemModel* model, QElapsedTimer& clock) : model_(model), clock_(clock) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && paintedAt < 0 && model_->rowCount() >= 100) paintedAt = clock_.nsecsElapsed();
    return false;
  }
  qint64 paintedAt = -1;

 private:
  QAbstractItemModel* model_;
  QElapsedTimer& clock_;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  const fs::path archive = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "fnry-panel-first-rows.pst";
  if (!fs::exists(archive)) {
    std::printf("writing %d messages to %s\n", kMessages, archive.c_str());
    WriteArchive(archive);
  }

  gui::FakeUiServices fakes;
  app::MainWindowOptions options;
  options.services = fakes.services();
  app::MainWindow window(options);
  window.Initialize();
  window.resize(1600, 900);
  window.show();
  app::PstPanel& panel = window.panel();
  bool counted = false;
  QObject::connect(&panel, &app::PstPanel::folderCountsComplete, [&] { counted = true; });
  QElapsedTimer openClock;
  openClock.start();
  if (!panel.OpenArchive(archive.string())) return 2;
  while (!counted) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double openMs = openClock.nsecsElapsed() / 1e6;
  panel.scrollTimer()->stop();
  const int folder = FolderRow(panel.archive());
  if (folder < 0) return 2;

  QElapsedTimer clock;
  PaintWatch watch(panel.model(), clock);
  window.list()->table()->viewport()->installEventFilter(&watch);
  clock.start();
  panel.SelectFolder(folder);
  while (watch.paintedAt < 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  const double panelMs = watch.paintedAt / 1e6;

  harrowin::PstArchive bare;
  std::string error;
  if (!bare.Open(archive, error, true)) return 2;
  bare.GetMessageCount(folder);
  std::vector<harrowin::PstMessageInfo> rows;
  int next = 0;
  const auto start = std::chrono::steady_clock::now();
  if (!bare.LoadMessageBatch(folder, 0, 100, next, rows, error, true)) return 2;
  const double bareMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::printf("open and count (not timed below): %.1f ms\n", openMs);
  std::printf("panel: select to 100 rows painted: %.2f ms (goal < 100 ms)\n", panelMs);
  std::printf("bare LoadMessageBatch of %zu rows: %.2f ms\n", rows.size(), bareMs);
  std::printf("ratio panel / bare: %.2f\n", bareMs > 0 ? panelMs / bareMs : 0.0);
  return 0;
}
