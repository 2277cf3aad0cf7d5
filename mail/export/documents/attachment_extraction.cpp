// The attachment extraction export over the archive's attachment scan.
#include "mail/export/documents/attachment_extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "mail/export/documents/document_naming.h"
#include "mail/export/documents/export_thread_state.h"
#include "mail/export/mime/mime_encoding.h"
#include "mail/export/mime/reader_hooks.h"
#include "mail/export/output_naming.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/pst_archive.h"
#include "mail/render/file_utils.h"
#include "platform/fd_io.h"
#include "platform/filetime.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

// Suffixes tried before a name counts as unusable.
constexpr int kMaxSuffix = 100000;

std::string Numbered(const char* format, int n) {
  char text[48];
  std::snprintf(text, sizeof(text), format, n);
  return text;
}

// The attachment's bytes into the open file. Today the scan hands the whole data; a reader
// that hands pieces replaces only this function.
bool WriteAttachmentData(int fd, const ZelqAttachment& attachment) {
  return platform::WriteAll(fd, attachment.data);
}

std::string DateText(uint64_t fileTime) {
  if (fileTime == 0) return "nodate";
  const auto time = platform::FileTimeToUtc(fileTime);
  if (!time) return "nodate";
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", time->year, time->month, time->day);
  return text;
}

class ExtractionRun {
 public:
  ExtractionRun(PstArchive& archive, const fs::path& destination,
                const AttachmentExtractOptions& options, int* extractedOut)
      : archive_(archive), destination_(destination), options_(options), extractedOut_(extractedOut) {}

  int extracted = 0;
  int foldersProcessed = 0;
  int done = 0;
  int total = 0;
  bool cancelled = false;
  bool limitReached = false;
  std::string lastFolderError;
  std::string report;

  bool Cancelled() const { return options_.cancel != nullptr && options_.cancel->load(); }
  bool AtLimit() const { return options_.maxAttachments > 0 && extracted >= options_.maxAttachments; }

  void ScanEntry(const AttachmentFolderSelection& entry) {
    chosen_.clear();
    chosen_.insert(entry.messageIndexes.begin(), entry.messageIndexes.end());
    namedMessages_ = !entry.messageIndexes.empty();
    const PstFolderInfo& folder = archive_.folders[entry.folderIndex];
    const int messages = namedMessages_ ? static_cast<int>(entry.messageIndexes.size())
                                        : std::max(folder.count, 0);
    ArchiveLogF("zelq_folder_start", "%d %d", entry.folderIndex, messages);
    folderPath_ = folder.path;
    std::string error;
    const bool ok = archive_.ScanFolderAttachments(
        entry.folderIndex, [this](const PstMessageInfo& row) { return FilterMessage(row); },
        [this](const ZelqAttachment& attachment) { Extract(attachment); }, error);
    if (!ok && !error.empty()) {
      lastFolderError = error;
      ArchiveLogF("zelq_folder_fail", "%d %s", entry.folderIndex, error.c_str());
    }
  }

 private:
  ZelqMsgAction FilterMessage(const PstMessageInfo& row) {
    if (Cancelled()) {
      cancelled = true;
      return ZelqMsgAction::Stop;
    }
    if (AtLimit()) {
      limitReached = true;
      return ZelqMsgAction::Stop;
    }
    if (namedMessages_ && chosen_.count(row.indexInSource) == 0) return ZelqMsgAction::Skip;
    if (options_.progress != nullptr) {
      options_.progress(options_.progressContext, std::min(done, total), total);
    }
    done += 1;
    outputFolder_ = destination_;
    if (options_.keepFolderStructure && !folderPath_.empty()) {
      const fs::path relative = SanitizeFolderPath(folderPath_);
      if (!relative.empty()) outputFolder_ = destination_ / relative;
    }
    if (!morrick::EnsureDirectory(outputFolder_)) ArchiveLog("zelq_mkdir_fail", outputFolder_.c_str());
    dateText_ = DateText(row.date);
    subject_ = row.subject;
    sanitisedSubject_ = SanitizeNameComponent(row.subject);
    counter_ = 0;
    return ZelqMsgAction::Process;
  }

