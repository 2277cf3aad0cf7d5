// PstArchive: attachments and embedded messages.
#include "mail/reader/pst_archive.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "mail/reader/archive_log.h"
#include "mail/reader/embedded_message_builder.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "mail/reader/structural_guard.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// Hands the attachments of an open message to a callback one at a time, whole, as metadata only,
// or marked for later reading in pieces. TakeAttachments does the work for both public entry
// points: WalkFolder or WithMessage supplies the message under the archive's lock, and
// ReadAttachments passes it on. A nested message goes through ReadEmbeddedMessage, which fills a
// source, has the owner's hook build the text and returns it as one .eml attachment. Damage is
// gathered as flag bits rather than stopping the message. The epoch is what ties items to the file
// object, so loops stop once a fault has replaced it.
constexpr size_t kPieceBytes = size_t(1) << 20;
// Streamed attachments of up to this much data in all stay open from the walk's look at them
// to their reading, whatever comes after them; a larger one only when it is the last.
constexpr uint64_t kKeptAttachmentBytes = uint64_t(64) << 20;
// Checked against a depth that starts at 0 for the outer message: depths 0 to 3 may still open a
// nested message, and at depth 4 the text note takes its place.
constexpr int kMaxEmbeddedDepth = 4;
constexpr int kEmbeddedAttachmentType = 105;  // 'i': the attachment holds an item
constexpr const char* kNoAttachmentApi = "This libpff build does not support reading attachments.";

// Levels of nested messages being filled on this thread. ReadEmbeddedMessage raises it, and
// TakeAttachments reads it to apply the limit and to turn streaming off inside nested messages.
thread_local int tEmbeddedDepth = 0;

// What stands in the parent for a message nested deeper than the limit.
ZelqAttachment LeftOutNestedMessage() {
  ZelqAttachment note;
  note.name = "nested-message-left-out.txt";
  note.mimeType = "text/plain";
  note.data = "An attached message nested more than four levels deep was left out.\r\n";
  note.size = note.data.size();
  return note;
}

// Callers that do not collect damage pass null, as the two attachment scans at the end do, so a
// null pointer must stay harmless here.
void AddFlags(uint32_t* flags, uint32_t bits) {
  if (flags != nullptr) *flags |= bits;
}

// An attachment stored by value without data and without a name has nothing to show for
// itself: its properties were damaged (a sound one names its file or carries bytes).
bool UnnamedByValue(libpff_item_t* attachment) {
  uint32_t method = 0;
  return ReadItem32(attachment, 0, kPropAttachMethod, method) && method == 1;
}

}  // namespace

// Builds a file name from a subject by turning control characters and those Windows forbids in
// names into "_". For example "Re: Q1/Q2" becomes "Re_ Q1_Q2.eml". The cut comes before the
// extension is added, so a long subject cannot lose ".eml".
std::string EmbeddedMessageFileName(const std::string& subject) {
  std::string name = subject.empty() ? std::string("Attached message") : subject;
  for (char& c : name) {
    // Plain char may be signed, and the bytes of a multi-byte UTF-8 character would then be
    // negative and pass the "below 32" test.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
        c == '?' || c == '\\' || c == '|') {
      c = '_';
    }
  }
  // Cut at a code-point boundary so the name stays valid UTF-8.
  name = std::string(platform::CutUtf8(name, 120));
  return name + ".eml";
}

void PstArchive::ReadAttachments(libpff_item_t* message, const ZelqAttachmentCallback& callback,
                                 uint32_t* flags, AttachmentReadOptions options) {
  // An empty callback leaves the taker empty too; TakeAttachments then still goes through the
  // attachments and gathers flags, but hands nothing over.
  AttachmentTaker take;
  if (callback) take = [&callback](ZelqAttachment& attachment) { callback(attachment); };
  TakeAttachments(message, take, flags, options);
}

