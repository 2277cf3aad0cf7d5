// The panel's preview requests.
#include "app/panel/preview_requests.h"

namespace app {

// Turns list selections into render requests and keeps the host in step with the archive. The
// scheduler gets the messages and does the rendering, while the two callbacks create and blank the
// host.
PanelPreview::PanelPreview(harrowin::PstArchive& archive, PreviewScheduler& scheduler,
                           std::function<bool()> ensureHost, std::function<void()> blankHost)
    : archive_(archive), scheduler_(scheduler), ensureHost_(std::move(ensureHost)),
      blankHost_(std::move(blankHost)) {}

bool PanelPreview::CopyMessageInfo(int index, harrowin::PstMessageInfo& out) const {
  if (index < 0 || index >= static_cast<int>(archive_.messages.size())) return false;
  out = archive_.messages[static_cast<size_t>(index)];
  return true;
}

void PanelPreview::PreviewMessage(int index) {
  if (ensureHost_ && !ensureHost_()) return;
  harrowin::PstMessageInfo message;
  if (archive_.isOpen && index >= 0) {
    // An index past the table's end changes nothing: the current page and any pending render stay.
    if (CopyMessageInfo(index, message)) scheduler_.RequestPreview(message);
    return;
  }
  scheduler_.CancelPreview();
  if (blankHost_) blankHost_();
}

void PanelPreview::OnListItemChanged(int firstSelected) {
  if (firstSelected >= 0) PreviewMessage(firstSelected);
}

void PanelPreview::OnArchiveClosing() {
  // Cancelling waits for the render thread, so no render is left reading the archive when it
  // closes.
  scheduler_.CancelPreview();
  if (blankHost_) blankHost_();
  scheduler_.DiscardPreviewFolder();
}

PreviewScheduler::Renderer ArchiveRenderer(harrowin::PstArchive& archive) {
  // The archive is captured by reference and must outlive the renderer.
  return [&archive](const harrowin::PstMessageInfo& message, std::filesystem::path& html,
                    std::filesystem::path& folder) {
    std::string error;
    return archive.RenderPreviewForMessage(message, html, folder, error);
  };
}

}  // namespace app
