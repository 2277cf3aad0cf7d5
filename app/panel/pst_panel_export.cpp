// Mail-archive panel: the mailbox export started from the window, its progress and result.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <system_error>

#include "app/core/locale_manager.h"
#include "app/core/panel_texts.h"
#include "app/core/text_format.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_icons.h"
#include "app/main_window/window_messages.h"
#include "app/panel/date_picker.h"
#include "app/panel/panel_text.h"
#include "app/panel/pst_panel.h"
#include "mail/export/mailbox_export.h"
#include "mail/export/output_naming.h"
#include "mail/reader/archive_log.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::string Raw(const char* key) { return PanelRaw(key); }
QString Text(const char* key) { return PanelText(key); }
std::string Format(const char* key, std::initializer_list<FormatArg> args) { return PanelFormat(key, args); }

// Where the engine writes export-report.txt for these options.
fs::path ReportPath(const std::string& destination, const MailboxExportResult& r, const fs::path& archive) {
  // MBOX with the folder layout reports directly in the destination. The other cases use a
  // subfolder named after the archive: for a stem "Box" that stays unchanged, "Box" for flat MBOX
  // and "Box (EML)" for EML.
  if (r.format == 0 && r.flat == 0) return fs::path(destination) / "export-report.txt";
  const std::string suffix = r.format == 1 ? " (EML)" : "";
  return fs::path(destination) /
         (harrowin::SanitizeFileNameComponent(harrowin::PathStem(archive), suffix.size()) + suffix) /
         "export-report.txt";
}

}  // namespace

// Unknown counts (-1) add nothing instead of lowering the sum: checked folders with 5, -1 and 3
// give 8.
int PstPanel::CountCheckedMessages() const {
  int sum = 0;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (items_[i]->checkState(0) == Qt::Checked && KnownCount(i) > 0) sum += KnownCount(i);
  }
  return sum;
}

// The 1 is a signal, not a count. Checked folders with 0 and -1 give 1, so Start goes on; checked
// folders with only 0 give 0.
int PstPanel::CheckedMessagesForStart() const {
  const int known = CountCheckedMessages();
  if (known > 0) return known;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (items_[i]->checkState(0) == Qt::Checked && KnownCount(i) < 0) return 1;
  }
  return 0;
}

// Folders not yet counted are missing from the shown number, so it can grow while the counting
// runs.
void PstPanel::UpdateExportCount() {
  auto* label = qobject_cast<QLabel*>(dialog_->control(ids::kCount));
  if (label == nullptr) return;
  label->setText(QString::fromStdString(Format("PST_EXPORT_COUNT", {FormatArg::Number(CountCheckedMessages())})));
}

// Reads widgets, so it belongs on the GUI thread, before the worker starts. A control that was not
// created leaves the engine's default for its option.
harrowin::MailboxExportOptions PstPanel::GetExportOptions() const {
  harrowin::MailboxExportOptions o;
  if (format_ != nullptr && format_->currentIndex() == 1) o.format = harrowin::MailboxExportFormat::Eml;
  if (layout_ != nullptr) o.flatLayout = layout_->currentIndex() == 1 ? 1 : 0;
  if (conflict_ != nullptr) {
    const int rule = conflict_->currentIndex();
    // Rename is the fallback, also for index -1, which a combo box reports when nothing is
    // selected.
    o.conflictRule = rule == 1   ? harrowin::MailboxConflictRule::Overwrite
                     : rule == 2 ? harrowin::MailboxConflictRule::Append
                                 : harrowin::MailboxConflictRule::Rename;
  }
  if (skipAttach_ != nullptr) o.skipAttachments = skipAttach_->isChecked();
  if (skipEmpty_ != nullptr) o.skipEmptyFolders = skipEmpty_->isChecked();
  if (excludeDeleted_ != nullptr) o.excludeDeletedItems = excludeDeleted_->isChecked();
  // The same local days as the list's filter, as UTC bounds.
  if (from_ != nullptr && to_ != nullptr) {
    const DateBounds dates = BoundsForDays(from_->date(), to_->date(), zone_);
    o.dateFrom = dates.from;
    o.dateTo = dates.to;
  }
  o.writeReport = true;
  o.exportThreads = 0;  // the engine's default: one worker per core, at most 8
  return o;
}