void PstArchive::TakeAttachments(libpff_item_t* message, const AttachmentTaker& callback,
                                 uint32_t* flags, AttachmentReadOptions options,
                                 const PstEmlSource* inlineOf, uint64_t* passedBytes) {
  const LibpffApi& api = GetLibpffApi();
  if (message == nullptr || !api.HasAttachments()) return;
  // A fault inside libpff retires the file object together with this message and raises epoch_.
  // Comparing with the starting value keeps the loop from using the dead message again.
  const uint64_t startEpoch = epoch_;
  int count = 0;
  const int counted = PffCall([&](libpff_error_t** e) {
    return api.libpff_message_get_number_of_attachments(message, &count, e);
  });
  // Only -1 is an error and marks the message incomplete; another result, or a count of zero, just
  // means there is nothing to read.
  if (counted == -1) AddFlags(flags, kFlagAttachmentIncomplete);
  if (counted != 1 || count <= 0) return;
  // Pieces are read through the message the walk holds open; nested messages are built whole.
  const uint64_t streamFrom = tEmbeddedDepth > 0 ? 0 : options.streamFrom;
  // Bytes read whole so far for this message. The route of each later attachment depends on this
  // sum as well as on its own size.
  uint64_t heldBytes = 0;
  for (int index = 0; index < count && epoch_ == startEpoch; ++index) {
    // Must run before the next item is opened. With 40 MiB kept nothing happens; with two such
    // items, 80 MiB, all kept items are dropped and Read opens them again by index.
    if (keptPieces_ != nullptr) keptPieces_->ReleaseBeyond(kKeptAttachmentBytes);
    PffItem attachment;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_message_get_attachment(message, index, attachment.out(&epoch_), e);
        }) != 1 ||
        !attachment) {
      // One attachment that cannot be opened costs only itself, unless a fault caused it, in which
      // case the loop condition ends the pass.
      AddFlags(flags, kFlagAttachmentIncomplete);
      continue;
    }

    if (embeddedAsEml && api.HasEmbeddedMessages() && inlineOf == nullptr) {
      int type = 0;
      const int typed = PffCall([&](libpff_error_t** e) {
        return api.libpff_attachment_get_type(attachment.get(), &type, e);
      });
      // An unreadable kind may hide an embedded message, which has no data of its own to read.
      if (typed == -1) AddFlags(flags, kFlagAttachmentIncomplete);
      if (typed == 1 && type == kEmbeddedAttachmentType) {
        ZelqAttachment embedded;
        if (tEmbeddedDepth >= kMaxEmbeddedDepth) {
          ArchiveLogF("embedded_depth", "depth=%d index=%d - nested message left out",
                      tEmbeddedDepth, index);
          AddFlags(flags, kFlagAttachmentIncomplete);
          embedded = LeftOutNestedMessage();
          if (callback) callback(embedded);
        } else if (ReadEmbeddedMessage(attachment.get(), embedded, flags)) {
          if (callback) callback(embedded);
        } else {
          AddFlags(flags, kFlagAttachmentIncomplete);
        }
        // A nested message is finished here whatever the outcome, and never reaches the size and
        // data reading below.
        continue;
      }
    }

    uint64_t declared = 0;
    const int sized = PffCall([&](libpff_error_t** e) {
      return api.libpff_attachment_get_data_size(attachment.get(), &declared, e);
    });
    if (sized == -1) AddFlags(flags, kFlagAttachmentIncomplete);
    // Without data there is nothing to deliver, but a flag is raised only if the attachment has a
    // long file name or is stored by value. The null test comes first so that the properties are
    // not read for a caller without flags.
    if (sized != 1 || declared == 0) {
      if (flags != nullptr &&
          (!ReadMessageString(attachment.get(), kPropAttachLongFilename, StringCodepage()).empty() ||
           UnnamedByValue(attachment.get()))) {
        *flags |= kFlagAttachmentWithoutData;
      }
      continue;
    }

    ZelqAttachment out;
    out.name = platform::SanitizeUtf8(ReadMessageString(attachment.get(), kPropAttachLongFilename, StringCodepage()));
    out.mimeType = platform::SanitizeUtf8(ReadMessageString(attachment.get(), kPropAttachMimeTag, StringCodepage()));
    out.contentId = platform::SanitizeUtf8(ReadMessageString(attachment.get(), kPropAttachContentId, StringCodepage()));
    out.isInline = out.contentId.empty() ? 0 : 1;
    out.size = declared;
    // The string reads above can fault as well, and the item is then retired; leave before
    // anything else touches it.
    if (epoch_ != startEpoch) break;
    // The builder keeps an attachment then only as an inline part of the HTML body.
    if (inlineOf != nullptr &&
        (inlineOf->htmlBody.empty() || out.contentId.find_first_not_of(" \t\r\n") == std::string::npos)) {
      // The declared size is added so the caller knows how much was passed over without its data
      // having been read.
      if (passedBytes != nullptr) *passedBytes += declared;
      continue;
    }

    if (!options.readData) {
      if (callback) callback(out);
      continue;
    }

    const AttachmentRoute route = ChooseAttachmentRoute(declared, streamFrom, heldBytes);
    if (route == AttachmentRoute::kPieces) {
      // Probed before it is announced, because MessagePieces::Read replaces missing data with
      // zeros: without the probe, an unreadable attachment would be delivered as a file of nothing
      // but zeros.
      if (!AttachmentReadable(attachment.get(), declared)) {
        AddFlags(flags, kFlagAttachmentWithoutData | kFlagAttachmentIncomplete);
        continue;
      }
      out.streamed = 1;
      out.index = index;
      // The item moves away here, so `attachment` must not be used afterwards. The index in `out`
      // is what Read later finds it by.
      if (keptPieces_ != nullptr && tEmbeddedDepth == 0) keptPieces_->Keep(index, declared, std::move(attachment));
      if (callback) callback(out);
      continue;
    }

    // Stays false both when the route is not kWhole and when memory runs out, so the two cases
    // share the too-large handling below.
    bool allocated = false;
    if (route == AttachmentRoute::kWhole) {
      try {
        // Filled with zeros at the full declared size, so whatever a short read leaves out is
        // already zero.
        out.data.assign(static_cast<size_t>(declared), '\0');
        allocated = true;
      } catch (const std::bad_alloc&) {
        out.data.clear();
        out.data.shrink_to_fit();
      }
    }
    if (!allocated) {
      AddFlags(flags, kFlagAttachmentIncomplete);
      if (options.reportTooLarge && callback) {
        out.tooLarge = 1;
        callback(out);
      }
      continue;
    }

    size_t filled = 0;
    {
      GuardedStep step("attachment_read", OnArchiveFault, this);
      uint8_t* buffer = reinterpret_cast<uint8_t*>(out.data.data());
      // libpff may return less than was asked for, so reading goes on from `filled` until the
      // buffer is full, a read gives 0 or an error, or the step faults.
      while (filled < out.data.size() && !step.faulted()) {
        const size_t want = out.data.size() - filled;
        libpff_error_t* error = nullptr;
        const ssize_t got = step.Call(
            [&]() { return api.libpff_attachment_data_read_buffer(attachment.get(), buffer + filled, want, &error); },
            static_cast<ssize_t>(-1));
        detail::ReleasePffError(error);
        if (got <= 0) break;
        // Capped at the amount asked for, so `filled` cannot pass the buffer's end and make the
        // next `want` wrap around.
        filled += static_cast<size_t>(got) < want ? static_cast<size_t>(got) : want;
      }
    }
    if (filled == 0) {
      AddFlags(flags, kFlagAttachmentWithoutData | kFlagAttachmentIncomplete);
      continue;
    }
    // A partial read is still delivered at full length: of 1000 declared bytes with 600 read, the
    // last 400 are zeros and the flags say so.
    if (filled < out.data.size()) AddFlags(flags, kFlagZeroFilled | kFlagAttachmentIncomplete);
    // Added before the callback, which may move the data out and leave the string empty.
    heldBytes += out.data.size();
    if (callback) callback(out);
  }
}

