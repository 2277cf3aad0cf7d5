// Render scheduling with a fake renderer: quick clicks render the first and the newest only,
// superseded and failed pages leave no folder, and another archive blanks the host.
#include "app/panel/preview_scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "app/panel/preview_requests.h"

namespace {

namespace fs = std::filesystem;

// Drives the preview scheduler with a fake renderer and recording callbacks, so tests can compare
// exact lists of rendered, shown and deleted folders. A request reaches FakeRenderer, which names
// a folder after the subject; with a render thread in use, the outcome comes back through the
// event loop, where Harness counts it. Tests that need a render still in flight close a gate
// before the first request and open it before they wait. The last test puts PanelPreview on top
// and checks which list events lead to a render.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "panel_preview_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Renders "page <subject>" into folder "f<subject>"; the first render can be held back.
struct FakeRenderer {
  std::mutex lock;
  std::vector<std::string> rendered;
  std::set<std::string> failing;
  std::shared_future<void> gate;
  bool holdFirst = false;

  bool operator()(const harrowin::PstMessageInfo& m, fs::path& html, fs::path& folder) {
    bool wait = false;
    {
      std::lock_guard<std::mutex> g(lock);
      // Tested before the push, so just the first call finds an empty list. The wait itself comes
      // after the lock is released, so a held render does not keep the mutex.
      wait = holdFirst && rendered.empty();
      rendered.push_back(m.subject);
    }
    if (wait) gate.wait();
    folder = "f" + m.subject;
    html = folder / "preview.html";
    // A failing subject still gets its folder name, which lets a test see that the scheduler
    // deletes it.
    return failing.count(m.subject) == 0;
  }
};

struct Harness {
  FakeRenderer renderer;
  std::vector<std::string> shown;
  std::vector<std::string> deleted;
  int blanked = 0;
  int results = 0;
  // Declared after the renderer and the lists: members are destroyed in reverse order, so what
  // these callbacks use outlives the scheduler.
  app::PreviewScheduler scheduler{
      [this](const harrowin::PstMessageInfo& m, fs::path& h, fs::path& f) { return renderer(m, h, f); },
      [this](const fs::path& html) {
        shown.push_back(html.parent_path().string());
        return true;
      },
      [this](const fs::path& folder) { deleted.push_back(folder.string()); }};
  Harness() {
    App();
    // Stale and failed renders count too, so a test waits for the number of renders, not of pages
    // shown.
    QObject::connect(&scheduler, &app::PreviewScheduler::rendered, [this] { ++results; });
  }
  // Runs the event loop until `count` results came back (or 10 s passed).
  void WaitForResults(int count) {
    // The count is a total since the Harness was built, hence 1, 2, 3 in successive waits. A
    // timeout just returns.
    QElapsedTimer timer;
    timer.start();
    while (results < count && timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
};

harrowin::PstMessageInfo Message(const char* subject) {
  harrowin::PstMessageInfo m;
  m.subject = subject;
  return m;
}

TEST(PreviewScheduler, QuickClicksRenderTheFirstAndTheNewestOnly) {
  Harness h;
  std::promise<void> release;
  h.renderer.gate = release.get_future().share();
  h.renderer.holdFirst = true;
  // Render 1 is held at the gate while 2 to 5 arrive. One request can wait, so 3 replaces 2, and
  // so on until 5 is left.
  for (const char* s : {"1", "2", "3", "4", "5"}) h.scheduler.RequestPreview(Message(s));
  EXPECT_TRUE(h.scheduler.running());
  EXPECT_TRUE(h.scheduler.queued());
  release.set_value();
  h.WaitForResults(2);
  EXPECT_EQ(h.renderer.rendered, (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(h.shown, (std::vector<std::string>{"f5"}));
  EXPECT_EQ(h.deleted, (std::vector<std::string>{"f1"}));  // #1 deleted unshown
  EXPECT_EQ(h.scheduler.shownFolder(), "f5");
  EXPECT_FALSE(h.scheduler.running());
}

TEST(PreviewScheduler, AFailedRenderKeepsThePreviousPageAndLeavesNoFolder) {
  Harness h;
  h.renderer.failing = {"bad"};
  h.scheduler.RequestPreview(Message("good"));
  h.WaitForResults(1);
  h.scheduler.RequestPreview(Message("bad"));
  h.WaitForResults(2);
  EXPECT_EQ(h.shown, (std::vector<std::string>{"fgood"}));
  EXPECT_EQ(h.deleted, (std::vector<std::string>{"fbad"}));
  EXPECT_EQ(h.scheduler.shownFolder(), "fgood");
  // The next good page replaces the shown one and deletes its folder.
  h.scheduler.RequestPreview(Message("next"));
  h.WaitForResults(3);
  EXPECT_EQ(h.deleted, (std::vector<std::string>{"fbad", "fgood"}));
}

TEST(PreviewScheduler, CancelMakesTheResultInFlightStale) {
  Harness h;
  std::promise<void> release;
  h.renderer.gate = release.get_future().share();
  h.renderer.holdFirst = true;
  h.scheduler.RequestPreview(Message("1"));
  h.scheduler.RequestPreview(Message("2"));
  // Opened before the cancel: CancelPreview blocks until render 1 ends, which a closed gate would
  // prevent.
  release.set_value();
  h.scheduler.CancelPreview();  // waits for #1
  EXPECT_FALSE(h.scheduler.queued());
  h.WaitForResults(1);
  EXPECT_TRUE(h.shown.empty());
  EXPECT_EQ(h.deleted, (std::vector<std::string>{"f1"}));
  // Request 2 was still queued, and the cancel dropped it unrendered.
  EXPECT_EQ(h.renderer.rendered, (std::vector<std::string>{"1"}));
}

TEST(PreviewScheduler, WithoutARenderThreadThePageRendersAtOnce) {
  Harness h;
  h.scheduler.SetThreadsDisabled(true);
  h.scheduler.RequestPreview(Message("a"));
  h.scheduler.RequestPreview(Message("b"));
  // No event loop runs before these checks: both pages were shown inside RequestPreview. Showing
  // fb deletes fa; fb stays because it is on display.
  EXPECT_EQ(h.shown, (std::vector<std::string>{"fa", "fb"}));
  EXPECT_EQ(h.deleted, (std::vector<std::string>{"fa"}));
}

TEST(PanelPreview, SelectionAndAnotherArchive) {
  Harness h;
  harrowin::PstArchive archive;
  archive.isOpen = true;
  archive.messages = {Message("m0"), Message("m1")};
  bool hostOk = true;
  app::PanelPreview panel(archive, h.scheduler, [&] { return hostOk; }, [&] { ++h.blanked; });
  panel.OnListItemChanged(1);
  h.WaitForResults(1);
  EXPECT_EQ(h.shown, (std::vector<std::string>{"fm1"}));
  panel.OnListItemChanged(-1);  // nothing selected: the page stays
  panel.PreviewMessage(7);      // outside the table: nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(h.renderer.rendered.size(), 1u);
  EXPECT_EQ(h.blanked, 0);

  panel.OnArchiveClosing();
  EXPECT_EQ(h.blanked, 1);
  EXPECT_EQ(h.deleted, (std::vector<std::string>{"fm1"}));
  EXPECT_TRUE(h.scheduler.shownFolder().empty());

  archive.isOpen = false;
  panel.PreviewMessage(0);  // no archive: cancel and blank
  // Blanked again although no page was showing: 1 from the close plus 1 here.
  EXPECT_EQ(h.blanked, 2);
  hostOk = false;
  archive.isOpen = true;
  panel.PreviewMessage(0);  // no host: nothing at all
  EXPECT_EQ(h.renderer.rendered.size(), 1u);
  archive.isOpen = false;  // the fake rows are no archive's
}

}  // namespace
