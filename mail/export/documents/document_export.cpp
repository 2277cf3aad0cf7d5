// The document export: per-message and merged roads over the preview page, the renderer and
// the PDF attachment pass.
#include "mail/export/documents/document_export.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "mail/export/documents/export_thread_state.h"
#include "mail/export/mime/reader_hooks.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/preview_attachments.h"
#include "mail/reader/pst_archive.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/file_utils.h"
#include "mail/render/html_to_text.h"
#include "mail/render/pdf/pdf_attachment_pass.h"
#include "mail/render/render_log.h"
#include "mail/render/wkhtmltopdf_runner.h"
#include "mail/render/work_folder.h"
#include "platform/file_read.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

// Turns chosen archive messages into PDF, HTML or text documents, one per message or one merged
// PDF. ExportPstFileToDocuments opens an archive and picks the messages; ExportPstToDocuments
// checks the options and starts a DocumentRun. Each message is first rendered to a preview page,
// which is then copied, turned into text or given to wkhtmltopdf. With attachments on, rendering
// also stages files and link rows; a second pass over the raw PDF uses those rows, and files are
// published to the folder after the document is written. If that pass fails, the pages are
// rendered again without attachments.
constexpr int kPageSeconds = 120;
constexpr int kCombinedSeconds = 300;
constexpr const char* kLogTag = "harrowin";

// Without a cancel flag the run cannot be cancelled.
bool Cancelled(const DocumentExportOptions& o) { return o.cancel != nullptr && o.cancel->load(); }

void Progress(const DocumentExportOptions& o, int done, int total) {
  if (o.progress != nullptr) o.progress(o.progressContext, done, total);
}

// Uses the steady clock, so a change of system time cannot distort a duration. The value has
// meaning only as a difference.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

const char* Extension(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::Html: return ".html";
    case DocumentFormat::Txt: return ".txt";
    default: return ".pdf";
  }
}

// Folds A to Z alone; bytes of multi-byte UTF-8 characters pass unchanged, and so offsets stay
// valid.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The needle must already be lower case, because only the text is folded. A start beyond the end
// gives npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && LowerAscii(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The variable counts by being set, whatever its value. Callers test it after the real pass, so
// the fallback also has a finished output to remove.
bool FailAttachPassForTesting() { return std::getenv("MORRICK_FAIL_ATTACH_PASS") != nullptr; }

void LogAttachmentPass(int32_t mode, const morrick::AttachmentLinkTable& links,
                       const morrick::AttachPassStats& s, bool ok, uint64_t ms) {
  char text[512];
  std::snprintf(text, sizeof(text),
                "mode=%d attachments=%u own=%u unmatched=%u removed=%u foreign=%u folder=%u "
                "embedded=%u embedded_files=%u unlinked=%u downgraded=%u %s in %llu ms",
                mode, static_cast<unsigned>(links.staged.size()), s.own, s.unmatched, s.removed,
                s.foreign, s.folder, s.embedded, s.embedded_files, s.unlinked, s.downgraded,
                ok ? "ok" : "FAILED", static_cast<unsigned long long>(ms));
  morrick::LogPrintf("harrowin: attachments pass: %s", text);
  ArchiveLog("attachments_pass", text);
}

// The archive reads attached messages (for staging) through the MIME builder's hooks; an
// owner that gave the archive its own keeps them.
class HooksScope {
 public:
  // The old hooks are copied before the test, and the MIME hooks go in only when both of these are
  // unset.
  explicit HooksScope(PstArchive& archive) : archive_(archive), saved_(archive.hooks) {
    if (!archive.hooks.buildEmbeddedMessage && !archive.hooks.markRecoveredMessage) {
      archive.hooks = MimeArchiveHooks();
    }
  }
  // Runs on every way out of the export, so the caller's archive gets back the hooks it came with.
  ~HooksScope() { archive_.hooks = saved_; }
  HooksScope(const HooksScope&) = delete;
  HooksScope& operator=(const HooksScope&) = delete;

 private:
  PstArchive& archive_;
  ArchiveHooks saved_;
};

