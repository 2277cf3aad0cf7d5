// PstArchive: message sources, recipients and the folder walk of an export.
#include "mail/reader/pst_archive.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <set>

#include "mail/reader/archive_log.h"
#include "mail/reader/body_charset.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "mail/reader/rtf_body.h"
#include "mail/reader/structural_guard.h"
#include "platform/ascii_text.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

bool IsMailType(uint8_t type) { return type == 11 || type == 12; }

bool IsBlank(const std::string& text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

std::atomic<bool> gNoAttachmentApiLogged{false};
std::atomic<int> gSourcesLogged{0};

struct StringField {
  uint32_t entry;
  std::string PstEmlSource::*field;
};

constexpr StringField kSourceStrings[] = {
    {kPropTransportMessageHeaders, &PstEmlSource::headers},
    {kPropMessageClass, &PstEmlSource::messageClass},
    {kPropSenderName, &PstEmlSource::senderName},
    {kPropSenderAddressType, &PstEmlSource::senderAddressType},
    {kPropSenderEmailAddress, &PstEmlSource::senderAddress},
    {kPropSenderSmtpAddress, &PstEmlSource::senderSmtpAddress},
    {kPropSentRepresentingName, &PstEmlSource::sentRepresentingName},
    {kPropSentRepresentingAddressType, &PstEmlSource::sentRepresentingAddressType},
    {kPropSentRepresentingEmailAddress, &PstEmlSource::sentRepresentingAddress},
    {kPropSentRepresentingSmtpAddress, &PstEmlSource::sentRepresentingSmtpAddress},
    {kPropDisplayTo, &PstEmlSource::displayTo},
    {kPropDisplayCc, &PstEmlSource::displayCc},
    {kPropDisplayBcc, &PstEmlSource::displayBcc},
    {kPropInternetMessageId, &PstEmlSource::internetMessageId},
    {kPropInReplyToId, &PstEmlSource::inReplyTo},
    {kPropInternetReferences, &PstEmlSource::references},
    {kPropConversationTopic, &PstEmlSource::conversationTopic},
};

}  // namespace

int ReadRecipients(libpff_item_t* item, std::vector<PstRecipient>& rows, bool removeDuplicates,
                   uint32_t codepage) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.HasRecipients()) return 0;
  PffItem recipients;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_message_get_recipients(item, recipients.out(nullptr), e);
      }) != 1 ||
      !recipients) {
    return 0;
  }
  int sets = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_item_get_number_of_record_sets(recipients.get(), &sets, e);
      }) != 1 ||
      sets <= 0) {
    return 0;
  }
  rows.reserve(rows.size() + static_cast<size_t>(sets));
  std::set<std::string> seen;
  GuardedStep* step = GuardedStep::Active();
  for (int set = 0; set < sets; ++set) {
    if (step != nullptr && step->faulted()) break;
    PstRecipient row;
    row.displayName = platform::SanitizeUtf8(ReadRecordSetString(recipients.get(), set, kPropDisplayName, codepage));
    row.addressType = platform::SanitizeUtf8(ReadRecordSetString(recipients.get(), set, kPropAddressType, codepage));
    row.emailAddress = platform::SanitizeUtf8(ReadRecordSetString(recipients.get(), set, kPropEmailAddress, codepage));
    row.smtpAddress = platform::SanitizeUtf8(ReadRecordSetString(recipients.get(), set, kPropSmtpAddress, codepage));
    uint32_t type = 1;
    if (!ReadItem32(recipients.get(), set, kPropRecipientType, type)) type = 1;
    row.type = type;
    if (row.displayName.empty() && row.emailAddress.empty() && row.smtpAddress.empty()) continue;
    if (removeDuplicates) {
      std::string key = std::to_string(row.type);
      key.push_back('\0');
      for (const std::string* part :
           {&row.addressType, &row.emailAddress, &row.smtpAddress, &row.displayName}) {
        key += platform::AsciiLower(*part);
        key.push_back('\0');
      }
      key += ReadRecordSetBinary(recipients.get(), set, kPropRecordKey);
      if (!seen.insert(key).second) continue;
    }
    rows.push_back(std::move(row));
  }
  // A fault leaves the recipients item to the retired file object.
  if (step != nullptr && step->faulted()) recipients.Abandon();
  return sets;
}

bool PstArchive::ZeroFilledBlocks(uint32_t& count) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_file_get_number_of_zero_filled_blocks == nullptr || file_ == nullptr) return false;
  uint32_t value = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_file_get_number_of_zero_filled_blocks(file_, &value, e);
      }) != 1) {
    return false;
  }
  count = value;
  return true;
}