  void Extract(const ZelqAttachment& attachment) {
    if (Cancelled() || AtLimit()) return;
    counter_ += 1;
    const std::string fallback = Numbered("attachment_%03d.bin", counter_);
    const std::string name = attachment.name.empty() ? fallback : attachment.name;
    const uint64_t size = attachment.data.size();
    if (attachment.isInline && !options_.includeInline) {
      return Row(name, size, "skipped-inline", {});
    }
    if (options_.filterExtensions) {
      const std::string extension = LowerExtension(name);
      bool listed = false;
      for (const std::string& allowed : options_.extensions) listed = listed || allowed == extension;
      if (!listed) return Row(name, size, "skipped-ext", {});
    }
    if (options_.minSizeEnabled &&
        size < static_cast<uint64_t>(std::max(options_.minSizeKiB, 0)) * 1024u) {
      return Row(name, size, "skipped-small", {});
    }
    if (options_.skipDuplicates) {
      const uint64_t hash = Fnv1a64(attachment.data, kFnvMessageSeed);
      if (!hashes_.insert(hash).second) return Row(name, size, "skipped-dup", {});
    }
    std::string fileName = name;
    if (options_.prefixDateSubject) {
      fileName = dateText_;
      if (!sanitisedSubject_.empty()) fileName += "_" + sanitisedSubject_;
      fileName += "_" + name;
    }
    fileName = SanitizeNameComponent(fileName, 0, true);
    if (fileName.empty()) fileName = fallback;

    fs::path target;
    bool suffixed = false;
    const int fd = CreateAttachmentFile(outputFolder_, fileName, options_.overwrite, target, suffixed);
    bool written = false;
    if (fd >= 0) {
      written = WriteAttachmentData(fd, attachment);
      const int writeErrno = errno;
      if (::close(fd) != 0) written = false;
      if (!written) {
        ::unlink(target.c_str());
        ArchiveLogF("zelq_write_fail", "%s: %s", target.c_str(), std::strerror(writeErrno));
      }
    } else {
      if (target.empty()) target = outputFolder_ / fileName;
      ArchiveLogF("zelq_write_fail", "%s: %s", target.c_str(), std::strerror(errno));
    }
    if (!written) return Row(name, size, "write-failed", target);
    extracted += 1;
    if (extractedOut_ != nullptr) *extractedOut_ = extracted;
    Row(name, size, suffixed ? "renamed" : (options_.overwrite ? "overwritten" : "extracted"), target);
  }

  void Row(const std::string& name, uint64_t size, const char* status, const fs::path& output) {
    if (!options_.writeReport) return;
    report += CsvQuote(folderPath_) + "," + CsvQuote(subject_) + "," + CsvQuote(dateText_) + "," +
              CsvQuote(name) + "," + CsvQuote(std::to_string(size)) + "," + CsvQuote(status) +
              "," + CsvQuote(output.string()) + "\r\n";
  }

  PstArchive& archive_;
  fs::path destination_;
  const AttachmentExtractOptions& options_;
  int* extractedOut_;
  std::unordered_set<uint64_t> hashes_;
  std::unordered_set<int32_t> chosen_;
  bool namedMessages_ = false;
  std::string folderPath_;
  fs::path outputFolder_;
  std::string dateText_;
  std::string subject_;
  std::string sanitisedSubject_;
  int counter_ = 0;
};

}  // namespace

std::string CsvQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

