// One e-mail item as the message collection reads it, with the keys duplicate detection
// compares.
#pragma once

#include <cstdint>
#include <string>

namespace harrowin {

struct CollectedMessage {
  std::string folderPath;  // below the walk's start, "\" separated; empty for the start
  int32_t indexInFolder = 0;
  int32_t sequence = 0;
  std::string subject;        // 0x0037 without its prefix marker
  std::string senderAddress;  // 0x0C1F
  std::string recipientsKey;  // display-To parts, trimmed, lower-cased, sorted, ";"-joined
  std::string attachmentsKey; // attachment names, lower-cased, sorted, "|"-joined
  uint64_t bodyHash = 0;
  uint64_t date = 0;  // FILETIME: delivery, else submit time
  uint64_t size = 0;  // 0x0E08
  std::string subjectText;
  std::string from;      // sender address, else sender name
  std::string dateText;  // UTC "YYYY-MM-DDTHH:MM:SSZ" or empty
};

}  // namespace harrowin
