// One message as the message list shows it: identifiers, subject, sender, recipients, size, date.
#pragma once

#include <cstdint>
#include <string>

namespace harrowin {

// Where a message item lives: a folder's sub-messages, the recovered items, the orphan items, or
// a folder's sub-items in libpff's item tree (messages its message list does not give; their
// index is the position in the folder, after the listed ones).
enum class PstSourceKind : uint8_t {
  SubMessage = 0,
  Recovered = 1,
  Orphan = 2,
  ItemTree = 3,
};

struct PstMessageInfo {
  int32_t folderRow = -1;      // row of the folder in the folder table
  int32_t indexInSource = -1;  // index among the source's items
  uint8_t sourceKind = 0;      // a PstSourceKind value
  uint8_t itemType = 0;        // libpff item type (11 e-mail, 12 meeting)
  std::string subject;         // 0x0037 without its prefix marker (UTF-8)
  std::string senderName;      // 0x0C1A
  std::string senderAddress;   // 0x0C1F
  std::string displayTo;       // 0x0E04
  uint32_t size = 0;           // 0x0E08 message size in bytes
  uint64_t date = 0;           // FILETIME: 0x0E06 delivery, else 0x0039 submit; 0 = none
  int32_t attachmentCount = -1;  // -1 = not counted
  uint8_t hasAttachments = 0;  // bit 0x10 of 0x0E07
  uint8_t synthetic = 0;       // the row belongs to a recovered folder
  uint32_t identifier = 0;     // libpff item identifier; 0 = unknown
  uint32_t parentIdentifier = 0;
  uint32_t flags = 0;          // archive flags plus row flags (message_flags.h)
};

}  // namespace harrowin