bool PstArchive::AttachmentReadable(libpff_item_t* attachment, uint64_t declared) {
  const LibpffApi& api = GetLibpffApi();
  // At most 64 KiB is read. This moves the item's read position, which is why Read seeks back to
  // the start of a kept item.
  std::string probe(static_cast<size_t>(std::min<uint64_t>(declared, 64u << 10)), '\0');
  GuardedStep step("attachment_read", OnArchiveFault, this);
  libpff_error_t* error = nullptr;
  const ssize_t got = step.Call(
      [&]() {
        return api.libpff_attachment_data_read_buffer(
            attachment, reinterpret_cast<uint8_t*>(probe.data()), probe.size(), &error);
      },
      static_cast<ssize_t>(-1));
  detail::ReleasePffError(error);
  return got > 0 && !step.faulted();
}

// Gives the sink exactly attachment.size bytes in pieces of up to 1 MiB, with zeros for what
// cannot be read. False means only that the sink asked to stop; damage shows in the flags, and the
// result is still true.
bool PstArchive::MessagePieces::Read(const ZelqAttachment& attachment,
                                     const AttachmentPieceSink& sink) {
  const LibpffApi& api = GetLibpffApi();
  PstArchive& archive = archive_;
  const uint64_t size = attachment.size;
  uint64_t done = 0;
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(size, kPieceBytes)), '\0');
  uint32_t zeroFilledBefore = 0;
  // The count is taken before and after the reading; a rise means zero-filled blocks turned up
  // meanwhile, though every read may have succeeded.
  const bool countZeroFilled = archive.ZeroFilledBlocks(zeroFilledBefore);
  // A fault since the walk opened the message has retired it with its file object.
  if (archive.epoch_ == epoch_ && message_ != nullptr) {
    PffItem item;
    // The walk's own item of it, read from the start again; without a seek, a fresh one.
    if (api.libpff_attachment_data_seek_offset != nullptr) {
      for (auto& [index, kept] : kept_) {
        if (index == attachment.index && kept && !kept.stale()) item = std::move(kept);
      }
    }
    bool open = item || (PffCall([&](libpff_error_t** e) {
                           return api.libpff_message_get_attachment(message_, attachment.index,
                                                                    item.out(&archive.epoch_), e);
                         }) == 1 &&
                         item);
    if (open && api.libpff_attachment_data_seek_offset != nullptr) {
      // The seek returns the new offset, 0 on success, while the check here expects 1, hence the
      // mapping. If the seek fails nothing is read and the whole attachment becomes zeros.
      open = PffCall([&](libpff_error_t** e) {
               return api.libpff_attachment_data_seek_offset(item.get(), 0, SEEK_SET, e) == 0 ? 1 : -1;
             }) == 1;
    }
    GuardedStep step("attachment_read", OnArchiveFault, &archive);
    while (open && done < size && !step.faulted()) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
      libpff_error_t* error = nullptr;
      const ssize_t got = step.Call(
          [&]() {
            return api.libpff_attachment_data_read_buffer(
                item.get(), reinterpret_cast<uint8_t*>(buffer.data()), want, &error);
          },
          static_cast<ssize_t>(-1));
      detail::ReleasePffError(error);
      if (got <= 0) break;
      const size_t taken = std::min(static_cast<size_t>(got), want);
      done += taken;
      if (!sink(std::string_view(buffer.data(), taken))) return false;
    }
  }
  if (done < size) {
    AddFlags(flags_, kFlagZeroFilled | kFlagAttachmentIncomplete);
    // The buffer still holds the last piece read and must be cleared first. If reading 2.5 MiB
    // stops after 1 MiB, the sink then gets zeros in pieces of 1 MiB and 0.5 MiB.
    std::fill(buffer.begin(), buffer.end(), '\0');
    while (done < size) {
      const size_t zeros = static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size()));
      done += zeros;
      if (!sink(std::string_view(buffer.data(), zeros))) return false;
    }
  }
  uint32_t zeroFilledAfter = zeroFilledBefore;
  if (countZeroFilled && archive.ZeroFilledBlocks(zeroFilledAfter) &&
      zeroFilledAfter > zeroFilledBefore) {
    AddFlags(flags_, kFlagZeroFilled | kFlagAttachmentIncomplete);
  }
  return true;
}

