// Texts of the mail-archive panel that are plain arithmetic: list sizes, grouped numbers and
// folder labels.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// "%.1f MB" from 1 MiB up, "%u B" below 1 KiB, else "%.1f KB".
std::string FormatListSize(std::uint32_t bytes);

// Decimal digits with a blank between groups of three from the right; negatives give "0".
std::string FormatGroupedNumber(long long n);

// The name, and " (n)" when the count is known (0 or more).
std::string FolderLabel(const std::string& name, int count);

}  // namespace app
