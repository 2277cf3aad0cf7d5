// The attachments a message page lists: names (made up when missing), types, content ids and
// sizes, without the inline pictures that the body shows through "cid:".
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "mail/render/attachment_descriptor.h"
#include "mail/render/mime/eml_message.h"
#include "mail/render/mime/mime_walk.h"

namespace morrick {

// Counts what is written to it and stores nothing.
class CountingBuf : public std::basic_streambuf<char> {
 public:
  ~CountingBuf() override = default;
  std::uint64_t count() const { return count_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  std::uint64_t count_ = 0;
};

// Fills `list` (emptied first) from the parsed message, aligned with the raw top-level
// attachment parts of `raw` when their numbers agree; with `rawParts` set and `raw` given, from
// the whole raw part tree instead. `raw` may be null.
void ListAttachments(const EmlMessage& message, const std::string* raw, std::string_view bodyHtml,
                     std::vector<AttachmentDescriptor>& list, bool rawParts);
void ListAttachmentsFromRawParts(std::string_view raw, std::string_view bodyHtml,
                                 std::vector<AttachmentDescriptor>& list);
// The attachment's name and decoded size; false when the message throws.
bool MeasureAttachment(const EmlMessage& message, std::size_t position, std::string& name, std::int64_t& size);
// True when the lower-cased body holds "cid:" + id (lower-cased) followed by the end, a
// control or blank, or one of "&'();<>\\ and '"'.
bool BodyReferencesCid(std::string_view lowerBody, std::string_view contentId);
bool BodyReferencesCidAnyCase(std::string_view body, std::string_view contentId);
// Size from the raw record: exact for identity parts and clean base64, estimated otherwise.
void AttachmentSizeFromPart(std::string_view raw, const RawPartSpan& part, AttachmentDescriptor& descriptor);
// ".pdf", ".png", ... by exact type; ".bin" for anything else.
std::string ExtensionForMimeType(std::string_view mimeType);

}  // namespace morrick
