// Layout arithmetic of the main window, the progress display and the preview window.
#include "app/core/main_layout.h"

#include <gtest/gtest.h>

namespace {

using app::LayoutRect;

// Each anchor keeps its distances when the client grows from 840 x 490 to 1400 x 800.
TEST(MainLayout, AnchorsKeepTheirEdges) {
  const LayoutRect control{100, 50, 200, 30};
  struct Case {
    app::Anchor anchor;
    LayoutRect expected;
  } cases[] = {
      {app::Anchor::kLeftBottom, {100, 360, 200, 30}},
      {app::Anchor::kLeftBottomStretch, {100, 360, 760, 30}},
      {app::Anchor::kRightBottom, {660, 360, 200, 30}},
      {app::Anchor::kTopRight, {660, 50, 200, 30}},
      {app::Anchor::kLeftRightBottom, {100, 360, 760, 30}},
      {app::Anchor::kFill, {100, 50, 760, 340}},
  };
  for (const Case& c : cases) {
    const auto a = app::RecordAnchor(c.anchor, control, 840, 490);
    EXPECT_EQ(app::PlaceAnchored(a, 840, 490), control);
    EXPECT_EQ(app::PlaceAnchored(a, 1400, 800), c.expected) << static_cast<int>(c.anchor);
  }
}

TEST(MainLayout, TabWidthAndPreviewArea) {
  EXPECT_EQ(app::PreviewTabWidth(1000), 480);
  EXPECT_EQ(app::PreviewTabWidth(2000), 560);
  EXPECT_EQ(app::PreviewTabWidth(1400), 532);
  const auto area = app::LayoutPreviewArea(1000, 600, LayoutRect{10, 100, 300, 200});
  ASSERT_TRUE(area.tab && area.picture);
  EXPECT_EQ(*area.tab, (LayoutRect{1000 - 480 - 5, 100, 480, 200}));
  EXPECT_EQ(area.picture->right(), 1000 - 480 - 5 - 8);
  // A low picture takes the height down to 165 px above the bottom.
  const auto low = app::LayoutPreviewArea(1000, 600, LayoutRect{10, 100, 300, 40});
  ASSERT_TRUE(low.tab);
  EXPECT_EQ(low.tab->height, 600 - 100 - 165);
  // No room: neither is placed.
  const auto none = app::LayoutPreviewArea(500, 300, LayoutRect{10, 100, 300, 40});
  EXPECT_FALSE(none.tab);
  EXPECT_FALSE(none.picture);
}

TEST(MainLayout, ExportProgress) {
  EXPECT_FALSE(app::ExportProgressView(5, 0));
  EXPECT_FALSE(app::ExportProgressView(5, -1));
  const auto mid = app::ExportProgressView(7, 10);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->position, 70);
  EXPECT_EQ(mid->shownDone, 7);
  EXPECT_EQ(mid->shownTotal, 10);
  const auto over = app::ExportProgressView(12, 10);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->position, 100);
  EXPECT_EQ(over->shownDone, 10);
  EXPECT_EQ(over->shownTotal, 10);
}

// The preview window on an 800 x 600 screen, and the canvas that keeps the picture's shape.
TEST(MainLayout, PreviewWindowAndAspectFit) {
  EXPECT_EQ(app::PreviewWindowRect(20, 10, 800, 600), (LayoutRect{375, 275, 50, 50}));
  EXPECT_EQ(app::PreviewWindowRect(300, 200, 800, 600), (LayoutRect{250, 200, 300, 200}));
  EXPECT_EQ(app::PreviewWindowRect(900, 200, 800, 600), (LayoutRect{0, 0, 800, 600}));
  EXPECT_EQ(app::PreviewWindowRect(800, 200, 800, 600), (LayoutRect{0, 0, 800, 600}));
  EXPECT_EQ(app::AspectFitRect(200, 100, 400, 400), (LayoutRect{0, 100, 400, 200}));
  EXPECT_EQ(app::AspectFitRect(100, 200, 400, 400), (LayoutRect{100, 0, 200, 400}));
  EXPECT_EQ(app::AspectFitRect(0, 200, 400, 400), (LayoutRect{}));
}

}  // namespace
