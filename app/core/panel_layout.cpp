// Panel geometry.
#include "app/core/panel_layout.h"

#include <algorithm>

namespace app {
namespace {

constexpr int kRowHeight = 32;
constexpr int kGap = 6;

int TitleHeight(int text) { return std::max(18, text + 4); }
int ComboHeight(int text) { return std::max(22, text + 8); }
int CheckHeight(int text) { return std::max(20, text + 6); }

}  // namespace

int ClampTreeWidth(int width) { return std::clamp(width, kMinTreeWidth, kMaxTreeWidth); }

bool HitSplitter(const LayoutRect& s, int x, int y) {
  return x >= s.x - 2 && x < s.right() + 2 && y >= s.y && y < s.bottom();
}

ListAreaLayout LayoutListArea(const ListAreaInput& in) {
  ListAreaLayout out;
  const int left = 5;
  const int right = in.clientWidth - 5;
  const int limit = in.destinationTop >= 0 ? in.destinationTop - 10 : in.clientHeight - 8;
  // The open button's row and the export area take what they need under the list.
  const int openRow = in.openHeight > 0 ? in.openHeight + 4 : kRowHeight + 4;
  const int bottom = std::max(in.top + 24, limit - in.exportHeight - 12 - openRow);
  out.area = {left, in.top, right - left, bottom - in.top};
  out.tree = {left, in.top, in.treeWidth, std::max(24, out.area.height)};
  out.splitter = {out.tree.right(), in.top, kSplitterWidth, out.tree.height};
  const int listLeft = out.tree.right() + 11;
  out.list = {listLeft, in.top, std::max(120, right - listLeft), out.tree.height};
  if (in.openWidth > 0) out.open = {left, bottom + 4, in.openWidth, in.openHeight};
  return out;
}

FilterRowLayout LayoutFilterRow(const FilterRowInput& in) {
  FilterRowLayout out;
  const int y = in.area.bottom() + 4;
  const int right = std::max(in.area.right() - std::max(72, in.countText + 20), in.treeRight + 211);
  int start = in.treeRight + 11;
  if (right - start < 936) start = std::max(right - 936, in.openRight >= 0 ? in.openRight + 12 : in.area.x);

  int label = 110, field = 120, edit = 180;
  const int button = 84;
  const int dateLabel = std::max(46, in.dateLabelText + 10);
  int preset = 132;
  int picker = std::clamp(in.pickerWidth, 96, 240);
  const int separator = std::max(14, in.separatorText + 10);
  auto total = [&] {
    return label + kGap + field + kGap + edit + kGap + button + 16 + dateLabel + kGap + preset + kGap + picker +
           kGap + separator + kGap + picker;
  };
  // Each step gives up only what is still missing, in this order.
  auto shrink = [&](int& width, int minimum, int share) {
    const int over = start + total() - right;
    if (over <= 0) return;
    width = std::max(minimum, width - (over + share - 1) / share);
  };
  shrink(edit, 90, 1);
  shrink(preset, 92, 1);
  shrink(picker, 78, 2);
  shrink(field, 84, 1);
  shrink(label, 62, 1);
  out.dateVisible = start + total() <= right;

  int x = start;
  auto place = [&](LayoutRect& r, int width, int gapAfter) {
    r = {x, y, width, kRowHeight};
    x += width + gapAfter;
  };
  place(out.searchLabel, label, kGap);
  place(out.field, field, kGap);
  place(out.edit, edit, kGap);
  place(out.button, button, 0);
  out.end = x;
  if (out.dateVisible) {
    x += 16;
    place(out.dateLabel, dateLabel, kGap);
    place(out.preset, preset, kGap);
    place(out.from, picker, kGap);
    place(out.separator, separator, kGap);
    place(out.to, picker, 0);
    out.end = x;
  }
  const int countX = std::max(out.end + 12, in.area.right() - std::max(200, in.countText + 12));
  out.count = {countX, y, std::max(60, in.area.right() - 8 - countX), kRowHeight};
  return out;
}

int ExportGroupHeight(int text) {
  return TitleHeight(text) + 6 + 3 * ComboHeight(text) + 3 * 8 + 3 * CheckHeight(text) + 2 * 4;
}

ExportAreaLayout LayoutExportArea(const ExportAreaInput& in) {
  ExportAreaLayout out;
  const int top = std::max(in.areaTop + 36, in.openBottom) + 12;
  const int bottom = std::max(top + 52, in.destinationTop >= 0 ? in.destinationTop - 10 : in.clientHeight - 8);
  const int usable = std::max(300, in.clientWidth - 8 - 16);
  const int previewWidth = std::min(std::max(std::min(usable * 2 / 5, 460), 180), std::max(usable - 360, 160));
  out.preview = {16, top, previewWidth, bottom - top};
  const int groupX = out.preview.right() + 14;
  const int groupWidth = std::max(200, in.clientWidth - 8 - groupX);
  out.group = {groupX, top, groupWidth, bottom - top};

  const int labelWidth = groupWidth < 200 ? 80 : groupWidth < 302 ? groupWidth / 2 - 20 : 130;
  const int comboX = groupX + labelWidth + 6;
  const int comboWidth = std::clamp(groupWidth - labelWidth - 6, 150, 230);
  int y = top;
  out.title = {groupX, y, groupWidth, TitleHeight(in.textHeight)};
  y += out.title.height + 6;
  const int comboHeight = ComboHeight(in.textHeight);
  for (int row = 0; row < 3; ++row) {
    if (in.eml && row > 0) continue;  // hidden rows leave no gap
    out.labels[row] = {groupX, y, labelWidth, comboHeight};
    out.combos[row] = {comboX, y, comboWidth, comboHeight};
    y += comboHeight + 8;
  }
  const int checkHeight = CheckHeight(in.textHeight);
  for (int row = 0; row < 3; ++row) {
    out.checks[row] = {groupX, y, groupWidth, checkHeight};
    y += checkHeight + 4;
  }
  return out;
}

}  // namespace app
