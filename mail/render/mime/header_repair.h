// Rewriting a message's headers so that the strict parser accepts it: repair mode keeps what it
// can, strip mode keeps only the nine well-known top-level fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/render/mime/header_repair_types.h"

namespace morrick {

// False for an empty text (out untouched); otherwise out = RebuildEmlHeaders(text, mode) and the
// answer says whether it differs from the text.
[[nodiscard]] bool RepairEmlHeaders(std::string_view text, std::string& out);
[[nodiscard]] bool StripEmlHeaders(std::string_view text, std::string& out);

std::string RebuildEmlHeaders(std::string_view text, bool strip);

std::vector<EmlLine> SplitEmlLines(std::string_view text);
// True when a field starts at lines[index] (non-empty, not indented, holding a colon).
bool ParseHeaderField(const std::vector<EmlLine>& lines, std::size_t index, HeaderField& field);
// Every piece as "display <addr>" or "<addr>"; unusable addresses become the sender placeholder.
// anyValid is set (never cleared) when some piece held a valid address.
std::string RepairAddressList(std::string_view value, bool& anyValid);
// Pieces at commas and semicolons outside quotes and angle brackets, trimmed, empty ones left out.
std::vector<std::string> SplitAddressList(std::string_view value);

}  // namespace morrick
