// Mail-archive panel: the search and date filter over the loaded rows.
#include <QComboBox>
#include <QLineEdit>

#include "app/panel/date_picker.h"
#include "app/panel/message_list_model.h"
#include "app/panel/pst_panel.h"

namespace app {

void PstPanel::SetClockForTesting(std::function<QDateTime()> now, QTimeZone zone) {
  now_ = std::move(now);
  zone_ = std::move(zone);
}

// A control that does not exist leaves its part of the filter at the default. The date bounds need
// both pickers, because BoundsForDays turns the pair of calendar days into limits in zone_.
MessageFilter PstPanel::CurrentFilter() const {
  MessageFilter f;
  if (field_ != nullptr) f.field = field_->currentIndex();
  if (search_ != nullptr) f.text = search_->text();
  if (from_ != nullptr && to_ != nullptr) f.dates = BoundsForDays(from_->date(), to_->date(), zone_);
  return f;
}

bool PstPanel::MatchesFilter(const harrowin::PstMessageInfo& message) const {
  return app::MatchesFilter(message, CurrentFilter());
}

void PstPanel::ApplyFilter() {
  RebuildMessageList();
  UpdateExportCount();
}

// Refills the model from the rows already loaded and starts no load. The filter is read from the
// controls once, before the loop, so every row is tested against the same values. With no folder
// selected the list stays empty.
void PstPanel::RebuildMessageList() {
  if (model_ == nullptr) return;
  model_->Clear();
  if (selectedFolder_ < 0) return;
  const MessageFilter filter = CurrentFilter();
  std::vector<int> shown;
  for (int index : archive_.GetFolderMessageIndices(selectedFolder_)) {
    if (index >= 0 && index < static_cast<int>(archive_.messages.size()) &&
        app::MatchesFilter(archive_.messages[index], filter)) {
      shown.push_back(index);
    }
  }
  model_->Append(shown);
  SizeColumns();
}

void PstPanel::OnDatePresetChanged() {
  const auto dates = DatesForPreset(preset_->currentIndex(), now_(), zone_);
  if (!dates) return;
  // While the flag is set OnDateChanged returns at once, so filling in a preset neither flips the
  // combo to custom nor filters on a half-updated range; ApplyFilter then runs once with both
  // dates in place.
  suppressDateChange_ = true;
  from_->SetDate(dates->from);
  to_->SetDate(dates->to);
  suppressDateChange_ = false;
  ApplyFilter();
}

void PstPanel::OnDateChanged() {
  if (suppressDateChange_) return;
  if (preset_->currentIndex() != kPresetCustom) preset_->setCurrentIndex(kPresetCustom);
  ApplyFilter();
}

}  // namespace app