// The folder belongs to whoever called Render and must be deleted by them, after a failed render
// too, since it may have been set by then.
struct RenderedPage {
  fs::path page;
  fs::path folder;
};

// State of one export run. It keeps references to the archive and the options, so both must
// outlive it, and messageIndexes must not be null, because total() and the loops dereference it.
class DocumentRun {
 public:
  DocumentRun(PstArchive& archive, const fs::path& destination, const DocumentExportOptions& o,
              fs::path renderer)
      : archive_(archive), destination_(destination), o_(o), renderer_(std::move(renderer)) {}

  bool PerMessage();
  bool Merged();

 private:
  // Text output has no place for attachments, so it never gets a staging folder.
  bool useJobFolders() const {
    return o_.attachmentMode != DocumentAttachmentMode::None &&
           (o_.format == DocumentFormat::Pdf || o_.format == DocumentFormat::Html);
  }
  int32_t mode() const { return static_cast<int32_t>(o_.attachmentMode); }
  int total() const { return static_cast<int>(o_.messageIndexes->size()); }
  bool ValidMessage(int index) const {
    return index >= 0 && index < static_cast<int>(archive_.messages.size());
  }
  // Guarantees a non-empty error on failure, which callers pass on as the reason for the run.
  bool Render(int index, const PreviewAttachmentArgs& args, RenderedPage& out, std::string& error) {
    if (archive_.RenderPreviewWithAttachments(index, args, out.page, out.folder, error)) return true;
    if (error.empty()) error = "Preview HTML failed.";
    ArchiveLog("preview_fail", error.c_str());
    return false;
  }
  bool ExportOne(int index, int& exported, std::string& runError);
  bool BuildCombinedHtml(bool withAttachments, bool reportProgress, std::string& html);

  PstArchive& archive_;
  fs::path destination_;
  const DocumentExportOptions& o_;
  fs::path renderer_;
  DocumentNameSet names_;
  bool cancelled_ = false;
  // Merged road.
  morrick::AttachmentLinkTable links_;
  morrick::AttachmentFiles files_;
  bool attachmentsOn_ = false;
  // For the merged document, tried_ counts valid indexes, appended_ the pages that went in and
  // processed_ the messages finished either way. Two good pages and one unreadable one give 3, 2
  // and 3.
  int processed_ = 0;
  int appended_ = 0;
  int tried_ = 0;
  std::string lastError_;
};

// False means the message has no valid folder row. Render and write failures return true and leave
// their text in runError, so success shows in `exported` rather than in the result.
bool DocumentRun::ExportOne(int index, int& exported, std::string& runError) {
  const PstMessageInfo& message = archive_.messages[static_cast<size_t>(index)];
  if (message.folderRow < 0 || message.folderRow >= static_cast<int>(archive_.folders.size())) {
    return false;
  }
  const fs::path output = MessageDocumentPath(message, archive_.folders[message.folderRow],
                                              destination_, o_.format, names_, o_.flatOutput);
  morrick::AttachmentLinkTable links;
  morrick::AttachmentFiles files;
  // An empty path means attachments are off or the folder could not be made; the document is then
  // written without them.
  const fs::path job = useJobFolders() ? MakePstJobDir() : fs::path();
  // Deletes the staged files and the raw PDF on each return below. It is declared after `job`, so
  // the path it refers to still exists when it runs.
  struct JobCleanup {
    const fs::path& job;
    ~JobCleanup() {
      if (!job.empty()) morrick::DeleteTree(job);
    }
  } cleanup{job};
  PreviewAttachmentArgs args;
  bool withAttachments = false;
  if (!job.empty()) {
    if (o_.format == DocumentFormat::Pdf) links.jobToken = morrick::RandomHexToken();
    // PDF links are recognised by the token, so a PDF without one goes on without attachments.
    // HTML needs no token.
    if (o_.format == DocumentFormat::Html || !links.jobToken.empty()) {
      files.stagingRoot = job / "att";
      // HTML sends all attachments to the folder, whichever mode was chosen.
      files.allToFolder =
          o_.attachmentMode == DocumentAttachmentMode::Folder || o_.format == DocumentFormat::Html;
      files.perMessageFolders = false;
      files.folder.outputPath = output;
      files.dropStagedNumber = morrick::DropStagedFromEnv();
      // The arguments point at the local tables, which must therefore live through both renders.
      // There is a single message here, so its number is 0.
      args = PreviewAttachmentArgs{&files, &links, o_.format == DocumentFormat::Html, 0};
      withAttachments = true;
    }
  }
  auto finish = [&]() {
    morrick::LogAttachmentFilesSummary(files, mode(), static_cast<int32_t>(o_.format), kLogTag);
  };
  RenderedPage page;
  std::string error;
  if (!Render(index, args, page, error)) {
    runError = error;
    morrick::DeleteTree(page.folder);
    finish();
    return true;
  }
  // When staged files no longer hold up, the page made from them is out of date and is rendered
  // again. The old folder is deleted first, while its path is still known, and the rows are
  // cleared so that they are not listed twice.
  if (withAttachments && files.Revalidate() > 0) {
    morrick::DeleteTree(page.folder);
    links.staged.clear();
    if (!Render(index, args, page, error)) {
      runError = error;
      morrick::DeleteTree(page.folder);
      finish();
      return true;
    }
  }
  ArchiveLog("write", output.c_str());
  bool written = false;
  // The extra pass runs only when an attachment is still kept; otherwise the page goes straight to
  // the output further down.
  if (o_.format == DocumentFormat::Pdf && withAttachments && morrick::HasKeptAttachment(links)) {
    const fs::path raw = job / "raw.pdf";
    morrick::ProcessResult result;
    if (!morrick::RenderHtmlFileToPdf(renderer_, page.page, raw, kPageSeconds, &result, &error)) {
      morrick::DeleteTree(page.folder);
      runError = error;
      ArchiveLog("write_fail", error.c_str());
      finish();
      return true;
    }
    morrick::AttachPassStats stats;
    stats.Reset();
    const uint64_t start = NowMs();
    const bool passOk =
        morrick::PostProcessPdfAttachments(raw, output, links, mode(), stats, error) &&
        !FailAttachPassForTesting();
    LogAttachmentPass(mode(), links, stats, passOk, NowMs() - start);
    if (passOk) {
      // Publishing waits for the pass to succeed, so a failed one leaves no attachment files
      // beside a document that does not link to them.
      files.PublishToFolder();
      written = true;
    } else {
      // The document is still made, without its attachments.
      morrick::DeleteTree(page.folder);
      morrick::RemoveFile(output);
      // Empty arguments give a page without attachment links. As `written` stays false, the common
      // write step below makes the document from it.
      if (!Render(index, PreviewAttachmentArgs{}, page, error)) {
        runError = error;
        morrick::DeleteTree(page.folder);
        finish();
        return true;
      }
    }
  }
  if (!written) {
    if (!WriteMessageDocument(page.page, output, o_.format, renderer_, error)) {
      morrick::DeleteTree(page.folder);
      runError = error;
      ArchiveLog("write_fail", error.c_str());
      finish();
      return true;
    }
    // A PDF that gets here has no attachments to publish, so this concerns HTML alone.
    if (o_.format == DocumentFormat::Html && withAttachments) files.PublishToFolder();
  }
  morrick::DeleteTree(page.folder);
  exported += 1;
  Progress(o_, exported, total());
  ArchiveLog("ok", output.c_str());
  std::error_code ec;
  const auto bytes = fs::file_size(output, ec);
  if (!ec) ArchiveLog("bytes", std::to_string(bytes).c_str());
  finish();
  return true;
}

