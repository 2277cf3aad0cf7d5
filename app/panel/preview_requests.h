// The panel's side of the preview: which selection asks for which page, and blanking when
// the selection or the archive goes away.
#pragma once

#include <functional>

#include "app/panel/preview_scheduler.h"
#include "mail/reader/pst_archive.h"

namespace app {

class PanelPreview {
 public:
  // `ensureHost` makes the host on first use (false: the program runs without previews);
  // `blankHost` empties it.
  PanelPreview(harrowin::PstArchive& archive, PreviewScheduler& scheduler,
               std::function<bool()> ensureHost, std::function<void()> blankHost);

  // The row at a message-table index; false outside the table.
  bool CopyMessageInfo(int index, harrowin::PstMessageInfo& out) const;
  // Requests the page of the row at `index`; an index below 0 (or no archive) cancels the
  // pending preview and blanks the host.
  void PreviewMessage(int index);
  // A row's state changed: `firstSelected` is the first selected row's message index, or -1
  // when none is selected (the preview then stays as it is).
  void OnListItemChanged(int firstSelected);
  // Before another archive opens (or this one closes): no render left, host blank, the shown
  // page's folder gone.
  void OnArchiveClosing();

 private:
  harrowin::PstArchive& archive_;
  PreviewScheduler& scheduler_;
  std::function<bool()> ensureHost_;
  std::function<void()> blankHost_;
};

// The reader's render entry for the scheduler.
PreviewScheduler::Renderer ArchiveRenderer(harrowin::PstArchive& archive);

}  // namespace app
