// Windows' reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9): file names kept clear of
// them so that output copied to Windows stays usable. Two callers judge a name by different rules.
#pragma once

#include <string_view>

namespace platform {

enum class ReservedNameRule {
  // The part before the first dot exactly, A to Z in any case: "CON.txt" is reserved,
  // "CON " and "COM\u00B9" are not (mailbox export names).
  BeforeDot,
  // The part before the first dot with trailing blanks trimmed, and the superscript digits
  // U+00B9, U+00B2 and U+00B3 counted as COM/LPT numbers (attachment file names).
  BeforeDotTrimmedWithSuperscripts,
};

// Whether the UTF-8 file name `name` is a reserved device name under `rule`.
bool IsReservedDeviceName(std::string_view name, ReservedNameRule rule);

}  // namespace platform
