// The source of one message's MIME text: stored headers, address properties, dates, bodies,
// recipients and attachments, as read from the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/reader/zelq_attachment.h"

namespace harrowin {

class AttachmentPieces;

struct PstRecipient {
  std::string displayName;   // 0x3001
  std::string addressType;   // 0x3002
  std::string emailAddress;  // 0x3003
  std::string smtpAddress;   // 0x39FE
  uint32_t type = 1;         // 0x0C15: 1 To, 2 Cc, 3 Bcc; 1 when unreadable
};

// Every string is UTF-8; the bodies are converted to UTF-8 from the message's code page.
struct PstEmlSource {
  std::string headers;                      // 0x007D transport message headers
  std::string subject;                      // 0x0037 without its prefix marker
  std::string messageClass;                 // 0x001A
  std::string senderName;                   // 0x0C1A
  std::string senderAddressType;            // 0x0C1E
  std::string senderAddress;                // 0x0C1F
  std::string senderSmtpAddress;            // 0x5D01
  std::string sentRepresentingName;         // 0x0042
  std::string sentRepresentingAddressType;  // 0x0064
  std::string sentRepresentingAddress;      // 0x0065
  std::string sentRepresentingSmtpAddress;  // 0x5D02
  std::string displayTo;                    // 0x0E04
  std::string displayCc;                    // 0x0E03
  std::string displayBcc;                   // 0x0E02
  std::string internetMessageId;            // 0x1035
  std::string inReplyTo;                    // 0x1042
  std::string references;                   // 0x1039
  std::string conversationTopic;            // 0x0070
  uint64_t submitTime = 0;                  // FILETIME 0x0039
  uint64_t deliveryTime = 0;                // FILETIME 0x0E06
  uint64_t creationTime = 0;                // FILETIME 0x3007
  uint32_t messageFlags = 0;                // 0x0E07
  uint8_t hasMessageFlags = 0;              // messageFlags could be read
  std::string htmlBody;
  std::string plainBody;
  std::vector<PstRecipient> recipients;
  std::vector<ZelqAttachment> attachments;
  int32_t folderRow = -1;      // -1 for an embedded message
  int32_t indexInSource = -1;  // -1 for an embedded message
  uint32_t flags = 0;          // archive flags plus damage flags (message_flags.h)
  uint8_t synthetic = 0;       // the message comes from a recovered folder
  // Reads the attachments marked `streamed`; set only during an export walk's sink call.
  AttachmentPieces* pieces = nullptr;
};

// Whether any attachment of the source is left in the archive, to be read in pieces.
inline bool HasStreamedAttachments(const PstEmlSource& source) {
  for (const ZelqAttachment& attachment : source.attachments) {
    if (attachment.streamed) return true;
  }
  return false;
}

}  // namespace harrowin
