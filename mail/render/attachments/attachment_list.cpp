// Attachment listing of a parsed message.
#include "mail/render/attachments/attachment_list.h"

#include <exception>
#include <new>
#include <ostream>

#include "mail/render/mime/byte_text.h"

namespace morrick {
namespace {

struct ExtensionEntry {
  std::string_view type;
  std::string_view extension;
};

constexpr ExtensionEntry kExtensions[] = {
    {"message/rfc822", ".eml"},
    {"message/global", ".eml"},
    {"application/vnd.ms-outlook", ".msg"},
    {"application/pdf", ".pdf"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/jpg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/bmp", ".bmp"},
    {"image/tiff", ".tif"},
    {"image/webp", ".webp"},
    {"text/plain", ".txt"},
    {"text/html", ".html"},
    {"text/calendar", ".ics"},
    {"text/csv", ".csv"},
    {"application/zip", ".zip"},
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
};

bool EndsReference(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u <= 32 || std::string_view("\"&'();<>\\").find(c) != std::string_view::npos;
}

}  // namespace

CountingBuf::int_type CountingBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  ++count_;
  return c;
}

std::streamsize CountingBuf::xsputn(const char*, std::streamsize n) {
  if (n > 0) count_ += static_cast<std::uint64_t>(n);
  return n;
}

std::string ExtensionForMimeType(std::string_view mimeType) {
  for (const ExtensionEntry& e : kExtensions) {
    if (e.type == mimeType) return std::string(e.extension);
  }
  return ".bin";
}

bool BodyReferencesCid(std::string_view lowerBody, std::string_view contentId) {
  if (lowerBody.empty() || contentId.empty()) return false;
  const std::string needle = "cid:" + LowerCase(std::string(contentId));
  for (std::size_t at = lowerBody.find(needle); at != std::string_view::npos; at = lowerBody.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after == lowerBody.size() || EndsReference(lowerBody[after])) return true;
  }
  return false;
}

bool BodyReferencesCidAnyCase(std::string_view body, std::string_view contentId) {
  return BodyReferencesCid(LowerCase(std::string(body)), contentId);
}

void AttachmentSizeFromPart(std::string_view raw, const RawPartSpan& part, AttachmentDescriptor& d) {
  if (part.bodyLength == 0) {
    d.size = 0;
    d.sizeExact = true;
  } else if (part.identity) {
    d.size = static_cast<std::int64_t>(part.bodyLength);
    d.sizeExact = true;
  } else if (!part.base64) {
    d.size = static_cast<std::int64_t>(part.bodyLength);
    d.sizeExact = false;
  } else {
    const std::int64_t decoded = Base64DecodedSize(raw, part.bodyOffset, part.bodyLength);
    d.size = decoded >= 0 ? decoded : static_cast<std::int64_t>(part.bodyLength * 3 / 4);
    d.sizeExact = decoded >= 0;
  }
}

bool MeasureAttachment(const EmlMessage& message, std::size_t position, std::string& name, std::int64_t& size) {
  try {
    CountingBuf counter;
    std::ostream out(&counter);
    name = message.WriteAttachment(position + 1, out);
    size = static_cast<std::int64_t>(counter.count());
    return true;
  } catch (...) {
    return false;
  }
}

void ListAttachments(const EmlMessage& message, const std::string* raw, std::string_view bodyHtml,
                     std::vector<AttachmentDescriptor>& list, bool rawParts) {
  list.clear();
  if (rawParts && raw != nullptr) {
    ListAttachmentsFromRawParts(*raw, bodyHtml, list);
    return;
  }
  const std::size_t n = message.AttachmentCount();
  if (n == 0) return;
  std::vector<RawPartSpan> parts;
  if (raw != nullptr) ListRawAttachmentParts(*raw, parts);
  const bool aligned = raw != nullptr && parts.size() == n;
  std::string lowerBody;
  bool lowered = false;
  for (std::size_t p = 0; p < n; ++p) {
    AttachmentDescriptor d;
    d.index = static_cast<std::int32_t>(p);
    if (aligned) {
      d.name = parts[p].fileName;
      d.mimeType = parts[p].contentType;
      d.contentId = parts[p].contentId;
      AttachmentSizeFromPart(*raw, parts[p], d);
    }
    if (d.name.empty()) {
      std::string name;
      std::int64_t size = -1;
      if (MeasureAttachment(message, p, name, size)) {
        if (d.name.empty()) d.name = name;
        if (!aligned) {
          d.size = size;
          d.sizeExact = true;
        }
      }
      if (d.name.empty()) {
        d.name = "attachment_" + std::to_string(p + 1) + ExtensionForMimeType(d.mimeType);
        d.nameMadeUp = true;
      }
    }
    if (!d.contentId.empty() && !bodyHtml.empty()) {
      if (!lowered) {
        lowerBody = LowerCase(std::string(bodyHtml));
        lowered = true;
      }
      if (BodyReferencesCid(lowerBody, d.contentId)) continue;
    }
    list.push_back(std::move(d));
  }
}

void ListAttachmentsFromRawParts(std::string_view raw, std::string_view bodyHtml,
                                 std::vector<AttachmentDescriptor>& list) {
  std::vector<RawLeafPart> parts;
  WalkRawMimeParts(raw, parts);
  std::string lowerBody;
  bool lowered = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const RawLeafPart& part = parts[i];
    if (!part.contentId.empty() && !bodyHtml.empty()) {
      if (!lowered) {
        lowerBody = LowerCase(std::string(bodyHtml));
        lowered = true;
      }
      if (BodyReferencesCid(lowerBody, part.contentId)) continue;
    }
    AttachmentDescriptor d;
    d.index = static_cast<std::int32_t>(i);
    d.fromRawPart = true;
    d.name = part.fileName;
    d.mimeType = part.contentType;
    d.contentId = part.contentId;
    AttachmentSizeFromPart(raw, part, d);
    if (d.name.empty()) {
      d.name = "attachment_" + std::to_string(list.size() + 1) + ExtensionForMimeType(d.mimeType);
      d.nameMadeUp = true;
    }
    list.push_back(std::move(d));
  }
}

}  // namespace morrick
