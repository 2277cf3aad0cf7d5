// Mail-archive panel: the document export (PDF, HTML, text) of the checked folders' messages,
// its progress and result. The window does not start it; the engine's other callers and the
// tests do.
#include <QApplication>
#include <QTreeWidget>

#include <system_error>

#include "app/core/app_settings.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_messages.h"
#include "app/panel/panel_text.h"
#include "app/panel/pst_panel.h"
#include "mail/export/documents/export_thread_state.h"
#include "mail/reader/archive_log.h"
#include "support/diagnostic_log.h"

namespace app {
namespace {

// The engine used when no other was set. The library call returns only success, so the sentence
// and the count are fetched right after the run to fill the two out-parameters of DocumentEngine.
bool RunDocumentEngine(harrowin::PstArchive& archive, const std::string& destination,
                       const harrowin::DocumentExportOptions& options, std::string& error, int& count) {
  const bool ok = harrowin::ExportPstToDocuments(archive, destination, options);
  error = harrowin::GetLastExportError();
  count = harrowin::GetLastExportCount();
  return ok;
}

}  // namespace

// A stored value other than 1 or 2, so 0 but also 9 or -1, gives Pdf.
harrowin::DocumentFormat PstPanel::GetDocumentFormat() const {
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  switch (Settings().pst_format) {
    case 1: return harrowin::DocumentFormat::Html;
    case 2: return harrowin::DocumentFormat::Txt;
    default: return harrowin::DocumentFormat::Pdf;
  }
}

// Only fully checked items count; a partially checked one is skipped. The indexes come out in
// folder order, and the loading happens on the calling thread, hence the wait cursor.
std::vector<int32_t> PstPanel::CollectCheckedMessageIndices() {
  std::vector<int32_t> indexes;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (items_[i]->checkState(0) != Qt::Checked) continue;
    // The load's outcome is not looked at: a folder adds whatever indexes the archive holds for it
    // afterwards, possibly none.
    std::string ignored;
    (void)archive_.LoadAllMessages(i, ignored);
    for (int index : archive_.GetFolderMessageIndices(i)) indexes.push_back(index);
  }
  // Qt stacks override cursors, so each set needs its restore; an early return from the loop would
  // leave the wait cursor on.
  QApplication::restoreOverrideCursor();
  return indexes;
}

// True means only that the worker started; the outcome arrives later in OnDocumentExportDone.
bool PstPanel::StartDocumentExport(const std::string& destination, bool flat) {
  if (documentRunning_ || !archive_.isOpen) return false;
  // The loader has to end first, because the collection below loads messages into the same
  // archive_.
  StopMessageLoad();
  // Shared because the options carry only a raw pointer to this vector; the worker's captured copy
  // keeps it alive while the engine runs.
  auto indexes = std::make_shared<std::vector<int32_t>>(CollectCheckedMessageIndices());
  if (indexes->empty()) {
    ShowBox(true, PanelText("WARING"), PanelText("PST_SELECT_FOLDER"));
    return false;
  }
  harrowin::DocumentExportOptions options;
  options.format = GetDocumentFormat();
  {
    std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
    const int mode = Settings().mail_attach_mode;
    // The range is checked before the cast: 0 to 2 pass unchanged, while 3 or -1 becomes 0.
    options.attachmentMode = static_cast<harrowin::DocumentAttachmentMode>(mode >= 0 && mode < 3 ? mode : 0);
    options.merge = Settings().pst_merge_single != 0;
  }
  options.flatOutput = flat;
  const int job = ++documentJob_;
  harrowin::ArchiveLog("ui_start", destination.c_str());
  harrowin::ArchiveLog("ui_count", std::to_string(indexes->size()).c_str());
  harrowin::ArchiveLog("ui_flat", flat ? "1" : "0");
  support::LogF("pst.export.start", "messages=%d format=%d merge=%d folders_mode=%d flat=%d",
                static_cast<int>(indexes->size()), static_cast<int>(options.format), options.merge ? 1 : 0, 1,
                flat ? 1 : 0);
  auto progress = BeginExportUi(documentCancel_, documentRunning_, job, true);
  options.progress = &PstPanel::PostDocumentExportProgress;
  options.progressContext = progress.get();
  options.cancel = &documentCancel_;
  DocumentExportResult result;
  result.job = job;
  // Narrower than options.merge: with HTML and merging switched on, the engine still gets the
  // flag, but the closing message is not the merge one.
  result.merge = options.merge && options.format == harrowin::DocumentFormat::Pdf;
  result.flat = flat;
  result.destination = destination;
  DocumentEngine engine = documentEngine_ ? documentEngine_ : DocumentEngine(&RunDocumentEngine);
  try {
    documentThread_ = std::thread([this, options, indexes, progress, result, engine]() mutable {
      options.messageIndexes = indexes.get();
      std::string error;
      result.ok = engine(archive_, result.destination, options, error, result.messages);
      // Read after the engine returns, so a stop that comes too late can leave ok and cancelled
      // both true; the result is then handled as cancelled.
      result.cancelled = documentCancel_.load();
      if (!result.ok && !result.cancelled) result.error = QString::fromStdString(error);
      mailbox_->Post([this, result] { OnDocumentExportDone(result); });
    });
  } catch (const std::system_error&) {
    // BeginExportUi has already switched to running, and without a worker no result will come to
    // switch back, so it is undone here.
    documentRunning_ = false;
    SetStartButton(false);
    EnableSourceControls(true);
    return false;
  }
  return true;
}

void PstPanel::PostDocumentExportProgress(void* context, int processed, int total) {
  // WM_DOC_EXPORT_PROGRESS: the context marks the document export's reports.
  static_assert(WM_DOC_EXPORT_PROGRESS == 32847);
  PostExportProgress(context, processed, total);
}

void PstPanel::OnDocumentExportDone(DocumentExportResult result) {
  if (result.job != documentJob_) return;
  // This joins the worker, whose last act was posting this result, so the wait is short.
  EndExportUi(documentThread_, documentRunning_);
  support::LogF("pst.export.done", "ok=%d messages=%d cancelled=%d", result.ok ? 1 : 0, result.messages,
                result.cancelled ? 1 : 0);
  emit documentExportFinished();
  if (result.cancelled) return;
  if (!result.ok) {
    ShowEngineError(result.error);
    return;
  }
  harrowin::ArchiveLog("ui_done", result.destination.c_str());
  const char* key = result.merge ? "PST_MERGE_DONE" : result.flat ? "PST_EXPORT_DONE_FLAT" : "PST_EXPORT_DONE";
  ShowBox(false, PanelText("APP_NAME"),
          QString::fromStdString(
              PanelFormat(key, {FormatArg::Number(result.messages), FormatArg::Text(result.destination)})));
}

// Blocks until the engine returns. A worker that has finished but whose result is still queued is
// joinable too, so that case is also handled here. documentExportFinished is not emitted on this
// path.
void PstPanel::StopDocumentExport() {
  if (!documentThread_.joinable()) return;
  documentCancel_.exchange(true);
  documentThread_.join();
  ++documentJob_;  // its result, still queued, is now stale
  documentRunning_ = false;
  SetStartButton(false);
  EnableSourceControls(true);
}

}  // namespace app
