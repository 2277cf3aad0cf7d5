// The RFC 822 date text of a FILETIME, in UTC. The exported mail and the preview page differ
// only in how the day of the month is written.
#pragma once

#include <cstdint>
#include <string>

namespace morrick {

enum class Rfc822Day {
  AsNeeded,  // "Sun, 5 Jan 2020 10:02:03 +0000" (exported mail's Date header)
  TwoDigits,  // "Sun, 05 Jan 2020 10:02:03 +0000" (the preview page)
};

// English names, always in UTC; empty for 0 or a time that cannot be converted.
std::string FormatRfc822Date(std::uint64_t fileTime, Rfc822Day day);

}  // namespace morrick