// One failed message does not stop the others. The cancel flag is read between messages, so a
// document already begun is finished first.
bool DocumentRun::PerMessage() {
  int tried = 0;
  int exported = 0;
  std::string runError;
  for (int index : *o_.messageIndexes) {
    if (Cancelled(o_)) {
      cancelled_ = true;
      break;
    }
    if (!ValidMessage(index)) continue;
    tried += 1;
    Progress(o_, exported, total());
    ExportOne(index, exported, runError);
  }
  Progress(o_, exported, total());
  // Set before the cancel check, so a cancelled run still tells how many documents it left on
  // disk.
  SetLastExportCount(exported);
  const std::string counts = "ok=" + std::to_string(exported) + " tried=" + std::to_string(tried);
  if (cancelled_) {
    ArchiveLog("convert_cancel", counts.c_str());
    SetLastExportError("cancelled");
    return false;
  }
  ArchiveLog("convert_done", counts.c_str());
  if (exported > 0) return true;
  // The last message error is reported only when nothing was exported. If every index is out of
  // range, `tried` stays 0 and the text is "No messages to export."
  SetLastExportError(!runError.empty() ? runError
                                       : (tried > 0 ? "No messages exported." : "No messages to export."));
  return false;
}

// Can run up to three times in one export: first, after staged files were dropped, and once more
// without attachments. Each run therefore starts its counters and link rows afresh, while files_
// is kept. Returns whether any page went in.
bool DocumentRun::BuildCombinedHtml(bool withAttachments, bool reportProgress, std::string& html) {
  processed_ = 0;
  appended_ = 0;
  tried_ = 0;
  links_.staged.clear();
  html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
  std::vector<fs::path> pageFolders;
  for (int index : *o_.messageIndexes) {
    if (Cancelled(o_)) {
      cancelled_ = true;
      break;
    }
    if (!ValidMessage(index)) continue;
    // Numbers count valid indexes: with 999 out of range, {5, 999, 7} gives 0 and 1. A rebuild
    // follows the same list and so gives each message the same number, which files_.rows relies
    // on.
    const int number = tried_;
    tried_ += 1;
    PreviewAttachmentArgs args;
    if (withAttachments) args = PreviewAttachmentArgs{&files_, &links_, false, number};
    RenderedPage page;
    std::string error;
    std::string bytes;
    const bool rendered = Render(index, args, page, error);
    // Noted even when rendering failed, so the folder is still removed at the end.
    if (!page.folder.empty()) pageFolders.push_back(page.folder);
    if (rendered && platform::ReadWholeFile(page.page, morrick::kMaxPageFileBytes, bytes) ==
                        platform::FileReadStatus::kOk) {
      // The break goes before each page but the first, so three pages get two breaks. It depends
      // on appended_, so a failed first message leaves no blank page in front.
      if (appended_ > 0) html += "<div style=\"page-break-after:always;\"></div>";
      html += "<div class=\"email-page\">";
      html += PageBodyContent(bytes);
      html += "</div>";
      appended_ += 1;
    } else {
      if (rendered) {
        error = "Cannot read preview HTML.";
        ArchiveLog("preview_fail", error.c_str());
      }
      if (withAttachments) {
        // A message that is not in the document must not leave attachments behind, so its link
        // rows go here and its staged files below.
        std::erase_if(links_.staged, [number](const morrick::StagedAttachment& row) {
          return row.messageNumber == number;
        });
        // A message that failed before staging anything may have no entry in the table.
        if (number < static_cast<int>(files_.rows.size())) {
          for (morrick::AttachmentFileRow& row : files_.rows[static_cast<size_t>(number)]) {
            if (row.state == morrick::AttachmentFileState::Dropped) continue;
            row.used = true;
            morrick::DropAttachmentRow(row.stagedPath, row);
          }
        }
      }
      lastError_ = error;
    }
    // Failed messages count too, so progress keeps moving past them.
    processed_ += 1;
    if (reportProgress) Progress(o_, processed_, total());
  }
  html += "</body></html>";
  for (const fs::path& folder : pageFolders) morrick::DeleteTree(folder);
  return appended_ > 0;
}

