// File-system names and folders of a mailbox export: name clean-up, mbox and EML paths,
// EML file names, folder creation and removal, whole-file writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

// Limits in UTF-16 units, applied before the byte limit of the file system.
inline constexpr std::size_t kNameComponentUnits = 120;
inline constexpr std::size_t kEmlSubjectUnits = 60;
inline constexpr std::size_t kFlatMboxNameUnits = 150;
// Longest name of one path part in UTF-8 bytes (NAME_MAX).
inline constexpr std::size_t kMaxNameBytes = 255;
// Room an mbox file name keeps for the writer's " (n)" probes of the Rename rule.
inline constexpr std::size_t kRenameProbeBytes = 7;  // " (9999)"


// The name without trailing dots and blanks.
std::string TrimTrailingDotsAndBlanks(std::string_view name);

// Cuts a UTF-8 name to kMaxNameBytes - suffixBytes at a code-point boundary, so that a
// suffix of that many bytes can follow; trailing dots and blanks of the cut go, and an
// empty result becomes "_".
std::string FitNameBytes(std::string_view name, std::size_t suffixBytes);

// One safe file or folder name from an archive name (UTF-8; malformed bytes become U+FFFD):
// control characters and "*/:<>?\| become "_", trailing dots and blanks go, reserved
// device names get a leading "_", at most 120 UTF-16 units (a surrogate pair is never
// split), then at most 255 - suffixBytes bytes. Never empty, never "." or "..".
std::string SanitizeFileNameComponent(std::string_view name, std::size_t suffixBytes = 0);

// File name without folder and without its last extension (".pst" stays whole).
std::string PathStem(const std::filesystem::path& path);

// a / b; b alone when a is empty.
std::filesystem::path JoinPath(const std::filesystem::path& a, const std::filesystem::path& b);

// The non-empty parts of an archive folder path between backslashes.
std::vector<std::string> SplitFolderPath(std::string_view path);

// The folder and every missing parent exist afterwards (judged by the final state).
[[nodiscard]] bool CreateDirectoryTree(const std::filesystem::path& path);

// The flat mbox name of a folder, without ".mbox": the sanitised components joined with
// "-"; a name over 150 units (or one too long in bytes to take ".mbox" and a " (n)" probe)
// is shortened and gets "-%08x" of an FNV-1a-32 hash over the UTF-16 units of the whole
// joined name.
std::string FlatMboxName(const std::vector<std::string>& components);

// Gives sibling archive folders distinct names on disk when their sanitised names collide
// ("A:B" and "A?B"): the first keeps the name, later ones get " (2)", " (3)", ... in the
// order they are asked for, which is the folder table's order, so runs are repeatable.
// One table serves one export run.
class FolderNameTable {
 public:
  // The disk name (stem) of one archive name inside `parent`. `suffixes` are the endings
  // the stem will carry on disk (tree: "" and ".sbd"; flat: ".mbox"; EML: ""); a stem is
  // free only when none of stem + suffix is taken. `row` >= 0 claims the name for that
  // folder row (the folder's own name); a second row with the very same archive path gets
  // a name of its own, so it never shares the first one's file. A numbered stem leaves
  // `reserveBytes` (at least the longest suffix) for what follows it on disk.
  std::string Resolve(const std::filesystem::path& parent, const std::string& archiveName,
                      const std::string& base, const std::vector<std::string>& suffixes,
                      int row, std::size_t reserveBytes = 0);
  // Takes `name` inside `parent` for something else (the report file), so no folder gets it.
  void Reserve(const std::filesystem::path& parent, const std::string& name);

 private:
  struct Entry {
    std::string stem;
    int ownerRow = -1;
  };
  struct Level {
    std::map<std::string, Entry> byArchiveName;
    std::set<std::string> taken;
  };
  std::map<std::string, Level> levels_;
};

// The mbox file of one archive folder (its components after the common prefix), with its
// folders made. Tree: root/A.sbd/B.sbd/Leaf (no extension); flat: root/A-B-Leaf.mbox.
// `parentSbd`, in the tree, is the ".sbd" folder of the file the parent really got (after a
// rename), which then holds the leaf.
[[nodiscard]] bool BuildMboxPath(const std::filesystem::path& root,
                                 const std::vector<std::string>& components, bool flatLayout,
                                 int row, FolderNameTable& names, std::filesystem::path& path,
                                 const std::filesystem::path* parentSbd = nullptr);

// The EML folder of one archive folder (plain folder names), made on disk.
[[nodiscard]] bool CreateEmlFolder(const std::filesystem::path& root,
                                   const std::vector<std::string>& components, int row,
                                   FolderNameTable& names, std::filesystem::path& folder);

// "<subject>-%04d.eml", unique within `usedNames` (one folder of one run); records it.
std::string MakeEmlFileName(std::string_view subject, int sequence,
                            std::set<std::string>& usedNames);

// Removes every empty folder below `folder` (not `folder` itself); follows no links and
// ignores every failure.
void RemoveEmptySubfolders(const std::filesystem::path& folder);

// Writes `bytes` as a new file (an existing one is replaced). A file that cannot be written
// whole is removed, so no partial file stays behind.
[[nodiscard]] bool WriteWholeFile(const std::filesystem::path& path, std::string_view bytes,
                                  std::string& error);

// "<text> (errno N: <strerror>)" for the given errno value.
std::string FormatErrnoSentence(std::string_view text, int errorNumber);

}  // namespace harrowin
