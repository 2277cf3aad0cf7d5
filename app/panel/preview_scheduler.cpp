// Render scheduling of the preview.
#include "app/panel/preview_scheduler.h"

#include <QMetaObject>

namespace app {

PreviewScheduler::PreviewScheduler(Renderer render, Shower show, Deleter remove, QObject* parent)
    : QObject(parent), render_(std::move(render)), show_(std::move(show)), remove_(std::move(remove)) {}

PreviewScheduler::~PreviewScheduler() {
  CancelPreview();
  DiscardPreviewFolder();
}

void PreviewScheduler::RequestPreview(const harrowin::PstMessageInfo& message) {
  ++counter_;
  if (thread_.joinable()) {
    queuedMessage_ = message;
    queued_ = true;
    return;
  }
  current_ = message;
  currentRequest_ = counter_;
  Start();
}

void PreviewScheduler::Start() {
  if (threadsDisabled_) {
    PreviewResult result;
    result.request = currentRequest_;
    result.ok = render_ && render_(current_, result.htmlPath, result.folderPath);
    if (result.ok) {
      Show(result);
    } else if (!result.folderPath.empty() && remove_) {
      remove_(result.folderPath);
    }
    emit rendered(result);
    return;
  }
  // The thread reads only its own copies; results come back as a queued call, which Qt drops
  // once this object is gone (the destructor waits for the thread first).
  thread_ = std::thread([this, message = current_, request = currentRequest_, render = render_] {
    PreviewResult result;
    result.request = request;
    result.ok = render && render(message, result.htmlPath, result.folderPath);
    QMetaObject::invokeMethod(this, [this, result] { OnPreviewRendered(result); }, Qt::QueuedConnection);
  });
}

void PreviewScheduler::Show(const PreviewResult& result) {
  if (!show_ || !show_(result.htmlPath)) {
    if (remove_) remove_(result.folderPath);
    return;
  }
  DiscardPreviewFolder();
  shownFolder_ = result.folderPath;
}

void PreviewScheduler::OnPreviewRendered(const PreviewResult& result) {
  // A cancel may have waited for this result's thread already and started another since.
  const bool fromRunning = thread_.joinable() && result.request == currentRequest_;
  if (fromRunning) thread_.join();
  if (result.request == counter_ && result.ok) {
    Show(result);
  } else if (!result.folderPath.empty() && remove_) {
    remove_(result.folderPath);  // superseded or failed: nothing stays behind
  }
  emit rendered(result);
  if (fromRunning && queued_) {
    queued_ = false;
    RequestPreview(queuedMessage_);
  }
}

void PreviewScheduler::CancelPreview() {
  ++counter_;
  queued_ = false;
  if (thread_.joinable()) thread_.join();
}

void PreviewScheduler::DiscardPreviewFolder() {
  if (shownFolder_.empty()) return;
  if (remove_) remove_(shownFolder_);
  shownFolder_.clear();
}

}  // namespace app