bool PstArchive::FillBodies(libpff_item_t* item, PstEmlSource& source) {
  const LibpffApi& api = GetLibpffApi();
  uint32_t internetCodepage = 0;
  uint32_t messageCodepage = 0;
  if (!ReadItem32(item, 0, kPropInternetCodepage, internetCodepage)) internetCodepage = 0;
  if (!ReadItem32(item, 0, kPropMessageCodepage, messageCodepage)) messageCodepage = 0;

  GuardedStep step("message_body", OnArchiveFault, this);
  PropertyRead htmlRead = PropertyRead::kAbsent;
  const std::string html = ReadPffString(api.libpff_message_get_html_body_size,
                                         api.libpff_message_get_html_body, item, &htmlRead);
  PropertyRead plainRead = PropertyRead::kAbsent;
  source.plainBody = api.HasRawEntries()
                         ? ReadStringEntry(item, 0, kPropBody, StringCodepage(), &plainRead)
                         : platform::SanitizeUtf8(ReadPffString(
                               api.libpff_message_get_plain_text_body_size,
                               api.libpff_message_get_plain_text_body, item, &plainRead));
  source.htmlBody = HtmlBodyToUtf8(html, internetCodepage, messageCodepage);
  if (step.faulted()) return false;
  if (htmlRead == PropertyRead::kFailed || plainRead == PropertyRead::kFailed) {
    source.flags |= kFlagBodyMissing;
  }

  const bool noHtml = source.htmlBody.empty();
  const bool noText = IsBlank(source.plainBody);
  if (!noHtml || api.libpff_message_get_rtf_body_size == nullptr ||
      api.libpff_message_get_rtf_body == nullptr) {
    return true;
  }
  const std::string rtf =
      ReadPffString(api.libpff_message_get_rtf_body_size, api.libpff_message_get_rtf_body, item);
  if (step.faulted()) return false;
  if (rtf.empty()) return true;
  if (RtfEncapsulatesHtml(rtf)) {
    source.htmlBody = RtfToHtml(rtf);
  } else if (noText && source.plainBody.empty()) {
    source.plainBody = RtfToText(rtf);
  }
  return true;
}

void PstArchive::FillEmlSource(libpff_item_t* item, PstEmlSource& source,
                               const std::string* subject, uint64_t streamFrom) {
  const LibpffApi& api = GetLibpffApi();
  const uint64_t startEpoch = epoch_;
  const bool haveZeroFilledApi = api.libpff_file_get_number_of_zero_filled_blocks != nullptr &&
                                 file_ != nullptr;
  uint32_t zeroFilledBefore = 0;
  if (haveZeroFilledApi && !ZeroFilledBlocks(zeroFilledBefore)) zeroFilledBefore = 0;

  SetCodepageFor(item);
  source.subject = subject != nullptr
                       ? *subject
                       : platform::SanitizeUtf8(StripSubjectPrefix(ReadMessageString(item, kPropSubject, StringCodepage())));
  for (const StringField& field : kSourceStrings) {
    source.*field.field = platform::SanitizeUtf8(ReadMessageString(item, field.entry, StringCodepage()));
  }
  source.submitTime = ReadItemFiletime(item, kPropClientSubmitTime);
  source.deliveryTime = ReadItemFiletime(item, kPropMessageDeliveryTime);
  source.creationTime = ReadItemFiletime(item, kPropCreationTime);
  uint32_t messageFlags = 0;
  if (ReadItem32(item, 0, kPropMessageFlags, messageFlags)) {
    source.messageFlags = messageFlags;
    source.hasMessageFlags = 1;
  }
  if (epoch_ != startEpoch) return;

  if (!FillBodies(item, source)) return;

  const int recipientRows = ReadRecipients(item, source.recipients, repairMode, StringCodepage());
  if (epoch_ != startEpoch) return;
  if (recipientRows > 0 && source.recipients.empty()) {
    source.flags |= kFlagRecipientsDropped | kFlagRecipientsLost;
  }

  uint64_t passedBytes = 0;
  if (api.HasAttachments()) {
    TakeAttachments(
        item,
        [&source](ZelqAttachment& attachment) { source.attachments.push_back(std::move(attachment)); },
        &source.flags, {.readData = true, .reportTooLarge = true, .streamFrom = streamFrom},
        inlineAttachmentsOnly ? &source : nullptr, &passedBytes);
    if (epoch_ != startEpoch) return;
  } else if (!gNoAttachmentApiLogged.exchange(true)) {
    ArchiveLog("fnry_source", "libpff has no attachment API - messages exported without attachments");
  }

  if (source.htmlBody.empty() && source.plainBody.empty()) {
    uint64_t attachmentBytes = passedBytes;
    for (const ZelqAttachment& attachment : source.attachments) {
      attachmentBytes += attachment.streamed ? attachment.size : attachment.data.size();
    }
    uint32_t size = 0;
    if (!ReadItem32(item, 0, kPropMessageSize, size)) size = 0;
    if (source.synthetic || size > attachmentBytes + 4096) source.flags |= kFlagBodyMissing;
  }

  if (haveZeroFilledApi) {
    uint32_t zeroFilledAfter = zeroFilledBefore;
    if (!ZeroFilledBlocks(zeroFilledAfter)) zeroFilledAfter = zeroFilledBefore;
    if (zeroFilledAfter > zeroFilledBefore) {
      source.flags |= kFlagZeroFilled;
      if (!source.attachments.empty()) source.flags |= kFlagAttachmentIncomplete;
    }
  }

  if (repairMode) {
    if (hooks.markRecoveredMessage) hooks.markRecoveredMessage(source);
  }

  if (gSourcesLogged.fetch_add(1) < 20) {
    ArchiveLogF("fnry_source",
                "folder=%d msg=%d hdr=%zu subj=%zu html=%zu text=%zu recip_rows=%d recip_kept=%zu "
                "att=%zu flags=%s dates=%d%d%d",
                source.folderRow, source.indexInSource, source.headers.size(),
                source.subject.size(), source.htmlBody.size(), source.plainBody.size(),
                recipientRows, source.recipients.size(), source.attachments.size(),
                source.hasMessageFlags ? "y" : "n", source.submitTime ? 1 : 0,
                source.deliveryTime ? 1 : 0, source.creationTime ? 1 : 0);
  }
}

