// The cid diagnostics dump over a guarded direct walk.
#include "mail/export/documents/cid_dump.h"

#include <cinttypes>
#include <cstdarg>
#include <string>
#include <vector>

#include "mail/reader/pff_direct_file.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"

namespace harrowin {
namespace {

// Walks a mail file through libpff and writes a text report of messages that have an attachment
// with a content id or HTML with "cid:" in it. DumpCidMessages loads the library first, because
// the visitor takes its function table from it, then opens the file and hands the walk to
// CidDumpVisitor. ReadMessage gathers a whole message in memory, and CommitMessage writes and
// counts it. DiscardMessage drops it unwritten, so the stream gets no half-read message.
constexpr size_t kTagBytes = 200;

// Missing values come back as -1; the wider return type keeps that apart from a stored 0xFFFFFFFF,
// which prints as 4294967295.
long long Value32(libpff_item_t* item, uint32_t entry) {
  uint32_t value = 0;
  return ReadItem32(item, 0, entry, value) ? static_cast<long long>(value) : -1;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and the second pass reads
  // the original.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null. A
  // formatting error gives a negative size and so an empty string.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// Zero stands for an absent library function, a failed call and an empty body alike.
size_t BodySize(int (*sizeFn)(libpff_item_t*, size_t*, libpff_error_t**), libpff_item_t* item) {
  size_t size = 0;
  if (sizeFn == nullptr) return 0;
  if (PffCall([&](libpff_error_t** e) { return sizeFn(item, &size, e); }) != 1) return 0;
  return size;
}

class CidDumpVisitor : public PffWalkVisitor {
 public:
  CidDumpVisitor(int maxMessages, std::FILE* out) : max_(maxMessages), out_(out) {}

  int dumped() const { return dumped_; }

  // Counts written messages, not visited ones, so a file with few matches is walked further. With
  // a limit of 0 or less this is false from the start.
  bool KeepGoing() override { return dumped_ < max_; }

  void ReadMessage(libpff_item_t* item, int index, const std::string& folderPath) override {
    (void)index;
    (void)folderPath;
    const LibpffApi& api = GetLibpffApi();
    // Both are reset before anything is read, so a message that stops early cannot show the text
    // of the one before.
    text_.clear();
    qualifies_ = false;
    struct Attachment {
      std::string cid, mime;
      uint64_t size = 0;
      long long flags = -1, render = -1, method = -1;
    };
    std::vector<Attachment> attachments;
    const int count = ForEachPffAttachment(item, [&](libpff_item_t* attachment, int p) {
      // The vector grows to the attachment's own position, so the row number matches it; a skipped
      // position keeps the default row with size 0 and -1 values.
      attachments.resize(static_cast<size_t>(p) + 1);
      Attachment& a = attachments.back();
      a.cid = ReadMessageString(attachment, kPropAttachContentId);
      a.mime = ReadMessageString(attachment, kPropAttachMimeTag);
      uint64_t size = 0;
      if (PffCall([&](libpff_error_t** e) {
            return api.libpff_attachment_get_data_size(attachment, &size, e);
          }) == 1) {
        a.size = size;
      }
      a.flags = Value32(attachment, kPropAttachFlags);
      a.render = Value32(attachment, kPropRenderingPosition);
      a.method = Value32(attachment, kPropAttachMethod);
      if (!a.cid.empty()) qualifies_ = true;
      return true;
    });
    // Attachments libpff could not give still have their line.
    if (count > 0 && attachments.size() < static_cast<size_t>(count)) {
      attachments.resize(static_cast<size_t>(count));
    }
    const std::string html = ReadPffString(api.libpff_message_get_html_body_size,
                                           api.libpff_message_get_html_body, item);
    const size_t firstCid = html.find("cid:");
    if (firstCid != std::string::npos) qualifies_ = true;
    // Messages without a content id or "cid:" leave here, before the subject and body sizes are
    // read.
    if (!qualifies_) return;

    const std::string subject = StripSubjectPrefix(ReadMessageString(item, kPropSubject));
    text_ += Format("--- MSG: %.55s\n", subject.c_str());
    text_ += Format(
        "    body: html=%zu plain=%zu | nativeBody(0x1016)=%lld codepage(0x3FDE)=%lld "
        "hasRtf(0x1009)=%lld nAtt=%d\n",
        BodySize(api.libpff_message_get_html_body_size, item),
        BodySize(api.libpff_message_get_plain_text_body_size, item), Value32(item, kPropNativeBody),
        Value32(item, kPropInternetCodepage), Value32(item, kPropRtfCompressed), count);
    size_t at = 0;
    for (int lines = 0; lines < 3; ++lines) {
      const size_t tag = html.find("<img", at);
      if (tag == std::string::npos) break;
      const size_t close = html.find('>', tag);
      // The length includes the closing bracket: a tag from 100 to 149 gives 50. Without a
      // bracket, up to kTagBytes bytes are shown and the search resumes just past "<img".
      const size_t length = close != std::string::npos ? close - tag + 1 : kTagBytes;
      text_ += "    IMG: " + html.substr(tag, std::min(length, kTagBytes)) + "\n";
      at = close != std::string::npos ? close + 1 : tag + 4;
    }
    if (firstCid != std::string::npos) {
      // Starts 30 bytes before the match, or at 0 when there are fewer: a match at 100 shows bytes
      // 70 to 159.
      const size_t from = firstCid >= 30 ? firstCid - 30 : 0;
      text_ += "    CID-CTX: ..." + html.substr(from, 90) + "...\n";
    }
    for (size_t p = 0; p < attachments.size(); ++p) {
      const Attachment& a = attachments[p];
      // An empty id is ruled out first, since it would match a bare "cid:" anywhere in the HTML.
      // The comparison is case-sensitive.
      const int match = !a.cid.empty() && html.find("cid:" + a.cid) != std::string::npos;
      text_ += Format("    att[%zu] MATCH=%d dataBytes=%" PRIu64 " cid=[%s] mime=%s flags=%lld "
                      "render=%lld method=%lld\n",
                      p, match, a.size, a.cid.c_str(), a.mime.c_str(), a.flags, a.render,
                      a.method);
    }
  }

  void DiscardMessage() override { qualifies_ = false; }

  bool CommitMessage() override {
    if (!qualifies_) return true;
    std::fputs(text_.c_str(), out_);
    ++dumped_;
    return true;
  }

 private:
  int max_;
  std::FILE* out_;
  int dumped_ = 0;
  bool qualifies_ = false;
  std::string text_;
};

}  // namespace

void DumpCidMessages(const std::filesystem::path& path, int maxMessages, std::FILE* out) {
  std::filesystem::path loaded;
  std::string error;
  // Failures are reported in the same stream as the dump, so the reader of the output sees why it
  // is empty.
  if (!LoadLibpff(loaded, error)) {
    std::fprintf(out, "libpff load failed: %s\n", error.c_str());
    return;
  }
  PffDirectFile file;
  PffDirectFile::OpenFailure failure;
  std::string libpffText;
  if (!file.Open(path, failure, libpffText)) {
    switch (failure) {
      case PffDirectFile::OpenFailure::Initialize:
        std::fputs("file_initialize failed\n", out);
        break;
      case PffDirectFile::OpenFailure::NoRoot:
        std::fputs("no root\n", out);
        break;
      default:
        std::fputs("open failed\n", out);
    }
    return;
  }
  CidDumpVisitor visitor(maxMessages, out);
  PffWalkOptions options;
  options.findWalkStart = false;
  options.skipMaillessFolders = false;
  options.folderStep = "cid_folder";
  options.messageStep = "cid_message";
  file.Walk(visitor, options);
  std::fprintf(out, "=== dumped %d message(s) with cid ===\n", visitor.dumped());
}

}  // namespace harrowin