// Builds one HTML page from all messages and renders it in a single run. A message that cannot be
// read is left out, but a renderer failure ends the whole export.
bool DocumentRun::Merged() {
  const fs::path output = destination_ / kCombinedPdfName;
  const fs::path job = useJobFolders() ? MakePstJobDir() : fs::path();
  if (!job.empty()) {
    links_.jobToken = morrick::RandomHexToken();
    // Without a token attachmentsOn_ stays false, and the merged document is made without
    // attachments.
    if (!links_.jobToken.empty()) {
      files_.stagingRoot = job / "att";
      files_.allToFolder = o_.attachmentMode == DocumentAttachmentMode::Folder;
      // Many messages share this one output, so their attachments are kept in a folder per
      // message.
      files_.perMessageFolders = true;
      files_.folder.outputPath = output;
      files_.dropStagedNumber = morrick::DropStagedFromEnv();
      attachmentsOn_ = true;
    }
  }
  // The merge folder is this run's own: runs on other threads never share it.
  const fs::path merge = MakePstJobDir();
  // Logs the attachment summary and then deletes both folders on each return below, cancelled and
  // failed runs included.
  struct Cleanup {
    DocumentRun& run;
    const fs::path& job;
    const fs::path& merge;
    ~Cleanup() {
      morrick::LogAttachmentFilesSummary(run.files_, run.mode(), static_cast<int32_t>(run.o_.format),
                                         kLogTag);
      if (!job.empty()) morrick::DeleteTree(job);
      if (!merge.empty()) morrick::DeleteTree(merge);
    }
  } cleanup{*this, job, merge};
  // Reads the counters when called, so after a rebuild it reports the latest figures.
  auto counts = [&]() {
    return "ok=" + std::to_string(appended_) + " tried=" + std::to_string(tried_) + " merged=1";
  };
  auto cancelledOut = [&]() {
    ArchiveLog("convert_cancel", counts().c_str());
    SetLastExportError("cancelled");
    return false;
  };

  std::string html;
  bool appended = BuildCombinedHtml(attachmentsOn_, true, html);
  if (appended && attachmentsOn_ && files_.Revalidate() > 0) {
    // The rebuild reports no progress, otherwise the caller would see the count fall back to 1.
    appended = BuildCombinedHtml(true, false, html);
  }
  // Tested before the empty case, so a run cancelled at its first message is reported as cancelled
  // and not as having no messages.
  if (cancelled_) return cancelledOut();
  if (!appended) {
    ArchiveLog("convert_done", ("ok=0 tried=" + std::to_string(tried_) + " merged=1").c_str());
    SetLastExportError(tried_ > 0 ? "No messages exported." : "No messages to export.");
    return false;
  }
  if (merge.empty()) {
    SetLastExportError("Cannot write combined HTML.");
    return false;
  }
  const fs::path combined = merge / "combined.html";
  if (!morrick::WriteFileBytes(combined, html)) {
    SetLastExportError("Cannot write combined HTML.");
    return false;
  }
  ArchiveLog("write_merged", output.c_str());
  std::string error;
  morrick::ProcessResult result;
  bool done = false;
  // The raw PDF goes to the merge folder, and the pass writes the final file from it.
  if (attachmentsOn_ && morrick::HasKeptAttachment(links_)) {
    const fs::path raw = merge / "raw.pdf";
    if (!morrick::RenderHtmlFileToPdf(renderer_, combined, raw, kCombinedSeconds, &result, &error)) {
      SetLastExportError(error);
      return false;
    }
    morrick::AttachPassStats stats;
    stats.Reset();
    const uint64_t start = NowMs();
    const bool passOk =
        morrick::PostProcessPdfAttachments(raw, output, links_, mode(), stats, error) &&
        !FailAttachPassForTesting();
    LogAttachmentPass(mode(), links_, stats, passOk, NowMs() - start);
    if (passOk) {
      files_.PublishToFolder();
      done = true;
    } else {
      morrick::RemoveFile(output);
      // Replaces the page text with one free of attachment links and recounts the messages, so the
      // final count describes this version. Cancelling is possible here as well.
      BuildCombinedHtml(false, false, html);
      if (cancelled_) return cancelledOut();
      if (!morrick::WriteFileBytes(combined, html)) {
        SetLastExportError("Cannot write combined HTML.");
        return false;
      }
    }
  }
  // Reached with `done` false when there was nothing to attach or when the pass failed; in both
  // cases combined.html has no attachment pass to go through.
  if (!done && !morrick::RenderHtmlFileToPdf(renderer_, combined, output, kCombinedSeconds, &result,
                                             &error)) {
    SetLastExportError(error);
    return false;
  }
  // Invalid indexes are never counted as processed, so this closes the gap: with 10 indexes and 2
  // invalid ones, progress stood at 8.
  Progress(o_, total(), total());
  // Only messages that made it into the document count.
  SetLastExportCount(appended_);
  ArchiveLog("convert_done", counts().c_str());
  return true;
}

}  // namespace

