// The file-exists dialog: each button's answer, Esc and closing as Skip, a screenshot;
// the prompt from worker threads, one dialog at a time, and Skip when the batch stops.
#include "imaging/ui/file_exist_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <thread>

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "imaging_ui_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: at exit its input devices would outlive the platform's statics.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The dialog that is up now, if any.
imaging::CFileExistDlg* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<imaging::CFileExistDlg*>(w); d && d->isVisible()) return d;
  return nullptr;
}

TEST(FileExistDlg, ButtonsEscAndScreenshot) {
  App();
  struct Case {
    const char* button;
    int answer;
  } cases[] = {{"over", imaging::kOverwrite},   {"overAll", imaging::kOverwriteAll}, {"rename", imaging::kRename},
               {"renameAll", imaging::kRenameAll}, {"skip", imaging::kSkip},      {"skipAll", imaging::kSkipAll}};
  for (const auto& c : cases) {
    imaging::CFileExistDlg dialog(nullptr);
    dialog.SetPath("/out/a.jpg");
    QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>(c.button)->click(); });
    dialog.exec();
    EXPECT_EQ(dialog.Answer(), c.answer) << c.button;
  }
  imaging::CFileExistDlg esc(nullptr);
  // A plain key event: QTest's own input devices outlive the application at exit.
  QTimer::singleShot(0, &esc, [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&esc, &press);
  });
  EXPECT_EQ(esc.exec(), QDialog::Rejected);
  EXPECT_EQ(esc.Answer(), imaging::kSkip);
  imaging::CFileExistDlg shot(nullptr, [](const char* key, const char* fallback) {
    return QString(key) == "SKIP" ? QString("Überspringen") : QString(fallback);
  });
  shot.SetPath("/home/user/Pictures/out/holiday photo.jpg");
  shot.show();
  QApplication::processEvents();
  EXPECT_EQ(shot.findChild<QPushButton*>("skip")->text(), "Überspringen");
  EXPECT_TRUE(shot.findChild<QPushButton*>("over")->isDefault());
  EXPECT_TRUE(shot.grab().save(QString(FNRY_BINARY_DIR) + "/file_exist_dlg.png"));
}

// Workers ask through the prompt: the dialogs come up one after another on this thread.
TEST(FileExistDlg, PromptFromWorkers) {
  App();
  QWidget window;
  std::atomic<bool> stop{false};
  const auto prompt = imaging::MakeFileExistPrompt(&window, &stop);
  std::mutex lock;  // the batch's prompt lock
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      std::lock_guard<std::mutex> g(lock);
      if (prompt("/out/a.jpg") == imaging::kRename) ++answered;
    });
  // The dialog runs its own loop: a timer answers it from inside.
  int clicks = 0;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (imaging::CFileExistDlg* d = OpenDialog()) {
      ++clicks;
      d->findChild<QPushButton*>("rename")->click();
    }
  });
  clicker.start(20);
  QElapsedTimer timer;
  timer.start();
  while (answered < 3 && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  for (auto& t : workers) t.join();
  EXPECT_EQ(answered.load(), 3);
  EXPECT_EQ(clicks, 3);
}

// A prompt still open when the batch stops answers Skip and its dialog goes away.
TEST(FileExistDlg, StopAnswersSkip) {
  App();
  QWidget window;
  std::atomic<bool> stop{false};
  const auto prompt = imaging::MakeFileExistPrompt(&window, &stop);
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = prompt("/out/a.jpg"); });
  bool seen = false;
  QTimer stopper;
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (OpenDialog()) {
      seen = true;
      stop = true;
    }
  });
  stopper.start(20);
  QElapsedTimer timer;
  timer.start();
  while (answer < 0 && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(answer.load(), imaging::kSkip);
  QApplication::processEvents();
  EXPECT_EQ(OpenDialog(), nullptr);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its process-long caches; that finding is the library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif
