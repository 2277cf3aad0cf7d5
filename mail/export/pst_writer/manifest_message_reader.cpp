// Message values and attachment files of the manifest.
#include "mail/export/pst_writer/manifest_message_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mail/reader/archive_log.h"
#include "mail/reader/body_charset.h"
#include "mail/reader/pff_handles.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "mail/reader/structural_guard.h"
#include "platform/fd_io.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// Turns one libpff item into a ManifestMessage and writes the data of its attachments as files.
// ReadManifestMessage makes the file stem and starts ReadMessageAt, which fills the text values
// and then calls ReadAttachments. For each attachment ReadEmbedded is tried first; if it answers
// false, CopyAttachmentData writes a file. ReadEmbedded calls ReadMessageAt again one level
// deeper, so the functions recurse as a group. One ManifestReadOutcome is passed by reference
// through every level, so a full disk met deep inside also stops the outer attachment loops.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Attached messages nested deeper than this are left out (the writer takes eight levels).
constexpr int kMaxEmbeddedDepth = 4;
// Compared with the type that libpff_attachment_get_type reports; any other value means the
// attachment is handled as plain data.
constexpr int kEmbeddedAttachmentType = 'i';

// Declared ahead because ReadEmbedded calls it and it in turn reaches ReadEmbedded through
// ReadAttachments. The later unnamed namespace is the same one, so the definition there matches
// this declaration.
void ReadMessageAt(libpff_item_t* item, const std::filesystem::path& folder,
                   const std::string& stem, bool includeImages, ManifestMessage& message,
                   ManifestReadOutcome& outcome, int depth);

// Divides write errors in two: these three end the whole conversion through `outcome.diskFull`,
// any other costs just the one attachment.
bool IsDiskFullErrno(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

std::string ErrnoText(int error) { return std::strerror(error); }

// With no active step the answer is false, so the copy loop then depends on the read results
// alone.
bool StepFaulted() {
  const GuardedStep* step = GuardedStep::Active();
  return step != nullptr && step->faulted();
}

// Copies the attachment's data into `file` piece by piece. Answers the bytes written; a write
// failure sets `writeErrno`.
uint64_t CopyAttachmentData(libpff_item_t* attachment, const std::filesystem::path& file,
                            uint64_t size, int& writeErrno) {
  const LibpffApi& api = GetLibpffApi();
  writeErrno = 0;
  const int fd = platform::OpenRetrying(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    // Saved at once, before another call can change errno.
    writeErrno = errno;
    return 0;
  }
  // A 3,000-byte attachment gets a 3,000-byte buffer, larger ones 1 MiB at most. The caller passes
  // over size 0, so the buffer is not empty.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kPieceBytes)));
  uint64_t done = 0;
  // The fault test keeps the loop from calling libpff again once the guarded step has faulted.
  while (done < size && !StepFaulted()) {
    // For 2,500,000 bytes the requests are 1,048,576, 1,048,576 and 402,848.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, piece.size()));
    const int got = PffCall([&](libpff_error_t** e) {
      return static_cast<int>(api.libpff_attachment_data_read_buffer(attachment, piece.data(), want, e));
    });
    // End of data and a read error both stop here; the caller sees them as a count below `size`.
    if (got < 1) break;
    // Caps the reported count at the request, so the view below cannot reach past the buffer.
    const size_t taken = std::min(static_cast<size_t>(got), want);
    if (!platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(piece.data()), taken))) {
      // A zero errno would look like success to the caller, so EIO stands in for it.
      writeErrno = errno != 0 ? errno : EIO;
      break;
    }
    done += taken;
  }
  // Close can report a write error that came late. An error already recorded is kept, since it
  // came first.
  if (::close(fd) != 0 && writeErrno == 0) writeErrno = errno;
  return done;
}

// The attached message of an item attachment; false when it is not one.
bool ReadEmbedded(libpff_item_t* attachment, const std::filesystem::path& folder,
                  const std::string& stem, bool includeImages, uint32_t codepage,
                  ManifestMessage& message, ManifestReadOutcome& outcome, int depth) {
  const LibpffApi& api = GetLibpffApi();
  int type = 0;
  // The two entry points can be null in the loaded library, so they are tested before the call;
  // without them the attachment is treated as plain data.
  if (api.libpff_attachment_get_type == nullptr || api.libpff_attachment_get_item == nullptr ||
      PffCall([&](libpff_error_t** e) { return api.libpff_attachment_get_type(attachment, &type, e); }) != 1 ||
      type != kEmbeddedAttachmentType) {
    return false;
  }
  // The top message has depth 0, so attached messages are read at depths 1 to 4, and those inside
  // a depth 4 message are dropped.
  if (depth >= kMaxEmbeddedDepth) {
    ArchiveLogF("ost_att_nested", "%s: an attached message nested deeper than %d levels was left out",
                stem.c_str(), kMaxEmbeddedDepth);
    // True means "dealt with", even though nothing was added; false would send the caller on to
    // copy it as a file.
    return true;
  }
  PffItem inner;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_attachment_get_item(attachment, inner.out(nullptr), e);
      }) != 1 ||
      !inner) {
    ArchiveLogF("ost_att_embedded_fail", "%s: the attached message could not be read", stem.c_str());
    return true;
  }
  auto embedded = std::make_shared<ManifestMessage>();
  // `stem` already ends in this attachment's "_a%03d", so the inner message's files cannot share a
  // name with the outer one's. The inner message also works out its own codepage; the parent's is
  // used just for the entry's name.
  ReadMessageAt(inner.get(), folder, stem, includeImages, *embedded, outcome, depth + 1);
  ManifestAttachment entry;
  entry.name = ReadMessageString(attachment, kPropAttachLongFilename, codepage);
  entry.message = std::move(embedded);
  message.attachments.push_back(std::move(entry));
  return true;
}

void ReadAttachments(libpff_item_t* item, const std::filesystem::path& folder,
                     const std::string& stem, bool includeImages, uint32_t codepage,
                     ManifestMessage& message, ManifestReadOutcome& outcome, int depth) {
  const LibpffApi& api = GetLibpffApi();
  ForEachPffAttachment(item, [&](libpff_item_t* attachment, int p) {
    // An attached message may have filled the disk, and ReadEmbedded still answers true then, so
    // the flag is tested again before each attachment.
    if (outcome.diskFull) return false;
    char position[16];
    // `p` counts from 0 and the name from 1: for message 7 the first attachment is "m00007_a001",
    // and the second one inside that is "m00007_a001_a002".
    std::snprintf(position, sizeof(position), "_a%03d", p + 1);
    if (ReadEmbedded(attachment, folder, stem + position, includeImages, codepage, message,
                     outcome, depth)) {
      return true;
    }
    uint64_t size = 0;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_attachment_get_data_size(attachment, &size, e);
        }) != 1 ||
        size == 0) {
      return true;
    }
    ManifestAttachment entry;
    char fallback[32];
    std::snprintf(fallback, sizeof(fallback), "attachment_%03d.bin", p + 1);
    entry.name = ReadMessageString(attachment, kPropAttachLongFilename, codepage);
    if (entry.name.empty()) entry.name = fallback;
    entry.cid = ReadMessageString(attachment, kPropAttachContentId, codepage);
    entry.mime = ReadMessageString(attachment, kPropAttachMimeTag, codepage);
    // An inline picture stays out when images are not wanted.
    if (!includeImages && !entry.cid.empty()) return true;
    const std::filesystem::path file = folder / (stem + position + ".bin");
    // Tested before the file is created, so a refused attachment leaves nothing on disk.
    if (size >= kManifestAttachmentLimit) {
      ArchiveLogF("ost_att_too_large", "%s: %llu bytes (the writer takes less than 4 GiB)",
                  file.filename().c_str(), static_cast<unsigned long long>(size));
      return true;
    }
    int writeErrno = 0;
    const uint64_t written = CopyAttachmentData(attachment, file, size, writeErrno);
    // A failed open ends up here as well as a failed write; whatever was written is removed before
    // the error is sorted.
    if (writeErrno != 0) {
      ::unlink(file.c_str());
      if (IsDiskFullErrno(writeErrno)) {
        outcome.diskFull = true;
        outcome.failedFile = file;
        outcome.errorText = ErrnoText(writeErrno);
        return false;
      }
      ArchiveLogF("ost_att_write_fail", "%s: %s", file.c_str(), ErrnoText(writeErrno).c_str());
      return true;
    }
    // Nothing could be read, so the empty file goes and the message gets no entry for it.
    if (written == 0) {
      ::unlink(file.c_str());
      return true;
    }
    // A short copy is kept and listed with the bytes that were read; the log holds the difference.
    if (written < size) {
      ArchiveLogF("ost_att_short", "%s: read %llu of %llu bytes", file.filename().c_str(),
                  static_cast<unsigned long long>(written), static_cast<unsigned long long>(size));
    }
    entry.path = platform::SanitizeUtf8(file.string());
    message.attachments.push_back(std::move(entry));
    return true;
  });
}

}  // namespace

void ReadManifestMessage(libpff_item_t* item, const std::filesystem::path& attachmentFolder,
                         int msgIndex, bool includeImages, ManifestMessage& message,
                         ManifestReadOutcome& outcome) {
  char stem[16];
  // "%05d" is a minimum width: 12 gives "m00012" and 123456 gives "m123456".
  std::snprintf(stem, sizeof(stem), "m%05d", msgIndex);
  ReadMessageAt(item, attachmentFolder, stem, includeImages, message, outcome, 0);
}

namespace {

void ReadMessageAt(libpff_item_t* item, const std::filesystem::path& attachmentFolder,
                   const std::string& stem, bool includeImages, ManifestMessage& message,
                   ManifestReadOutcome& outcome, int depth) {
  const LibpffApi& api = GetLibpffApi();
  // The caller reuses the same object, and attachments are appended, so old values must go first.
  message = ManifestMessage();
  uint32_t messageCodepage = 0;
  if (!ReadItem32(item, 0, kPropMessageCodepage, messageCodepage)) messageCodepage = 0;
  uint32_t internetCodepage = 0;
  if (!ReadItem32(item, 0, kPropInternetCodepage, internetCodepage)) internetCodepage = 0;
  // Strings fall back to Windows-1252, while HtmlBodyToUtf8 below receives both codepages as read,
  // with 0 for a missing one.
  const uint32_t codepage = messageCodepage != 0 ? messageCodepage : 1252;

  message.subject = StripSubjectPrefix(ReadMessageString(item, kPropSubject, codepage));
  message.fromName = ReadMessageString(item, kPropSenderName, codepage);
  message.fromEmail = ReadMessageString(item, kPropSenderEmailAddress, codepage);
  message.recipients = SplitDisplayTo(ReadMessageString(item, kPropDisplayTo, codepage));

  const std::string rawHtml = ReadPffString(api.libpff_message_get_html_body_size,
                                            api.libpff_message_get_html_body, item);
  if (!rawHtml.empty()) {
    message.bodyHtml = HtmlBodyToUtf8(rawHtml, internetCodepage, messageCodepage);
    // Done after the conversion to UTF-8, where a "<" byte is never part of a longer character.
    if (!includeImages) message.bodyHtml = StripImgTags(message.bodyHtml);
  }
  // Also taken when the HTML came out empty, for instance a body that was a single image tag with
  // images not wanted.
  if (message.bodyHtml.empty()) {
    message.bodyPlain = platform::SanitizeUtf8(ReadPffString(
        api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body, item));
  }
  message.date = ReadItemFiletime(item, kPropMessageDeliveryTime);
  if (message.date == 0) message.date = ReadItemFiletime(item, kPropClientSubmitTime);
  uint32_t flags = 0;
  // Bit 0 is the MAPI read flag: 0x11 is read, 0x10 unread. A message without the property counts
  // as read.
  message.read = !ReadItem32(item, 0, kPropMessageFlags, flags) || (flags & 1u) != 0;
  ReadAttachments(item, attachmentFolder, stem, includeImages, codepage, message, outcome, depth);
}

}  // namespace

}  // namespace harrowin
