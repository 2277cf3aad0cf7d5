// The recovery's rules for out-of-tree items: which messages it keeps and which folder
// identifiers stand for the "Recovered Items" folder itself.
#pragma once

#include <cstdint>
#include <string>

#include "mail/reader/pst_message_info.h"

namespace harrowin {

inline constexpr const char* kRecoveredItemsName = "Recovered Items";
inline constexpr const char* kLostAndFoundName = "Lost&Found";
// Parent chains longer than this end in Lost&Found.
inline constexpr size_t kMaxRecoveryChain = 64;

// Empty, "IPM", or beginning with "IPM.", "IPC." or "REPORT." (case-sensitive).
bool IsRecoverableMessageClass(const std::string& messageClass);

// A row without subject, sender, address, recipients, size, date and attachments.
bool IsBlankOutOfTreeRow(const PstMessageInfo& row);

// 0, the root folder (0x122) and the root of the search folders (0x8022).
bool IsRecoveredItemsIdentifier(uint32_t identifier);

// The name of an out-of-tree folder: its recorded name, "Deleted Items" for 0x8042, else
// "noname_%08x".
std::string OutOfTreeFolderName(uint32_t identifier, const std::string& recordedName);

}  // namespace harrowin
