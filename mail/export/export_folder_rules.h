// Which archive folders a mailbox export takes, and how their paths shorten on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

// Equal when the bytes are equal after folding A to Z to a to z; other bytes must match.
bool AsciiCaseEqual(std::string_view a, std::string_view b);

// "Deleted Items" and its Russian names, compared with the whole folder name.
bool IsDeletedItemsFolderName(std::string_view name);

// Calendar, Contacts, Tasks ... (26 names, English and Russian), compared as prefixes of the
// folder's own name.
bool IsNonMailFolderName(std::string_view name);

// Number of leading parent components that every listed folder shares. Each list is one
// folder's path components including its own name, which never counts.
std::size_t CommonParentPrefixLength(const std::vector<std::vector<std::string>>& folders);

// The components that name a folder below the output root: the first min(n - 1, prefix)
// components dropped, so the folder's own name always stays.
std::vector<std::string> DropCommonPrefix(std::vector<std::string> components,
                                          std::size_t prefix);

// The export's date range: both bounds inclusive, 0 for no bound, and a message without a
// date (0) always inside.
inline bool InExportDateRange(std::uint64_t date, std::uint64_t from, std::uint64_t to) {
  return (from == 0 || date == 0 || date >= from) && (to == 0 || date == 0 || date <= to);
}

}  // namespace harrowin
