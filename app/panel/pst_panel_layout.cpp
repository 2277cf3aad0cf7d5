// Mail-archive panel: placing the tree, splitter, list, search and date row, count label,
// preview host and export option group, and the splitter drag.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/core/panel_layout.h"
#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/window_messages.h"
#include "app/panel/date_picker.h"
#include "app/panel/pst_panel.h"

namespace app {
namespace {

QRect ToQRect(const LayoutRect& r) { return QRect(r.x, r.y, r.width, r.height); }
LayoutRect ToLayout(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

int TextWidth(const QWidget* w, const QString& text) { return w->fontMetrics().horizontalAdvance(text); }

// The top of the list area: the row of the picture tools above the list stays empty in the
// archive view, so the list starts where that row did.
constexpr int kListTop = 8;

}  // namespace

// Works in three passes that build on each other: the list area first, then the search and date
// row from the areas just computed, then the export group. Returns early until both the tree and
// the list exist.
void PstPanel::Layout() {
  ThumbsListCtrl* list = dialog_->list();
  if (tree_ == nullptr || list == nullptr) return;
  QWidget* client = list->parentWidget();
  QWidget* open = dialog_->control(ids::kOpenFile);
  QWidget* destLabel = dialog_->control(ids::kDestinationLabel);
  // -1 tells the layout functions that there is no destination label; otherwise the top comes from
  // the label's anchored rectangle.
  const int destTop = destLabel != nullptr ? dialog_->anchoredRect(ids::kDestinationLabel).y() : -1;

  ListAreaInput in;
  in.clientWidth = client->width();
  in.clientHeight = client->height();
  in.top = kListTop;
  in.destinationTop = destTop;
  if (open != nullptr) {
    in.openWidth = open->width();
    in.openHeight = open->height();
  }
  // The group title may not exist yet on an early pass, so the parent's font stands in for
  // measuring the text height.
  in.exportHeight = ExportGroupHeight(QFontMetrics(title_ != nullptr ? title_->font() : client->font()).height());
  in.treeWidth = treeWidth_;
  const ListAreaLayout areas = LayoutListArea(in);
  tree_->setGeometry(ToQRect(areas.tree));
  splitter_->setGeometry(ToQRect(areas.splitter));
  list->setGeometry(ToQRect(areas.list));
  if (open != nullptr) open->setGeometry(ToQRect(areas.open));

  auto* count = qobject_cast<QLabel*>(dialog_->control(ids::kCount));
  FilterRowInput row;
  row.area = areas.area;
  row.treeRight = areas.tree.right();
  row.openRight = open != nullptr ? areas.open.right() : -1;
  row.dateLabelText = TextWidth(dateLabel_, dateLabel_->text());
  row.separatorText = TextWidth(separator_, separator_->text());
  row.countText = count != nullptr ? TextWidth(count, count->text()) : 0;
  // A sample date in the short format, with room for the check box and the arrows.
  const QString sample = QLocale().toString(QDate(2000, 12, 28), QLocale::ShortFormat);
  // Takes the larger of the picker's own hint and the measured text. With a 70 pixel sample and a
  // 20 pixel check box the second value is 70 + 20 + 40 = 130, which wins over a hint of 110.
  row.pickerWidth = std::max(from_->sizeHint().width(), TextWidth(from_, sample) + from_->checkBox()->sizeHint().width() + 40);
  const FilterRowLayout placed = LayoutFilterRow(row);
  searchLabel_->setGeometry(ToQRect(placed.searchLabel));
  field_->setGeometry(ToQRect(placed.field));
  search_->setGeometry(ToQRect(placed.edit));
  searchButton_->setGeometry(ToQRect(placed.button));
  // Visibility is set on every pass, in both directions, so the date controls come back once the
  // row has room again. Their geometry is touched only while they are shown.
  for (QWidget* w : std::initializer_list<QWidget*>{dateLabel_, preset_, from_, separator_, to_}) {
    w->setVisible(placed.dateVisible);
  }
  if (placed.dateVisible) {
    dateLabel_->setGeometry(ToQRect(placed.dateLabel));
    preset_->setGeometry(ToQRect(placed.preset));
    from_->setGeometry(ToQRect(placed.from));
    separator_->setGeometry(ToQRect(placed.separator));
    to_->setGeometry(ToQRect(placed.to));
  }
  if (count != nullptr) count->setGeometry(ToQRect(placed.count));
  SizeColumns();
  LayoutExportOptions();
}

// Runs at the end of Layout and also alone when the format changes. It does nothing until the
// export group has been created, since the controls below are used without null checks.
void PstPanel::LayoutExportOptions() {
  if (!groupCreated_ || tree_ == nullptr) return;
  QWidget* client = tree_->parentWidget();
  QWidget* open = dialog_->control(ids::kOpenFile);
  ExportAreaInput in;
  in.clientWidth = client->width();
  in.clientHeight = client->height();
  in.areaTop = kListTop;
  // QRect::bottom() is y + height - 1, so the added 1 gives the first row below the button: y 10
  // and height 25 give bottom 34 and pass 35. Layout must therefore place the button before it
  // calls this method.
  in.openBottom = open != nullptr ? open->geometry().bottom() + 1 : -1;
  in.destinationTop =
      dialog_->control(ids::kDestinationLabel) != nullptr ? dialog_->anchoredRect(ids::kDestinationLabel).y() : -1;
  in.textHeight = QFontMetrics(title_->font()).height();
  in.eml = format_->currentIndex() == 1;
  const ExportAreaLayout area = LayoutExportArea(in);
  if (QWidget* host = dialog_->control(ids::kPreviewHost)) host->setGeometry(ToQRect(area.preview));
  title_->setGeometry(ToQRect(area.title));
  QLabel* labels[] = {formatLabel_, layoutLabel_, conflictLabel_};
  QComboBox* combos[] = {format_, layout_, conflict_};
  for (int r = 0; r < 3; ++r) {
    // Row 0, the format choice, stays visible for every format, so the user can switch back; the
    // layout and conflict rows are hidden when the format index is 1.
    const bool shown = r == 0 || !in.eml;
    labels[r]->setVisible(shown);
    combos[r]->setVisible(shown);
    if (!shown) continue;
    labels[r]->setGeometry(ToQRect(area.labels[r]));
    combos[r]->setGeometry(ToQRect(area.combos[r]));
  }
  QCheckBox* checks[] = {skipAttach_, skipEmpty_, excludeDeleted_};
  for (int r = 0; r < 3; ++r) checks[r]->setGeometry(ToQRect(area.checks[r]));
}

void PstPanel::UpdateFormatDependentControls() { LayoutExportOptions(); }

bool PstPanel::HitSplitter(const QPoint& point) const {
  // The app:: qualifier is required: inside the class the plain name finds this member and hides
  // the free function.
  return splitter_ != nullptr && app::HitSplitter(ToLayout(splitter_->geometry()), point.x(), point.y());
}

// Stores the pointer position and tree width at the start of the drag; DragSplitter measures every
// move against them. Grabbing the mouse keeps the moves coming to the splitter when the pointer
// leaves its narrow strip, and EndSplitterDrag must release it.
void PstPanel::BeginSplitterDrag(int x) {
  dragging_ = true;
  dragStartX_ = x;
  dragStartWidth_ = treeWidth_;
  splitter_->grabMouse();
}

void PstPanel::DragSplitter(int x) {
  if (!dragging_) return;
  // The width comes from the start values, not from the previous move, so clamping adds no drift.
  // A drag begun at x 300 with width 200 and now at x 340 asks for 240 before the clamp.
  const int width = ClampTreeWidth(dragStartWidth_ + x - dragStartX_);
  // Moves that leave the clamped width unchanged, such as those past a limit, skip the full
  // relayout.
  if (width == treeWidth_) return;
  treeWidth_ = width;
  Layout();
}

void PstPanel::EndSplitterDrag() {
  if (!dragging_) return;
  dragging_ = false;
  splitter_->releaseMouse();
}

}  // namespace app