// Returns an empty string when there is no destination; otherwise the path ends in a slash, so
// "/home/a" becomes "/home/a/". archiveFolder is true only when the entry for the archive's own
// folder was chosen.
std::string PstPanel::ResolveDestination(bool& archiveFolder) const {
  archiveFolder = false;
  std::string destination = dialog_->destination()->currentText().toStdString();
  // The comparison is with the text stored under this key, not with the key, so the combo box
  // entry must carry exactly that text.
  if (destination == Raw("OVERWRITE_DIR")) {
    if (archive_.path.empty()) return {};
    destination = archive_.path.parent_path().string();
    archiveFolder = true;
  }
  if (destination.empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(destination, ec);
  // If no absolute path can be formed, the path stays as it was entered.
  if (!ec) destination = absolute.string();
  if (destination.back() != '/') destination += '/';
  return destination;
}

bool PstPanel::StartExport() {
  if (!archive_.isOpen) return false;
  // Ends the loader before the export worker starts using the same archive_.
  StopMessageLoad();
  bool archiveFolder = false;
  const std::string destination = ResolveDestination(archiveFolder);
  std::error_code ec;
  // With an error code, exists() returns false on failure instead of throwing, so a path that
  // cannot be queried is refused like a missing one.
  if (destination.empty() || !fs::exists(destination, ec)) {
    ShowBox(true, Text("WARING"), Text("ERR_NODEST"));
    return false;
  }
  return StartMailboxExport(destination);
}

// True means the worker is running, not that the export worked; that is decided in
// OnMailboxExportDone.
bool PstPanel::StartMailboxExport(const std::string& destination) {
  if (mailboxRunning_) return false;
  harrowin::MailboxExportOptions options = GetExportOptions();
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    // Item i stands for archive_.folders[i], so both lists must keep the same order and length.
    // The engine gets paths, not indexes, and loads no messages here.
    if (items_[i]->checkState(0) == Qt::Checked) options.folderPaths.push_back(archive_.folders[i].path);
  }
  if (options.folderPaths.empty()) {
    ShowBox(true, Text("WARING"), Text("PST_SELECT_FOLDER"));
    return false;
  }
  // The number goes into the progress context and the result, so whatever an earlier run still has
  // queued no longer matches.
  const int job = ++mailboxJob_;
  harrowin::ArchiveLog("fnry_ui_start", destination.c_str());
  harrowin::ArchiveLog("fnry_folders", std::to_string(options.folderPaths.size()).c_str());
  auto progress = BeginExportUi(exportCancel_, mailboxRunning_, job, false);
  options.progress = &PstPanel::PostExportProgress;
  // A raw pointer: the lambda captures progress just to keep the context alive until the engine is
  // done with it.
  options.progressContext = progress.get();
  options.cancel = &exportCancel_;
  MailboxExportResult result;
  result.job = job;
  result.format = static_cast<int>(options.format);
  result.flat = options.flatLayout;
  result.destination = destination;
  try {
    exportThread_ = std::thread([this, options = std::move(options), progress, result]() mutable {
      std::string error;
      result.ok = harrowin::ExportPstToMailbox(archive_, result.destination, options, &result.stats, &error);
      result.cancelled = exportCancel_.load();
      // The sentence is kept only for a real failure; a stopped run carries none.
      if (!result.ok && !result.cancelled) result.error = QString::fromStdString(error);
      mailbox_->Post([this, result] { OnMailboxExportDone(result); });
    });
  } catch (const std::system_error&) {
    // No thread was created, so no result will arrive; the running state set by BeginExportUi is
    // taken back here.
    mailboxRunning_ = false;
    SetStartButton(false);
    EnableSourceControls(true);
    return false;
  }
  return true;
}

// Called by the engine on the worker, so it only posts; the display is touched in the posted
// function.
void PstPanel::PostExportProgress(void* context, int processed, int total) {
  auto* c = static_cast<ExportProgressContext*>(context);
  if (c == nullptr || c->dialog == nullptr) return;
  const auto now = c->clock ? c->clock() : std::chrono::steady_clock::now();
  // Reports less than 100 ms after the last accepted one are dropped, not delayed: of reports at
  // 0, 40, 99 and 100 ms, those at 0 and 100 pass. The first always passes because last is still
  // empty.
  if (c->last && now - *c->last < std::chrono::milliseconds(100)) return;
  c->last = now;
  // The weak pointer yields nothing once the mailbox is gone, and the report is then dropped.
  auto mailbox = c->mailbox.lock();
  if (!mailbox) return;
  MainWindow* dialog = c->dialog;
  const int job = c->job;
  const bool document = c->document;
  // The panel lives as long as its mailbox is open; a late report of an older job drops.
  // The dialog's one progress display serves both exports.
  mailbox->Post([dialog, job, document, processed, total] {
    const PstPanel& panel = dialog->panel();
    // Checked when the post runs, not when it is sent, because the job may end or be replaced in
    // between. Each kind has its own job numbers, so the document flag decides which pair to
    // compare.
    const bool current = document ? panel.documentJob() == job && panel.IsDocumentExportRunning()
                                  : panel.mailboxJob() == job && panel.IsExportRunning();
    if (current) dialog->OnExportProgress(processed, total);
  });
}

// Has to run before the worker is created: clearing the flag later could swallow a stop, and not
// clearing it would cancel the new run with the stop of the last one.
std::shared_ptr<ExportProgressContext> PstPanel::BeginExportUi(std::atomic<bool>& cancel, bool& running,
                                                              int job, bool document) {
  cancel = false;
  running = true;
  SetStartButton(true);
  EnableSourceControls(false);
  auto progress = std::make_shared<ExportProgressContext>();
  // Stored as a weak pointer, so a running export does not prolong the mailbox's life.
  progress->mailbox = mailbox_;
  progress->dialog = dialog_;
  progress->job = job;
  progress->clock = clock_;
  progress->document = document;
  return progress;
}

void PstPanel::EndExportUi(std::thread& worker, bool& running) {
  // The join is needed before the next start, since assigning to a std::thread that is still
  // joinable ends the program.
  if (worker.joinable()) worker.join();
  running = false;
  SetStartButton(false);
  EnableSourceControls(true);
  if (QWidget* bar = dialog_->control(ids::kProgress)) bar->hide();
  if (auto* status = qobject_cast<QLabel*>(dialog_->control(ids::kStatus))) status->clear();
}

// An empty sentence is replaced by the text of ERR_NOFILES; the hint with the log's path is added
// only when there is a path.
void PstPanel::ShowEngineError(const QString& error) {
  QString text = error.isEmpty() ? Text("ERR_NOFILES") : error;
  const fs::path log = harrowin::ArchiveLogPath();
  if (!log.empty()) text += QStringLiteral("\r\n\r\n") + Text("PST_LOG_HINT") + QString::fromStdString(log.string());
  ShowBox(true, Text("WARING"), text);
}

void PstPanel::OnMailboxExportDone(MailboxExportResult result) {
  // A result queued before StopMailboxExport raised the number ends here, without touching the
  // controls again.
  if (result.job != mailboxJob_) return;
  EndExportUi(exportThread_, mailboxRunning_);
  // Sent for stopped and failed runs too, and before a message box appears.
  emit exportFinished();
  if (result.cancelled) return;
  if (!result.ok) {
    ShowEngineError(result.error);
    return;
  }
  // A successful run may still have written no message; that gets its own text instead of a
  // summary with zeros.
  if (result.stats.messages <= 0) {
    ShowBox(false, Text("APP_NAME"), Text("FNRY_NOTHING"));
    return;
  }
  harrowin::ArchiveLog("fnry_ui_done", result.destination.c_str());
  const std::string messages = FormatGroupedNumber(result.stats.messages);
  const std::string folders = FormatGroupedNumber(result.stats.folders);
  std::string text = Format("FNRY_EXPORT_DONE", {FormatArg::Text(messages), FormatArg::Text(folders),
                                                 FormatArg::Text(result.destination)});
  // EML is tested first, so a flat EML export shows the EML hint, not the flat one.
  text += Raw(result.format == 1 ? "FNRY_IMPORT_HINT_EML" : result.flat ? "FNRY_IMPORT_HINT_FLAT" : "FNRY_IMPORT_HINT");
  const harrowin::MailboxExportStats& s = result.stats;
  // Success does not rule out losses: a run with ok set and 2 failed messages gets the summary
  // plus this paragraph, which names the report file.
  if (s.failed > 0 || s.failedFolders > 0 || s.incomplete > 0) {
    const std::string report = ReportPath(result.destination, result, archive_.path).string();
    text += Format("FNRY_EXPORT_PROBLEMS",
                   {FormatArg::Text(FormatGroupedNumber(s.failed)), FormatArg::Text(FormatGroupedNumber(s.failedFolders)),
                    FormatArg::Text(FormatGroupedNumber(s.incomplete)), FormatArg::Text(report)});
  }
  ShowBox(false, Text("APP_NAME"), QString::fromStdString(text));
}

// Only raises the flags and returns at once; the running state stays on until the worker's result
// arrives.
void PstPanel::CancelExport() {
  if (mailboxRunning_) exportCancel_.exchange(true);
  if (documentRunning_) documentCancel_.exchange(true);
}

// Unlike CancelExport, this waits for the worker and resets the state itself, because the queued
// result will be dropped. exportFinished is not emitted.
void PstPanel::StopMailboxExport() {
  if (!exportThread_.joinable()) return;
  exportCancel_.exchange(true);
  exportThread_.join();
  ++mailboxJob_;  // its result, still queued, is now stale
  mailboxRunning_ = false;
  SetStartButton(false);
  EnableSourceControls(true);
}

void PstPanel::SetStartButton(bool running) {
  auto* start = qobject_cast<QPushButton*>(dialog_->control(ids::kStart));
  if (start == nullptr) return;
  start->setText(Text(running ? "IDC_STOP" : "IDC_START"));
  start->setIcon(running ? QIcon() : ButtonIcon(147));
}

// Disabling remembers the option group's state and enabling restores it: a group that was already
// disabled before the export stays disabled afterwards. The other two controls are simply switched
// on again.
void PstPanel::EnableSourceControls(bool enable) {
  QWidget* options = dialog_->control(ids::kOptions);
  if (!enable && options != nullptr) optionsWasEnabled_ = options->isEnabled();
  for (int id : {ids::kOpenFile, ids::kDestination}) {
    if (QWidget* w = dialog_->control(id)) w->setEnabled(enable);
  }
  if (options != nullptr) options->setEnabled(enable && optionsWasEnabled_);
}

}  // namespace app