fs::path GetArchiveLogPathW() { return ArchiveLogPath(); }

// Matches a folder and everything below it, ignoring ASCII case and the kind of slash. "Inbox"
// accepts "inbox\2023", where a separator follows the fifth character, but not "Inbox2". An empty
// filter matches nothing.
bool FolderMatchesFilter(std::string_view path, const std::vector<std::string>& filter) {
  auto slash = [](char c) { return c == '\\' ? '/' : LowerAscii(c); };
  for (const std::string& entry : filter) {
    // Skipping longer entries keeps the comparison, and the look at the character after the match,
    // inside the path.
    if (entry.size() > path.size()) continue;
    bool same = true;
    for (size_t i = 0; i < entry.size() && same; ++i) same = slash(entry[i]) == slash(path[i]);
    if (!same) continue;
    if (entry.size() == path.size() || slash(path[entry.size()]) == '/') return true;
  }
  return false;
}

// The result is a view into `page`, which must outlive it. Without a body tag the whole page is
// returned, and without a closing tag the rest. In `<body class="x">Hi</body>` the bracket is at
// 15 and the closing tag at 18, so the length is 18 - 15 - 1 = 2.
std::string_view PageBodyContent(std::string_view page) {
  const size_t body = FindNoCase(page, "<body");
  if (body == std::string_view::npos) return page;
  const size_t open = page.find('>', body);
  if (open == std::string_view::npos) return page;
  const size_t close = FindNoCase(page, "</body>", open + 1);
  return page.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                               : close - open - 1);
}

fs::path MessageDocumentPath(const PstMessageInfo& message, const PstFolderInfo& folder,
                             const fs::path& destination, DocumentFormat format,
                             DocumentNameSet& names, bool flatOutput) {
  fs::path directory = destination;
  if (!flatOutput && !folder.path.empty()) {
    const fs::path relative = SanitizeFolderPath(folder.path);
    if (!relative.empty()) directory /= relative;
  }
  // A failure is just logged here; the later write to this path then reports the error.
  if (!morrick::EnsureDirectory(directory)) ArchiveLog("mkdir_fail", directory.c_str());
  const char* extension = Extension(format);
  const std::string base =
      names.MakeUnique(SanitizeNameComponent(message.subject, std::char_traits<char>::length(extension)));
  return directory / (base + extension);
}

// Only the PDF branch needs the renderer, so HTML and text can be written with an empty path.
bool WriteMessageDocument(const fs::path& page, const fs::path& output, DocumentFormat format,
                          const fs::path& renderer, std::string& error) {
  error.clear();
  switch (format) {
    case DocumentFormat::Html:
      if (morrick::CopyFileOverwrite(page, output)) return true;
      error = "Could not write the document to the destination folder.";
      return false;
    case DocumentFormat::Txt:
      return morrick::HtmlFileToText(page, output, error);
    default: {
      if (renderer.empty()) {
        error = "wkhtmltopdf path not configured.";
        return false;
      }
      morrick::ProcessResult result;
      return morrick::RenderHtmlFileToPdf(renderer, page, output, kPageSeconds, &result, &error);
    }
  }
}

// Returns an empty path on failure, which callers must test; they also delete the folder. The
// counter is shared by the process and atomic, so two threads never get the same number. The first
// folder is job_pst_1.
fs::path MakePstJobDir() {
  static std::atomic<int> counter{0};
  const fs::path work = morrick::GetProcessWorkDir();
  if (work.empty()) return {};
  const fs::path job = work / ("job_pst_" + std::to_string(counter.fetch_add(1) + 1));
  return morrick::EnsureDirectory(job) ? job : fs::path();
}