bool PstArchive::WalkFolder(int folderRow, const PstMessageFilter& filter,
                            const MessageVisitor& visit, std::string& error, WalkCounts* counts,
                            WalkRange range) {
  if (counts != nullptr) *counts = WalkCounts{};
  BusyScope busyScope(*this);
  std::lock_guard<std::mutex> guard(lock);

  libpff_item_t* folder = nullptr;
  if (!CachedFolderItem(folderRow, folder)) {
    error = "Folder item unavailable.";
    return false;
  }
  uint64_t folderEpoch = epoch_;
  const PstFolderInfo& info = folders[folderRow];
  std::vector<std::pair<uint8_t, int>> work;
  if (info.synthetic) {
    for (int32_t index : info.messageIndices) {
      if (index >= 0 && index < static_cast<int32_t>(messages.size())) {
        work.emplace_back(messages[index].sourceKind, messages[index].indexInSource);
      }
    }
  } else {
    int count = info.count;
    if (count < 0) {
      GuardedStep step("message_count", OnArchiveFault, this);
      count = CountFolderMessages(folder, folderRow);
    }
    for (int i = 0; i < count; ++i) work.emplace_back(PositionSource(info, i).first, i);
  }
  const bool synthetic = info.synthetic != 0;
  if (range.first > 0 || range.count < static_cast<int>(work.size())) {
    const std::size_t first = std::min(work.size(), static_cast<std::size_t>(std::max(0, range.first)));
    const std::size_t last =
        std::min(work.size(), first + static_cast<std::size_t>(std::max(0, range.count)));
    work = std::vector<std::pair<uint8_t, int>>(work.begin() + static_cast<std::ptrdiff_t>(first),
                                                work.begin() + static_cast<std::ptrdiff_t>(last));
  }

  // Kept up to date as the walk goes: a filter or sink may read how far it has come.
  WalkCounts ownCounts;
  WalkCounts& seen = counts != nullptr ? *counts : ownCounts;
  seen = WalkCounts{};
  for (size_t w = 0; w < work.size(); ++w) {
    // A fault retired the file object: reach the folder again in the fresh one.
    if (!synthetic && epoch_ != folderEpoch) {
      folderEpoch = epoch_;
      if (!CachedFolderItem(folderRow, folder)) {
        ArchiveLogF("walk", "folder=%d: folder unreachable after a fault - %zu messages left out",
                    folderRow, work.size() - w);
        seen.unopened += static_cast<int>(work.size() - w);
        break;
      }
    }
    GuardedStep step("message_source", OnArchiveFault, this);
    PffItem message;
    if (!OpenFolderMessage(folder, folderRow, work[w].first, work[w].second, message)) {
      ++seen.unopened;
      continue;
    }
    bool typeFailed = false;
    const uint8_t type = GetItemType(message.get(), &typeFailed);
    if (typeFailed) {
      ++seen.unopened;
      continue;
    }
    if (!IsMailType(type)) {
      // libpff types an item by its message class; a class that no sound item stores (empty,
      // control or non-ASCII bytes) is damage to the item, not another kind of item.
      if (type == 0 &&
          !IsWellFormedMessageClass(ReadMessageString(message.get(), kPropMessageClass, StringCodepage()))) {
        ArchiveLogF("walk", "folder=%d position=%d: the message class is damaged - counted failed",
                    folderRow, work[w].second);
        ++seen.unopened;
      } else {
        ++seen.other;
      }
      continue;
    }
    SetCodepageFor(message.get());
    PstMessageInfo row;
    row.folderRow = folderRow;
    row.indexInSource = work[w].second;
    row.sourceKind = work[w].first;
    row.itemType = type;
    row.subject = platform::SanitizeUtf8(StripSubjectPrefix(ReadMessageString(message.get(), kPropSubject, StringCodepage())));
    row.date = ReadItemFiletime(message.get(), kPropMessageDeliveryTime);
    if (row.date == 0) row.date = ReadItemFiletime(message.get(), kPropClientSubmitTime);
    if (walkReadsMessageSize && !ReadItem32(message.get(), 0, kPropMessageSize, row.size)) row.size = 0;
    if (step.faulted()) {
      ++seen.unopened;
      continue;
    }
    ++seen.visited;
    if (filter) {
      const ZelqMsgAction action = filter(row);
      if (action == ZelqMsgAction::Stop) break;
      if (action != ZelqMsgAction::Process) continue;
    }
    if (!visit(row, message.get())) {
      seen.untried = static_cast<int>(work.size() - w - 1);
      break;
    }
  }
  return true;
}