// Turns the item inside an attachment into an .eml. `out` is written only on success; on false the
// caller decides which flag to raise.
bool PstArchive::ReadEmbeddedMessage(libpff_item_t* attachment, ZelqAttachment& out,
                                     uint32_t* flags) {
  if (tEmbeddedDepth >= kMaxEmbeddedDepth) return false;
  const LibpffApi& api = GetLibpffApi();
  if (attachment == nullptr || api.libpff_attachment_get_item == nullptr) return false;
  PffItem item;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_attachment_get_item(attachment, item.out(&epoch_), e);
      }) != 1 ||
      !item) {
    return false;
  }
  PstEmlSource source;
  source.flags = archiveFlags;
  {
    // Lowers the depth on every way out, exceptions included; a level left raised would disable
    // streaming for later messages on this thread.
    struct DepthScope {
      DepthScope() { ++tEmbeddedDepth; }
      ~DepthScope() { --tEmbeddedDepth; }
    } depth;
    GuardedStep step("embedded_message", OnArchiveFault, this);
    FillEmlSource(item.get(), source);
  }
  // The builder works from `source` alone, so the libpff item is let go before the text is built.
  item.Reset();

  const EmbeddedMessageBuilder& builder = hooks.buildEmbeddedMessage;
  if (!builder) return false;
  std::string text;
  std::string error;
  bool built = false;
  // An exception from the owner's hook counts as a failed build, so it costs this nested message
  // and not the walk around it.
  try {
    built = builder(source, text, error);
  } catch (...) {
    built = false;
  }
  if (!built || text.empty()) return false;
  // Only damage bits pass to the parent; the nested source's other flags describe that message
  // alone.
  AddFlags(flags, source.flags & kDamageFlagMask);

  out = ZelqAttachment{};
  out.name = EmbeddedMessageFileName(source.subject);
  out.mimeType = "message/rfc822";
  // The size is that of the built text, since the nested message has no data size of its own.
  out.size = text.size();
  out.data = std::move(text);
  return true;
}