// Expects the messages to be loaded already, since messageIndexes refers to positions in
// archive.messages.
bool ExportPstToDocuments(PstArchive& archive, const fs::path& destination,
                          const DocumentExportOptions& options) {
  if (!BeginExport(archive.isOpen, destination)) return false;
  if (options.messageIndexes == nullptr || options.messageIndexes->empty()) {
    SetLastExportError("No messages to export.");
    return false;
  }
  const fs::path renderer =
      !options.wkhtmltopdfPath.empty() ? options.wkhtmltopdfPath : morrick::FindWkhtmltopdf();
  if (options.format == DocumentFormat::Pdf && renderer.empty()) {
    SetLastExportError("wkhtmltopdf path not configured.");
    return false;
  }
  if (!morrick::EnsureDirectory(destination)) ArchiveLog("mkdir_fail", destination.c_str());
  ArchiveLog("convert_start", destination.c_str());
  ArchiveLog("messages", std::to_string(options.messageIndexes->size()).c_str());
  ArchiveLog("flat_output", options.flatOutput ? "1" : "0");
  ArchiveLog("wkhtml", renderer.empty() ? "(wkhtml not found)" : renderer.c_str());
  if (options.attachmentMode != DocumentAttachmentMode::None &&
      (options.format == DocumentFormat::Pdf || options.format == DocumentFormat::Html)) {
    morrick::CleanStaleWorkDirsOnce();
  }
  // Must stay alive until the run has returned, because the preview reads attached messages
  // through these hooks.
  HooksScope hooks(archive);
  DocumentRun run(archive, destination, options, renderer);
  // Merging exists for PDF alone; with another format the flag has no effect and each message gets
  // its own file.
  if (options.merge && options.format == DocumentFormat::Pdf) return run.Merged();
  return run.PerMessage();
}

bool ExportPstFileToDocuments(const fs::path& archivePath, const fs::path& destination,
                              const DocumentExportOptions& options) {
  ClearLastExport();
  if (archivePath.empty()) {
    SetLastExportError("PST path is empty.");
    return false;
  }
  if (destination.empty()) {
    SetLastExportError("Output directory is empty.");
    return false;
  }
  PstArchive archive;
  archive.embeddedAsEml = true;
  archive.hooks = MimeArchiveHooks();
  std::string error;
  if (!archive.Open(archivePath, error, false)) {
    SetLastExportError(error.empty() ? "Cannot open PST." : error);
    return false;
  }
  // Indexes run over the messages of all folders, so every folder is loaded before any are chosen.
  // A folder that fails to load does not stop the rest.
  for (int row = 0; row < static_cast<int>(archive.folders.size()); ++row) {
    std::string ignored;
    (void)archive.LoadAllMessages(row, ignored);
  }
  // Explicit indexes take precedence, and the folder filter is then not looked at.
  if (options.messageIndexes != nullptr && !options.messageIndexes->empty()) {
    return ExportPstToDocuments(archive, destination, options);
  }
  std::vector<int32_t> indexes;
  for (int i = 0; i < static_cast<int>(archive.messages.size()); ++i) {
    const int folder = archive.messages[static_cast<size_t>(i)].folderRow;
    if (folder < 0 || folder >= static_cast<int>(archive.folders.size())) continue;
    // No filter takes every folder, while an empty one matches none and ends in "No messages in
    // selected folders."
    if (options.folderFilter != nullptr &&
        !FolderMatchesFilter(archive.folders[static_cast<size_t>(folder)].path, *options.folderFilter)) {
      continue;
    }
    indexes.push_back(i);
  }
  if (indexes.empty()) {
    SetLastExportError(options.folderFilter != nullptr ? "No messages in selected folders."
                                                       : "No messages in this PST.");
    return false;
  }
  // The caller's options are const, so a copy carries the list. It points at the local vector,
  // which lives until the export returns.
  DocumentExportOptions copy = options;
  copy.messageIndexes = &indexes;
  return ExportPstToDocuments(archive, destination, copy);
}

}  // namespace harrowin
