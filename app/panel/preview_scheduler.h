// The preview's render scheduling: one render at a time on its own thread, only the newest
// request waiting, a page shown only for the newest request, and every numbered folder but
// the shown one deleted as soon as it is superseded.
#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "mail/reader/pst_message_info.h"

namespace app {

// Private window messages of the preview, kept by number.
inline constexpr int kInitPreviewMessage = 32819;      // WM_INIT_PREVIEW
inline constexpr int kPreviewRenderedMessage = 32823;  // WM_PREVIEW_RENDERED

// The outcome of one render, posted back by value.
struct PreviewResult {
  int32_t request = 0;
  bool ok = false;
  std::filesystem::path htmlPath;
  std::filesystem::path folderPath;
};

class PreviewScheduler : public QObject {
  Q_OBJECT
 public:
  // Writes the message's page; runs on the render thread (the archive serialises itself).
  using Renderer = std::function<bool(const harrowin::PstMessageInfo& message,
                                      std::filesystem::path& html, std::filesystem::path& folder)>;
  // Shows a page in the host; false when there is no host to show it.
  using Shower = std::function<bool(const std::filesystem::path& html)>;
  // Deletes a numbered folder.
  using Deleter = std::function<void(const std::filesystem::path& folder)>;

  PreviewScheduler(Renderer render, Shower show, Deleter remove, QObject* parent = nullptr);
  ~PreviewScheduler() override;

  void RequestPreview(const harrowin::PstMessageInfo& message);
  // Makes any result in flight stale, drops the queued request and waits for the render.
  void CancelPreview();
  // Deletes the shown page's folder.
  void DiscardPreviewFolder();

  int32_t requestCounter() const { return counter_; }
  bool running() const { return thread_.joinable(); }
  bool queued() const { return queued_; }
  const std::filesystem::path& shownFolder() const { return shownFolder_; }

  // Tests: start no thread, so the render happens at once on the calling thread.
  void SetThreadsDisabled(bool disabled) { threadsDisabled_ = disabled; }

 signals:
  void rendered(const app::PreviewResult& result);

 private:
  void Start();
  void OnPreviewRendered(const PreviewResult& result);
  void Show(const PreviewResult& result);

  Renderer render_;
  Shower show_;
  Deleter remove_;
  std::thread thread_;
  int32_t counter_ = 0;
  harrowin::PstMessageInfo current_;
  int32_t currentRequest_ = 0;
  harrowin::PstMessageInfo queuedMessage_;
  bool queued_ = false;
  bool threadsDisabled_ = false;
  std::filesystem::path shownFolder_;
};

}  // namespace app