bool PstArchive::ScanFolderAttachments(int folderRow, const PstMessageFilter& filter,
                                       const ZelqAttachmentCallback& callback, std::string& error) {
  error.clear();
  if (!isOpen || !ValidRow(folderRow)) {
    error = "Invalid folder index.";
    return false;
  }
  if (!GetLibpffApi().HasAttachments()) {
    error = kNoAttachmentApi;
    return false;
  }
  // The callback runs while WalkFolder holds the archive's lock, which is not recursive, so it
  // must not call archive methods that take the lock.
  return WalkFolder(
      folderRow, filter,
      [&](const PstMessageInfo&, libpff_item_t* message) {
        // No flags are passed, so damage goes unreported here, and attachments too large to hold
        // are left out without a callback.
        ReadAttachments(message, callback, nullptr, {.readData = true, .reportTooLarge = false});
        return true;
      },
      error, nullptr);
}

bool PstArchive::ReadMessageAttachments(const PstMessageInfo& row,
                                        const ZelqAttachmentCallback& callback, std::string& error) {
  error.clear();
  if (!isOpen) {
    error = "Archive is not open.";
    return false;
  }
  if (!GetLibpffApi().HasAttachments()) {
    error = kNoAttachmentApi;
    return false;
  }
  // The message is open only while WithMessage runs the lambda, under the same lock, so the
  // callback must not keep the item or take the lock again.
  return WithMessage(
      row,
      [&](libpff_item_t* message) {
        ReadAttachments(message, callback, nullptr, {.readData = true, .reportTooLarge = false});
      },
      error);
}

}  // namespace harrowin
