// File names for attachments saved from mail: safe names, unique names, relative links,
// message sub-folder names, the extended-length path form and sizes for people.
// Names are UTF-8; their limits count UTF-16 units as the rules were made for (120 units,
// extensions up to 16) and also keep every name within 255 bytes, the file-system limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morrick {

inline constexpr std::size_t kMaxNameUnits = 120;
inline constexpr std::size_t kMaxExtensionUnits = 16;
inline constexpr std::size_t kMaxNameBytes = 255;

// A safe file name (1 to 120 units, at most 255 bytes): invisible characters dropped,
// "\"*/:<>?\\|" replaced by "_", trailing dots and blanks removed, reserved device names
// prefixed with "_", long names cut keeping the extension; "attachment" when nothing is left.
std::string SanitizeFileName(std::string_view utf8Name);


// Only the last dot counts; it starts the extension when it is not the first character and
// the extension (dot included) has at most 16 units.
void SplitExtension(std::string_view utf8Name, std::string& stem, std::string& extension);

// A name not yet in `usedNames` (compared ignoring case): the name itself, else
// stem " (n)" extension for n = 2, 3, ...; it is added to the list. After 99,999 tries the
// name comes back unchanged and the list stays as it was.
std::string MakeUniqueName(std::vector<std::string>& usedNames, std::string_view safeName);

// Every byte but A-Z a-z 0-9 ( ) - . _ ~ as %XX (upper-case hex).
std::string PercentEncode(std::string_view utf8);

// "./" + encoded folder name + "/" + encoded file name.
std::string MakeRelativeLink(std::string_view folderName, std::string_view fileName);

// The message index with at least five digits ("%05d").
std::string FormatMessageFolder(std::int32_t messageIndex);

// "~" unless exact; bytes below 1024 as "N B", else "%.1f" with KB, MB, GB or TB (factor
// 1024); empty for a negative count.
std::string FormatByteSize(std::int64_t bytes, bool exact);

// The extended-length text form of a path ("\\?\" or "\\?\UNC\" in front, slashes turned
// into backslashes). A text function for callers that store or show that form; files are
// always reached through their plain paths.
std::string MakeExtendedPath(std::string_view path);

}  // namespace morrick