bool PstArchive::ForEachMessage(int folderRow, const PstMessageFilter& filter,
                                const PstMessageSink& sink, std::string& error, WalkCounts* counts,
                                WalkRange range) {
  error.clear();
  if (!isOpen || !ValidRow(folderRow)) {
    error = "Invalid folder index.";
    return false;
  }
  const uint8_t synthetic = folders[folderRow].synthetic;
  return WalkFolder(
      folderRow, filter,
      [&](const PstMessageInfo& row, libpff_item_t* message) {
        if (!sink) return true;
        PstEmlSource source;
        source.folderRow = folderRow;
        source.indexInSource = row.indexInSource;
        source.flags = archiveFlags;
        source.synthetic = synthetic;
        // Made first: a fault while the source is filled retires the message for the pieces too.
        MessagePieces pieces(*this, message, &source.flags);
        {
          struct KeptScope {
            MessagePieces*& slot;
            ~KeptScope() { slot = nullptr; }
          } kept{keptPieces_ = &pieces};
          FillEmlSource(message, source, &row.subject, streamAttachmentsFrom);
        }
        if (HasStreamedAttachments(source)) source.pieces = &pieces;
        return sink(row, source);
      },
      error, counts, range);
}

bool PstArchive::ReadMessageSource(const PstMessageInfo& row, PstEmlSource& source,
                                   std::string& error) {
  error.clear();
  source = PstEmlSource{};
  source.folderRow = row.folderRow;
  source.indexInSource = row.indexInSource;
  source.flags = row.flags;
  source.synthetic = row.synthetic;
  if (!isOpen) {
    error = "Archive is not open.";
    return false;
  }
  return WithMessage(row, [&](libpff_item_t* message) { FillEmlSource(message, source); }, error);
}

bool PstArchive::WithMessage(const PstMessageInfo& row,
                             const std::function<void(libpff_item_t*)>& use, std::string& error) {
  BusyScope busyScope(*this);
  std::lock_guard<std::mutex> guard(lock);
  libpff_item_t* folder = nullptr;
  if (!CachedFolderItem(row.folderRow, folder)) {
    error = "Folder item unavailable.";
    return false;
  }
  GuardedStep step("message_source", OnArchiveFault, this);
  PffItem message;
  if (!OpenFolderMessage(folder, row.folderRow, row.sourceKind, row.indexInSource, message)) {
    error = "Message not found in folder.";
    return false;
  }
  use(message.get());
  return true;
}

}  // namespace harrowin