int CreateAttachmentFile(const fs::path& folder, const std::string& name, bool overwrite,
                         fs::path& path, bool& suffixed) {
  suffixed = false;
  path = folder / name;
  if (overwrite) {
    // Replacing is asked for, but never through a link into somewhere else.
    return platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  }
  int fd = platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  const fs::path plain(name);
  const bool hasExtension = name.rfind('.') != std::string::npos && name.rfind('.') != 0;
  const std::string stem = hasExtension ? name.substr(0, name.rfind('.')) : name;
  const std::string extension = hasExtension ? name.substr(name.rfind('.')) : std::string();
  for (int i = 1; i <= kMaxSuffix; ++i) {
    path = folder / (stem + "_" + std::to_string(i) + extension);
    fd = platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      suffixed = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool ExportPstAttachments(PstArchive& archive, const fs::path& destination,
                          const AttachmentExtractOptions& options,
                          const std::vector<AttachmentFolderSelection>& selection,
                          int* extractedOut) {
  if (extractedOut != nullptr) *extractedOut = 0;
  if (!BeginExport(archive.isOpen, destination)) return false;
  if (selection.empty()) {
    SetLastExportError("No messages to export.");
    return false;
  }
  if (!morrick::EnsureDirectory(destination)) ArchiveLog("zelq_mkdir_fail", destination.c_str());
  // An attached message is saved as an .eml file named after its subject; an owner that gave
  // the archive its own hooks keeps them.
  struct EmlScope {
    PstArchive& archive;
    bool saved;
    ArchiveHooks hooks;
    ~EmlScope() {
      archive.embeddedAsEml = saved;
      archive.hooks = hooks;
    }
  } emlScope{archive, archive.embeddedAsEml, archive.hooks};
  if (!archive.hooks.buildEmbeddedMessage && !archive.hooks.markRecoveredMessage) {
    archive.hooks = MimeArchiveHooks();
  }
  archive.embeddedAsEml = true;
  ExtractionRun run(archive, destination, options, extractedOut);
  const int folderCount = static_cast<int>(archive.folders.size());
  for (const AttachmentFolderSelection& entry : selection) {
    if (!entry.messageIndexes.empty()) {
      run.total += static_cast<int>(entry.messageIndexes.size());
    } else if (entry.folderIndex >= 0 && entry.folderIndex < folderCount &&
               archive.folders[entry.folderIndex].count > 0) {
      run.total += archive.folders[entry.folderIndex].count;
    }
  }
  if (run.total < 1) run.total = static_cast<int>(selection.size());
  ArchiveLog("zelq_start", destination.c_str());
  ArchiveLog("folders", std::to_string(selection.size()).c_str());
  if (options.writeReport) run.report = "Folder,Subject,Date,Attachment,Size,Status,Output\r\n";

  for (const AttachmentFolderSelection& entry : selection) {
    if (run.Cancelled()) {
      run.cancelled = true;
      break;
    }
    if (entry.folderIndex < 0 || entry.folderIndex >= folderCount) continue;
    run.ScanEntry(entry);
    run.foldersProcessed += 1;
    if (run.cancelled || run.limitReached) break;
  }
  if (run.cancelled) ArchiveLog("zelq_cancel", ("written=" + std::to_string(run.extracted)).c_str());
  if (!run.cancelled && options.progress != nullptr) {
    options.progress(options.progressContext, run.total, run.total);
  }
  if (options.writeReport) {
    const fs::path path = destination / kAttachmentReportName;
    std::string error;
    if (WriteWholeFile(path, "\xEF\xBB\xBF" + run.report, error)) {
      ArchiveLog("zelq_csv", path.c_str());
    } else {
      ArchiveLogF("zelq_csv_fail", "%s: %s", path.c_str(), error.c_str());
    }
  }
  ArchiveLogF("zelq_done", "written=%d folders=%d", run.extracted, run.foldersProcessed);
  SetLastExportCount(run.extracted);
  if (run.extracted > 0) return true;
  SetLastExportError(run.lastFolderError.empty() ? std::string("No attachments extracted.")
                                                 : run.lastFolderError);
  return false;
}

}  // namespace harrowin
