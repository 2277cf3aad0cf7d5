// One attachment of a message, and the callback through which the reader hands attachments out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace harrowin {

struct ZelqAttachment {
  std::string name;       // 0x3707 long file name; "<subject>.eml" for an embedded message
  std::string mimeType;   // 0x370E; "message/rfc822" for an embedded message
  std::string contentId;  // 0x3712
  uint8_t isInline = 0;   // contentId is not empty ("inline" is a keyword)
  std::string data;       // the bytes; empty when the data was not read
  uint64_t size = 0;      // declared size; for an embedded message the length of its text
  uint8_t tooLarge = 0;   // the data was not read because of its size
  // The export's route for large data: `data` stays empty and the bytes are read in pieces
  // (AttachmentPieces) while the message is written; `index` is the attachment's position.
  uint8_t streamed = 0;
  int32_t index = -1;
};

// Receives each attachment as it is read; the reference is valid during the call only.
using ZelqAttachmentCallback = std::function<void(const ZelqAttachment&)>;

}  // namespace harrowin
