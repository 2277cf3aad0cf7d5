// Pure geometry of the mail-archive panel: the list area with tree, splitter and message list,
// the search and date row with its shrink order, the count label, the preview and export
// option area, and the splitter's limits.
#pragma once

#include <array>

#include "app/core/main_layout.h"

namespace app {

inline constexpr int kMinTreeWidth = 420;
inline constexpr int kMaxTreeWidth = 1680;
inline constexpr int kSplitterWidth = 7;

int ClampTreeWidth(int width);
// The splitter's rectangle widened by 2 px on each side.
bool HitSplitter(const LayoutRect& splitter, int x, int y);

struct ListAreaInput {
  int clientWidth = 0;
  int clientHeight = 0;
  int top = 0;              // top of the list area
  int destinationTop = -1;  // top of the destination label; -1 when missing
  int openWidth = 0;        // the open button, placed under the list; 0 when missing
  int openHeight = 0;
  int exportHeight = 0;     // what the export option group needs below the open button's row
  int treeWidth = 600;
};

struct ListAreaLayout {
  LayoutRect area;
  LayoutRect tree;
  LayoutRect splitter;
  LayoutRect list;
  LayoutRect open;  // empty when there is no open button
};

ListAreaLayout LayoutListArea(const ListAreaInput& in);

struct FilterRowInput {
  LayoutRect area;        // the list area
  int treeRight = 0;
  int openRight = -1;     // right edge of the open button; -1 when missing
  int dateLabelText = 0;  // text widths
  int separatorText = 0;
  int countText = 0;      // the count label's text, so the row leaves room for it
  int pickerWidth = 96;   // a date picker's natural width
};

struct FilterRowLayout {
  LayoutRect searchLabel, field, edit, button;
  LayoutRect dateLabel, preset, from, separator, to;
  LayoutRect count;
  bool dateVisible = true;
  int end = 0;  // x after the last placed control
};

FilterRowLayout LayoutFilterRow(const FilterRowInput& in);

struct ExportAreaInput {
  int clientWidth = 0;
  int clientHeight = 0;
  int areaTop = 0;          // top of the list area
  int openBottom = -1;      // bottom of the open button; -1 when missing
  int destinationTop = -1;  // top of the destination label; -1 when missing
  int textHeight = 13;      // the group font's text height
  bool eml = false;         // the layout and conflict rows are hidden
};

struct ExportAreaLayout {
  LayoutRect preview;
  LayoutRect group;
  LayoutRect title;
  std::array<LayoutRect, 3> labels;  // format, layout, conflict
  std::array<LayoutRect, 3> combos;
  std::array<LayoutRect, 3> checks;
};

ExportAreaLayout LayoutExportArea(const ExportAreaInput& in);
// The height the option group needs with every row shown.
int ExportGroupHeight(int textHeight);

}  // namespace app
