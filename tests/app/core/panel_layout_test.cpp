// The archive panel's pure geometry and texts: splitter limits, the shrink order of the
// search and date row, the count label, the export option rows, sizes, numbers and labels.
#include <gtest/gtest.h>

#include "app/core/panel_layout.h"
#include "app/core/panel_texts.h"

namespace app {
namespace {

TEST(PanelLayout, SplitterClampsTreeWidth) {
  const struct {
    int asked, kept;
  } cases[] = {{0, 420}, {419, 420}, {420, 420}, {900, 900}, {1680, 1680}, {1681, 1680}, {5000, 1680}};
  for (const auto& c : cases) EXPECT_EQ(ClampTreeWidth(c.asked), c.kept) << c.asked;
  const LayoutRect splitter{600, 10, 7, 300};
  EXPECT_TRUE(HitSplitter(splitter, 598, 50));
  EXPECT_TRUE(HitSplitter(splitter, 608, 50));
  EXPECT_FALSE(HitSplitter(splitter, 597, 50));
  EXPECT_FALSE(HitSplitter(splitter, 609, 50));
  EXPECT_FALSE(HitSplitter(splitter, 603, 311));
}

TEST(PanelLayout, ListAreaLeavesRoomForTheOptionsAndKeepsMinimums) {
  ListAreaInput in;
  in.clientWidth = 1200;
  in.clientHeight = 800;
  in.top = 8;
  in.destinationTop = 720;
  in.openWidth = 170;
  in.openHeight = 32;
  in.exportHeight = 200;
  in.treeWidth = 600;
  const ListAreaLayout a = LayoutListArea(in);
  // The options end 10 px above the destination; the open button sits 4 px under the list.
  EXPECT_EQ(a.area.bottom(), 720 - 10 - 200 - 12 - 36);
  EXPECT_EQ(a.open, (LayoutRect{5, a.area.bottom() + 4, 170, 32}));
  EXPECT_EQ(a.tree, (LayoutRect{5, 8, 600, a.area.height}));
  EXPECT_EQ(a.splitter.x, 605);
  EXPECT_EQ(a.list.x, 616);
  EXPECT_EQ(a.list.right(), 1195);
  // A window too low for the options keeps 24 px of list; a too-wide tree leaves 120 px.
  in.clientHeight = 200;
  in.destinationTop = 120;
  in.treeWidth = 1680;
  const ListAreaLayout low = LayoutListArea(in);
  EXPECT_EQ(low.area.height, 24);
  EXPECT_EQ(low.list.width, 120);
}

FilterRowInput Row(int areaRight) {
  FilterRowInput in;
  in.area = {5, 8, areaRight - 5, 300};
  in.treeRight = 605;
  in.openRight = 175;
  in.dateLabelText = 30;
  in.separatorText = 6;
  in.countText = 130;
  in.pickerWidth = 150;
  return in;
}

// A narrowing window gives up the search edit first, then the preset, then the pickers,
// the field choice and the label, and at last hides the date controls.
TEST(PanelLayout, NarrowingWindowShrinksInOrderThenHidesTheDates) {
  struct Case {
    int areaRight;
    int edit, preset, picker, field, label;
    bool dates;
  };
  // The count text takes 150 px of the row's room; the row needs 1046 px at full widths.
  const Case cases[] = {
      {1812, 180, 132, 150, 120, 110, true},  // everything at its width
      {1500, 90, 112, 150, 120, 110, true},   // the edit down to 90, then the preset
      {1200, 90, 92, 123, 120, 110, true},    // then both pickers together
      {1100, 90, 92, 78, 111, 110, true},     // then the field choice
      {1070, 90, 92, 78, 84, 107, true},      // then the label
      {1040, 90, 92, 78, 84, 77, true},
      {1000, 90, 92, 78, 84, 62, false},      // nothing left to give: the dates go
  };
  for (const Case& c : cases) {
    const FilterRowLayout r = LayoutFilterRow(Row(c.areaRight));
    SCOPED_TRACE(c.areaRight);
    EXPECT_EQ(r.edit.width, c.edit);
    EXPECT_EQ(r.dateVisible, c.dates);
    if (c.dates) {
      EXPECT_EQ(r.preset.width, c.preset);
      EXPECT_EQ(r.from.width, c.picker);
      EXPECT_EQ(r.to.width, c.picker);
    }
    EXPECT_EQ(r.field.width, c.field);
    EXPECT_EQ(r.searchLabel.width, c.label);
    // The row never runs into the count label, which shows its whole text.
    EXPECT_GE(r.count.x, r.end + 12);
    if (c.dates) {
      EXPECT_GE(r.count.width, 130);
    }
    EXPECT_EQ(r.searchLabel.y, 8 + 300 + 4);
  }
}

TEST(PanelLayout, RowStartsAtTheListOrBeforeTheRightLimitButRightOfTheOpenButton) {
  FilterRowInput in = Row(3000);
  EXPECT_EQ(LayoutFilterRow(in).searchLabel.x, 616);  // room enough: under the list
  in.treeRight = 1500;
  in = Row(1800);
  in.treeRight = 1500;
  const int right = 1800 - 150;  // the count text's room
  EXPECT_EQ(LayoutFilterRow(in).searchLabel.x, std::max(right, 1500 + 211) - 936);
  in = Row(1000);
  in.treeRight = 425;
  EXPECT_EQ(LayoutFilterRow(in).searchLabel.x, 187);  // 12 px right of the open button
}

TEST(PanelLayout, EmlHidesTwoRowsAndMovesTheChecksUp) {
  ExportAreaInput in;
  in.clientWidth = 1200;
  in.clientHeight = 490;
  in.areaTop = 8;
  in.openBottom = 220;
  in.destinationTop = 410;
  in.textHeight = 15;
  const ExportAreaLayout mbox = LayoutExportArea(in);
  in.eml = true;
  const ExportAreaLayout eml = LayoutExportArea(in);
  const int comboRow = 15 + 8 + 8;
  for (int r = 0; r < 3; ++r) EXPECT_EQ(mbox.checks[r].y - eml.checks[r].y, 2 * comboRow) << r;
  EXPECT_EQ(mbox.title.y, 232);
  EXPECT_EQ(mbox.combos[0].y, 232 + 19 + 6);
  EXPECT_EQ(mbox.combos[1].y - mbox.combos[0].y, comboRow);
  EXPECT_EQ(mbox.checks[1].y - mbox.checks[0].y, 21 + 4);
  // The whole group fits its reported height, which the list area reserves.
  EXPECT_EQ(mbox.checks[2].bottom() - mbox.title.y, ExportGroupHeight(15));
  // Preview: 2/5 of the usable width, capped at 460; the group 14 px to its right.
  EXPECT_EQ(mbox.preview, (LayoutRect{16, 232, 460, 410 - 10 - 232}));
  EXPECT_EQ(mbox.group.x, 16 + 460 + 14);
  EXPECT_EQ(mbox.labels[0].width, 130);
  EXPECT_EQ(mbox.combos[0].x, mbox.group.x + 136);
  EXPECT_EQ(mbox.combos[0].width, 230);
  in.clientWidth = 480;  // narrow: the preview keeps 160, the label half the group - 20
  const ExportAreaLayout narrow = LayoutExportArea(in);
  EXPECT_EQ(narrow.preview.width, 160);
  EXPECT_EQ(narrow.group, (LayoutRect{190, 232, 282, 168}));
  EXPECT_EQ(narrow.labels[0].width, 121);
  EXPECT_EQ(narrow.combos[0].width, 155);
}

TEST(PanelTexts, SizesNumbersAndLabels) {
  const struct {
    unsigned bytes;
    const char* text;
  } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {4294967295u, "4096.0 MB"}};
  for (const auto& s : sizes) EXPECT_EQ(FormatListSize(s.bytes), s.text) << s.bytes;
  const struct {
    long long n;
    const char* text;
  } numbers[] = {{-5, "0"}, {0, "0"}, {12, "12"}, {999, "999"}, {1234, "1 234"}, {1234567, "1 234 567"},
                 {100000, "100 000"}};
  for (const auto& n : numbers) EXPECT_EQ(FormatGroupedNumber(n.n), n.text) << n.n;
  EXPECT_EQ(FolderLabel("Inbox", -1), "Inbox");
  EXPECT_EQ(FolderLabel("Inbox", 0), "Inbox (0)");
  EXPECT_EQ(FolderLabel("Inbox", 250), "Inbox (250)");
}

}  // namespace
}  // namespace app
