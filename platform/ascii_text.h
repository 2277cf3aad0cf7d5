// ASCII-only text helpers for protocol and file-format words (header names, MIME types,
// extensions), which compare without regard to case whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A to Z become a to z; every other byte (UTF-8 sequences too) is unchanged.
std::string AsciiLower(std::string_view text);
// Whether the two are equal once A to Z are lowered, without making the lowered copies.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform
