// The picture view: placement, background, the newest of quick asynchronous loads, and a
// control destroyed while its loader still works.
#include "gui/preview/picture_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "gui_preview_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// A picture whose width is its path's number, after `delayMs`.
gui::PictureLoader SlowLoader(int delayMs, std::atomic<int>* calls = nullptr) {
  return [delayMs, calls](const std::string& path, QImage& picture) {
    if (calls) ++*calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    picture = QImage(std::stoi(path), 10, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    return true;
  };
}

TEST(PictureView, Placement) {
  const QRect box(1, 1, 200, 100);
  const struct {
    QSize picture;
    QRect expected;
  } cases[] = {
      {{50, 20}, {76, 41, 50, 20}},     // smaller: centred at its own size
      {{400, 100}, {1, 26, 200, 50}},   // wide: fills the width, centred vertically
      {{100, 400}, {88, 1, 25, 100}},   // tall: fills the height, centred horizontally
      {{200, 50}, {1, 26, 200, 50}},    // as wide as the box
      {{0, 10}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::PlacePicture(box, c.picture), c.expected) << c.picture.width();
}

TEST(PictureView, CanvasColourIsTheBackground) {
  App();
  gui::PictureView view;
  view.resize(100, 60);
  view.SetBackground(QColor(10, 200, 30));
  QImage red(20, 10, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(view.SetImage(red));
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(10, 200, 30));
  EXPECT_EQ(shot.pixelColor(50, 30), QColor(Qt::red));
}

TEST(PictureView, QuickAsynchronousLoadsShowOnlyTheLast) {
  App();
  gui::PictureView view(nullptr, SlowLoader(50));
  QSignalSpy loaded(&view, &gui::PictureView::pictureLoaded);
  view.LoadImageAsync("11");
  view.LoadImageAsync("22");
  view.LoadImageAsync("33");
  QElapsedTimer timer;
  timer.start();
  while (view.image().width() != 33 && timer.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Let any late, older result arrive too: it must not replace the newest.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  QApplication::processEvents();
  EXPECT_EQ(view.image().width(), 33);
  ASSERT_GE(loaded.count(), 1);
  for (const auto& args : loaded) EXPECT_EQ(args.at(1).toInt(), 33);
}

TEST(PictureView, DestroyedDuringASlowLoad) {
  App();
  std::atomic<int> calls{0};
  {
    gui::PictureView view(nullptr, SlowLoader(300, &calls));
    view.LoadImageAsync("40");
    while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }  // the loader is still decoding
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  QApplication::processEvents();  // a late result for the gone control is dropped
  {
    gui::PictureView view(nullptr, SlowLoader(6000, &calls));
    view.LoadImageAsync("50");
    while (calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }  // outlives the 5 s wait: left running with its own state
  SUCCEED();
}

TEST(PictureView, FailedSynchronousLoadKeepsThePicture) {
  App();
  gui::PictureView view(nullptr, [](const std::string&, QImage&) { return false; });
  QImage red(5, 5, QImage::Format_ARGB32);
  red.fill(Qt::red);
  view.SetImage(red);
  EXPECT_FALSE(view.LoadImageFile("x"));
  EXPECT_EQ(view.image().width(), 5);
}

}  // namespace
