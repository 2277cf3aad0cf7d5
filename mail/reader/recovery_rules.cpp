// The recovery's rules for out-of-tree items.
#include "mail/reader/recovery_rules.h"

#include <cstdio>

namespace harrowin {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

bool IsRecoverableMessageClass(const std::string& messageClass) {
  return messageClass.empty() || messageClass == "IPM" || StartsWith(messageClass, "IPM.") ||
         StartsWith(messageClass, "IPC.") || StartsWith(messageClass, "REPORT.");
}

bool IsBlankOutOfTreeRow(const PstMessageInfo& row) {
  return row.subject.empty() && row.senderName.empty() && row.senderAddress.empty() &&
         row.displayTo.empty() && row.size == 0 && row.date == 0 && row.hasAttachments == 0;
}

bool IsRecoveredItemsIdentifier(uint32_t identifier) {
  return identifier == 0 || identifier == 0x122 || identifier == 0x8022;
}

std::string OutOfTreeFolderName(uint32_t identifier, const std::string& recordedName) {
  if (!recordedName.empty()) return recordedName;
  if (identifier == 0x8042) return "Deleted Items";
  char name[32];
  std::snprintf(name, sizeof(name), "noname_%08x", identifier);
  return name;
}

}  // namespace harrowin
