// The OST-to-PST conversion: the guarded walk writes manifests chunk by chunk, the writer runs
// after each, and the finished PST is renamed into place.
#include "mail/export/pst_writer/ost_to_pst.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mail/export/documents/export_thread_state.h"
#include "mail/export/pst_writer/manifest_message_reader.h"
#include "mail/export/pst_writer/manifest_text.h"
#include "mail/export/pst_writer/pst_writer_runner.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/pff_direct_file.h"
#include "mail/render/file_utils.h"
#include "platform/fd_io.h"
#include "platform/utf.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

// Converts an OST into a PST by streaming messages into a JSON manifest and running the external
// writer on it. ConvertOstToPst checks its input, makes a working folder beside the output and
// hands an OstConversionState to the walk. ReadMessage gathers one message, CommitMessage appends
// it, and at `chunkLimit` messages the manifest is closed, the writer runs and a new manifest
// reopens the same folders. The first run starts from the seed, later ones from the PST built so
// far. `failed` and `cancelled` stop the walk, and the output path is touched only by the last
// rename.
constexpr const char* kPrefix = "ConvertOstToPst: ";

// The error code is dropped on purpose: a file that is not there is an ordinary case.
void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The manifest file, written through a descriptor so that a full disk is told apart.
class ManifestFile {
 public:
  ~ManifestFile() { Close(); }
  bool Create(const fs::path& path) {
    // Closes the previous manifest's descriptor, as one object serves all chunks. The error state
    // is then set anew, so the result of the earlier Close must be looked at before this call.
    Close();
    path_ = path;
    fd_ = platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    errno_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
  }
  bool Write(std::string_view text) {
    // The first error sticks: later writes are refused and `errno_` keeps its cause.
    if (fd_ < 0 || errno_ != 0) return false;
    if (!platform::WriteAll(fd_, text)) {
      errno_ = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  }
  // False when a write or the close failed.
  bool Close() {
    if (fd_ >= 0) {
      if (::close(fd_) != 0 && errno_ == 0) errno_ = errno;
      // Makes a second Close harmless, which matters because EndManifest, CloseManifest and the
      // destructor may all close the same file.
      fd_ = -1;
    }
    return errno_ == 0;
  }
  bool open() const { return fd_ >= 0; }
  int error() const { return errno_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  int errno_ = 0;
};

// What one open folder level of the manifest needs to know.
struct ManifestLevel {
  // Both "first" flags decide whether a comma goes before the next entry of their array.
  bool firstMessage = true;
  bool firstFolder = true;
  // Set once the level's messages array is closed and its folders array open.
  bool inSubFolders = false;
};

// Holds the manifest position and the totals of one conversion. `levels_` has one entry more than
// `folderStack`, because entry 0 is the root, which has no name; EnterFolder and LeaveFolder must
// change both together.
class OstConversionState : public PffWalkVisitor {
 public:
  fs::path manifestPath;
  fs::path attachmentFolder;
  fs::path partialPath;
  fs::path chunkPath;
  fs::path seedPath;
  fs::path writerPath;
  int chunkLimit = kOstChunkMessages;
  // Messages in the current manifest. `writtenToPst` counts those the writer has finished, and
  // `written` all that were committed, which also numbers the attachment files.
  int chunkCount = 0;
  int writtenToPst = 0;
  int chunksDone = 0;
  bool cancelled = false;
  bool failed = false;
  std::string errorText;
  // Names already escaped, outermost first, so that a new manifest can open the same folders
  // again.
  std::vector<std::string> folderStack;
  // Tells ManifestClosing which of the root's arrays is open when no folder is.
  bool inFolders = false;
  int maxMessages = 0;
  bool includeImages = false;
  const OstSkipFilter* skipFilter = nullptr;
  int progressTotal = 0;
  ExportProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  int written = 0;

  bool ConversionStopped() const { return failed || cancelled; }

  bool BeginManifest() {
    if (!manifest_.Create(manifestPath)) {
      Fail("cannot create manifest.json", manifest_.path(), manifest_.error());
      return false;
    }
    inFolders = !folderStack.empty();
    // Rebuilds the levels to match ManifestOpening. Inside A/B there are three: the root and A
    // already contain a folder, so their next folder needs a comma, while B starts fresh.
    levels_.assign(folderStack.size() + 1, ManifestLevel{});
    for (size_t i = 0; i + 1 < levels_.size(); ++i) {
      levels_[i].firstFolder = false;
      levels_[i].inSubFolders = true;
    }
    return Write(ManifestOpening(folderStack));
  }

  // The file is closed even if the last text could not be written. The close has to come before
  // the writer reads the file, and its own failure counts as a write failure.
  void EndManifest() {
    Write(ManifestClosing(folderStack, inFolders));
    if (!manifest_.Close() && !failed) {
      Fail("cannot write manifest.json", manifest_.path(), manifest_.error());
    }
  }

  // Closes the descriptor without completing the JSON, for a conversion that stopped halfway.
  void CloseManifest() { manifest_.Close(); }

  bool RunPstWriterChunk() {
    // When the last message exactly filled a chunk, the manifest opened after it is empty and the
    // writer is not run for it.
    if (chunkCount < 1) return true;
    if (chunksDone == 0) {
      // Copies the first chunk's manifest to the path in this variable. A failed copy is logged
      // and the conversion goes on.
      if (const char* dump = std::getenv("KV_PST_DUMP_MANIFEST"); dump != nullptr && *dump) {
        if (!morrick::CopyFileOverwrite(manifestPath, dump)) ArchiveLog("ost_dump_fail", dump);
      }
    }
    PstWriterJob job{manifestPath, seedPath, partialPath, writerPath};
    // From the second run on, the PST so far is the input and the result goes to a separate file.
    // With a limit of 100, 250 messages take three runs, of 100, 100 and 50.
    if (writtenToPst > 0) job = PstWriterJob{manifestPath, partialPath, chunkPath, writerPath};
    std::string output;
    std::string error;
    if (!RunPstWriter(job, output, error)) {
      failed = true;
      errorText = error.empty() ? std::string(kPrefix) + "pst_writer failed" : error;
      return false;
    }
    if (job.output == chunkPath) {
      std::error_code ec;
      // The grown PST takes the place of its own input, so `partialPath` holds all finished chunks
      // again.
      fs::rename(chunkPath, partialPath, ec);
      if (ec) {
        failed = true;
        errorText = std::string(kPrefix) + "cannot finalize output chunk";
        return false;
      }
    }
    // Counted only after the writer and the rename succeeded, so the total matches what the PST
    // holds.
    writtenToPst += chunkCount;
    chunksDone += 1;
    chunkCount = 0;
    return true;
  }

  // 0 go on, 1 a new chunk began, 2 stop.
  int AfterManifestMessage(int count) {
    chunkCount += 1;
    if (progress != nullptr) progress(progressContext, count, progressTotal);
    // Tested after the progress call, so a cancel set by that callback is seen at the same
    // message.
    if (cancel != nullptr && cancel->load()) {
      cancelled = true;
      return 2;
    }
    if (chunkCount < chunkLimit) return 0;
    // The order matters: the manifest is completed, the writer reads it along with the attachment
    // files, and only then are those files deleted to free the disk for the next chunk.
    EndManifest();
    if (failed || !RunPstWriterChunk()) return 2;
    morrick::DeleteTree(attachmentFolder);
    if (!morrick::EnsureDirectory(attachmentFolder)) {
      Fail("cannot create the attachment folder", attachmentFolder, errno);
      return 2;
    }
    return BeginManifest() ? 1 : 2;
  }

  // --- the walk ---
  bool KeepGoing() override {
    // A limit of 0 or less means no limit. Reaching it sets neither `failed` nor `cancelled`, so
    // the manifest is still completed and written.
    return !ConversionStopped() && (maxMessages <= 0 || written < maxMessages);
  }

  bool EnterFolder(const std::string& name, const std::string& path) override {
    (void)path;
    if (ConversionStopped()) return false;
    ManifestLevel& level = levels_.back();
    if (!level.firstFolder && !Write(",")) return false;
    // Set before the push below, which may move the vector's storage and leave `level` dangling.
    level.firstFolder = false;
    const std::string escaped = JsonEscape(name);
    if (!Write("{\"name\":\"" + escaped + "\",\"messages\":[")) return false;
    folderStack.push_back(escaped);
    levels_.push_back(ManifestLevel{});
    return true;
  }

  // Switches the current level from messages to folders; message objects can no longer be added to
  // it afterwards.
  void BeginSubFolders() override {
    if (ConversionStopped()) return;
    Write("],\"folders\":[");
    levels_.back().inSubFolders = true;
    if (folderStack.empty()) inFolders = true;
  }

  void LeaveFolder(bool complete) override {
    (void)complete;
    // A walk ended by the message limit still closes its folders; a failed or cancelled one
    // abandons the manifest.
    if (!ConversionStopped()) {
      // A folder without subfolders still gets an empty folders array before its closing brace.
      if (!levels_.back().inSubFolders) Write("],\"folders\":[");
      Write("]}");
    }
    if (!folderStack.empty()) folderStack.pop_back();
    // The root level stays, so `levels_.back()` is valid at all times. Popping also happens after
    // a failure, to keep both stacks in step.
    if (levels_.size() > 1) levels_.pop_back();
  }

  // Puts the values in `pending_` and writes no manifest text, so a message that is discarded
  // leaves no trace in the JSON. Files are numbered by `written`, not `index`; the number of a
  // discarded message is used again and its files are overwritten where names match.
  void ReadMessage(libpff_item_t* message, int index, const std::string& folderPath) override {
    pendingSkip_ = skipFilter != nullptr && *skipFilter && (*skipFilter)(folderPath, index);
    if (pendingSkip_) return;
    outcome_ = ManifestReadOutcome();
    ReadManifestMessage(message, attachmentFolder, written, includeImages, pending_, outcome_);
  }

  void DiscardMessage() override { pending_ = ManifestMessage(); }

  bool CommitMessage() override {
    // A skipped message counts as success: the walk goes on, and neither totals nor progress
    // change.
    if (pendingSkip_) return true;
    // ReadMessage returns nothing, so a full disk it met is turned into a failure here.
    if (outcome_.diskFull) {
      failed = true;
      errorText = std::string(kPrefix) + "cannot write " + outcome_.failedFile.string() + ": " +
                  outcome_.errorText;
      return false;
    }
    ManifestLevel& level = levels_.back();
    if (!level.firstMessage && !Write(",")) return false;
    level.firstMessage = false;
    if (!Write(ManifestMessageJson(pending_))) return false;
    // Frees the message's text before the writer may run.
    pending_ = ManifestMessage();
    written += 1;
    const int answer = AfterManifestMessage(written);
    if (answer == 2) return false;
    // `level` must not be used here: BeginManifest has refilled `levels_`, which invalidates
    // references into it.
    if (answer == 1) levels_.back() = ManifestLevel{};
    return true;
  }

 private:
  // Every manifest text goes through here, so the first write error marks the conversion as failed
  // and later calls do nothing.
  bool Write(std::string_view text) {
    if (failed) return false;
    if (manifest_.Write(text)) return true;
    Fail("cannot write manifest.json", manifest_.path(), manifest_.error());
    return false;
  }

  void Fail(const char* what, const fs::path& file, int error) {
    // Keeps the first failure, as later ones are often only its results.
    if (failed) return;
    failed = true;
    errorText = std::string(kPrefix) + what + " (" + file.string() +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) + ")";
  }

  ManifestFile manifest_;
  std::vector<ManifestLevel> levels_{ManifestLevel{}};
  ManifestMessage pending_;
  ManifestReadOutcome outcome_;
  bool pendingSkip_ = false;
};

// Returns false so that ConvertOstToPst can record the text and leave in one statement. Inside
// OstConversionState the member of the same name hides it.
bool Fail(const std::string& text) {
  SetLastExportError(text);
  return false;
}

// "<folder of the output>/.<output name>.convert-XXXXXX", mode 0700.
fs::path MakeConversionFolder(const fs::path& outputPath) {
  // mkdtemp replaces the six X in place, hence the writable string. For "/out/mail.pst" the folder
  // is "/out/.mail.pst.convert-" plus six characters.
  std::string pattern = (outputPath.parent_path() / ("." + outputPath.filename().string() +
                                                     ".convert-XXXXXX"))
                            .string();
  // The caller tells failure by the empty path and reads errno for the reason.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fs::path(pattern);
}

}  // namespace

// Answers true only when the finished PST is in place, with the message count in
// SetLastExportCount; otherwise SetLastExportError holds the reason. Checks that need no cleanup
// come first, and once the working folder is filled, success, failure and cancel share one cleanup
// path.
bool ConvertOstToPst(const fs::path& sourcePath, const fs::path& outputPathIn,
                     const fs::path& writerPath, const fs::path& seedPathIn, int maxMessages,
                     bool includeImages, const OstSkipFilter& skipFilter, int progressTotal,
                     ExportProgressCallback progress, void* progressContext,
                     const std::atomic<bool>* cancel) {
  SetLastExportError("");
  if (sourcePath.empty() || outputPathIn.empty()) {
    return Fail(std::string(kPrefix) + "null path argument");
  }
  std::error_code ec;
  // A bare "mail.pst" has an empty parent path, which would fail the folder check below; made
  // absolute, it has the current folder as parent.
  const fs::path outputPath = fs::absolute(outputPathIn, ec);
  if (ec || outputPath.filename().empty()) {
    return Fail(std::string(kPrefix) + "bad output path: " + outputPathIn.string());
  }
  // The manifest names its files in UTF-8; another encoding could not be written into it.
  if (!platform::IsValidUtf8(outputPath.parent_path().native())) {
    return Fail(std::string(kPrefix) + "the output folder's path is not UTF-8: " +
                platform::SanitizeUtf8(outputPath.parent_path().native()));
  }
  if (!fs::is_directory(outputPath.parent_path(), ec)) {
    return Fail(std::string(kPrefix) + "the output folder does not exist: " +
                outputPath.parent_path().string());
  }

  fs::path loaded;
  std::string loadError;
  if (!LoadLibpff(loaded, loadError)) {
    return Fail(loadError.empty() ? std::string(kPrefix) + "libpff.so.1 not available" : loadError);
  }
  const LibpffApi& api = GetLibpffApi();
  // The check is optional in the loaded library. Only a clear 0 rejects the file; an error in the
  // check itself leaves the verdict to Open.
  if (api.libpff_check_file_signature != nullptr) {
    libpff_error_t* error = nullptr;
    const int signature = api.libpff_check_file_signature(sourcePath.c_str(), &error);
    if (error != nullptr) api.libpff_error_free(&error);
    if (signature == 0) {
      return Fail(std::string(kPrefix) + "not a valid OST/PST file (bad signature).");
    }
  }
  PffDirectFile file;
  PffDirectFile::OpenFailure failure;
  std::string libpffText;
  if (!file.Open(sourcePath, failure, libpffText)) {
    if (failure == PffDirectFile::OpenFailure::Open && !libpffText.empty()) return Fail(libpffText);
    return Fail(std::string(kPrefix) + OpenFailureSentence(failure));
  }

  const fs::path seed = seedPathIn.empty() ? FindSeedPst() : seedPathIn;
  const fs::path writer = writerPath.empty() ? FindPstWriterExe() : writerPath;
  std::string checkError;
  // Done before anything is created on disk, so this way out has nothing to remove.
  if (!CheckPstWriterFiles(writer, seed, checkError)) {
    ArchiveLog("pst_writer_missing", PstWriterSearchList().c_str());
    return Fail(checkError);
  }

  const fs::path folder = MakeConversionFolder(outputPath);
  if (folder.empty()) {
    return Fail(std::string(kPrefix) + "cannot create the conversion folder beside " +
                outputPath.string() + ": " + std::strerror(errno));
  }
  OstConversionState state;
  state.manifestPath = folder / "manifest.json";
  state.attachmentFolder = folder / "att";
  state.partialPath = PartialPstPath(outputPath);
  state.chunkPath = folder / "chunk_out.pst";
  state.seedPath = seed;
  state.writerPath = writer;
  state.maxMessages = maxMessages;
  state.includeImages = includeImages;
  state.skipFilter = &skipFilter;
  state.progressTotal = progressTotal;
  // The smaller of limit and total is reported: limit 50 with total 200 gives 50, with total 30
  // gives 30, and with an unknown total of 0 gives 50.
  if (maxMessages > 0 && (progressTotal <= 0 || maxMessages < progressTotal)) {
    state.progressTotal = maxMessages;
  }
  state.progress = progress;
  state.progressContext = progressContext;
  state.cancel = cancel;

  // Clears what an earlier conversion to the same output may have left behind.
  RemoveQuietly(state.partialPath);
  if (!morrick::EnsureDirectory(state.attachmentFolder)) {
    morrick::DeleteTree(folder);
    return Fail(std::string(kPrefix) + "cannot create " + state.attachmentFolder.string());
  }
  // If this fails, `failed` is set and the walk is left out, but the cleanup below still runs.
  if (state.BeginManifest()) {
    PffWalkOptions options;
    options.folderStep = "ost_folder";
    options.messageStep = "ost_message";
    file.Walk(state, options);
  }
  // A chunk still waiting for its writer run is counted as well.
  ArchiveLogF("ost_manifest", "images=%d msgs=%d chunk=%d chunks=%d walks=1", includeImages ? 1 : 0,
              state.written, kOstChunkMessages, state.chunksDone + (state.chunkCount > 0 ? 1 : 0));
  // Writes the last, partly filled chunk. EndManifest can fail itself, so `failed` is tested again
  // before the writer starts.
  if (!state.ConversionStopped()) {
    state.EndManifest();
    if (!state.failed) state.RunPstWriterChunk();
  }
  state.CloseManifest();
  file.Close();
  // Takes the manifest, the attachments and any leftover chunk file. The partial PST is still
  // needed below, so it must lie outside this folder.
  morrick::DeleteTree(folder);

  // A cancel also throws away chunks that were already converted; no partly filled PST is
  // delivered.
  if (state.cancelled) {
    RemoveQuietly(state.partialPath);
    return Fail(std::string(kPrefix) + "cancelled.");
  }
  if (state.failed) {
    RemoveQuietly(state.partialPath);
    return Fail(state.errorText);
  }
  if (state.writtenToPst > 0) {
    // Replaces an existing output file in one step; until here that file is unchanged.
    fs::rename(state.partialPath, outputPath, ec);
    if (!ec) {
      SetLastExportCount(state.writtenToPst);
      return true;
    }
    RemoveQuietly(state.partialPath);
    return Fail(std::string(kPrefix) + "cannot move the finished PST into place.");
  }
  RemoveQuietly(state.partialPath);
  return Fail(std::string(kPrefix) + "source has no mail messages to convert.");
}

}  // namespace harrowin
