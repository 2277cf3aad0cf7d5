// The message collection: a guarded walk that reads the keys of each e-mail item.
#include "mail/export/documents/message_collection.h"

#include <algorithm>

#include "mail/export/documents/duplicates.h"
#include "mail/export/documents/export_thread_state.h"
#include "mail/export/pst_writer/manifest_text.h"
#include "mail/reader/pff_direct_file.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "platform/ascii_text.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// Walks an archive through libpff and turns its messages into the records that duplicate detection
// compares. CollectPstMessages loads the library, opens the file and passes a CollectionVisitor to
// the walk. ReadMessage fills one pending record and CommitMessage moves it into the caller's
// vector, so a message that is read but not committed leaves no trace there. Recipient and
// attachment lists are lower-cased and sorted at this stage, because DuplicateKey takes them as
// they are.
constexpr const char* kPrefix = "CollectPstMessages: ";

std::string JoinSorted(std::vector<std::string> parts, char separator) {
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Order, letter case and stray separators do not matter: "Bob; alice;" gives "alice;bob".
std::string RecipientsKey(std::string_view displayTo) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= displayTo.size()) {
    size_t end = displayTo.find(';', begin);
    if (end == std::string_view::npos) end = displayTo.size();
    std::string part = platform::AsciiLower(TrimBlanks(displayTo.substr(begin, end - begin)));
    if (!part.empty()) parts.push_back(std::move(part));
    begin = end + 1;
  }
  return JoinSorted(std::move(parts), ';');
}

class CollectionVisitor : public PffWalkVisitor {
 public:
  explicit CollectionVisitor(std::vector<CollectedMessage>& out) : out_(out) {}

  void ReadMessage(libpff_item_t* item, int index, const std::string& folderPath) override {
    const LibpffApi& api = GetLibpffApi();
    // Starts from a fresh record so that nothing remains of the previous message, whether it was
    // moved out or never committed.
    pending_ = CollectedMessage();
    CollectedMessage& r = pending_;
    uint32_t codepage = 0;
    // Settled before the string reads below, which need it; a missing or zero codepage falls back
    // to 1252.
    if (!ReadItem32(item, 0, kPropMessageCodepage, codepage) || codepage == 0) codepage = 1252;
    r.folderPath = folderPath;
    r.indexInFolder = index;
    r.subject = platform::SanitizeUtf8(StripSubjectPrefix(ReadMessageString(item, kPropSubject, codepage)));
    r.senderAddress = ReadMessageString(item, kPropSenderEmailAddress, codepage);
    r.recipientsKey = RecipientsKey(ReadMessageString(item, kPropDisplayTo, codepage));
    r.attachmentsKey = AttachmentsKey(item, codepage);
    const std::string html = ReadPffString(api.libpff_message_get_html_body_size,
                                           api.libpff_message_get_html_body, item);
    std::string plain;
    // BodyHash prefers plain text when it gets any, so reading it only without HTML makes the HTML
    // body decide the hash whenever there is one.
    if (html.empty()) {
      plain = ReadPffString(api.libpff_message_get_plain_text_body_size,
                            api.libpff_message_get_plain_text_body, item);
    }
    r.bodyHash = BodyHash(html, plain);
    r.date = ReadItemFiletime(item, kPropMessageDeliveryTime);
    // The submit time stands in for a missing delivery time. If both are missing the date stays 0,
    // which FindDuplicates takes as no date.
    if (r.date == 0) r.date = ReadItemFiletime(item, kPropClientSubmitTime);
    uint32_t size = 0;
    if (ReadItem32(item, 0, kPropMessageSize, size)) r.size = size;
    r.subjectText = r.subject;
    // The sender's name is used only in this field; senderAddress stays empty, so the name does
    // not enter the duplicate key.
    r.from = r.senderAddress.empty() ? ReadMessageString(item, kPropSenderName, codepage) : r.senderAddress;
    r.dateText = FormatIsoDateUtc(r.date);
  }

  bool CommitMessage() override {
    // Taken before the push, so it equals the record's index in the vector, starting at 0.
    pending_.sequence = static_cast<int32_t>(out_.size());
    out_.push_back(std::move(pending_));
    return true;
  }

 private:
  static std::string AttachmentsKey(libpff_item_t* item, uint32_t codepage) {
    std::vector<std::string> names;
    ForEachPffAttachment(item, [&](libpff_item_t* attachment, int) {
      std::string name = platform::AsciiLower(ReadMessageString(attachment, kPropAttachLongFilename, codepage));
      // Attachments without a long file name are left out; "b.PDF" and "a.txt" give "a.txt|b.pdf".
      if (!name.empty()) names.push_back(std::move(name));
      return true;
    });
    return JoinSorted(std::move(names), '|');
  }

  std::vector<CollectedMessage>& out_;
  CollectedMessage pending_;
};

}  // namespace

bool CollectPstMessages(const std::filesystem::path& path, std::vector<CollectedMessage>& out) {
  ClearLastExport();
  // Cleared before the checks, so that a failed call does not leave an earlier run's records with
  // the caller.
  out.clear();
  if (path.empty()) {
    SetLastExportError(std::string(kPrefix) + "null path argument");
    return false;
  }
  std::filesystem::path loaded;
  std::string loadError;
  if (!LoadLibpff(loaded, loadError)) {
    SetLastExportError(loadError.empty() ? std::string(kPrefix) + "libpff.so.1 not available"
                                         : loadError);
    return false;
  }
  PffDirectFile file;
  PffDirectFile::OpenFailure failure;
  std::string libpffText;
  if (!file.Open(path, failure, libpffText)) {
    SetLastExportError(std::string(kPrefix) + OpenFailureSentence(failure));
    return false;
  }
  CollectionVisitor visitor(out);
  PffWalkOptions options;
  options.folderStep = "collect_folder";
  options.messageStep = "collect_message";
  file.Walk(visitor, options);
  // An archive that yields no messages still succeeds, with a count of 0.
  SetLastExportCount(static_cast<int>(out.size()));
  return true;
}

}  // namespace harrowin
