// Where things live: the executable, the XDG folders and the two private per-user roots.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The maker's folder, in its two spellings: lower case below the XDG config and state
// folders (settings, logs), capitalised below the temporary root (work folders).
inline constexpr const char* kVendorFolder = "kestrelvin";
inline constexpr const char* kVendorWorkFolder = "Kestrelvin";

// The running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ExecutablePath();
// Its folder, without a trailing separator; empty when unknown.
std::filesystem::path ExecutableFolder();

// $HOME, else the password database's home; empty when neither is known.
std::filesystem::path HomeFolder();

// XDG base folders: the variable when it holds an absolute path, else the default below $HOME.
std::filesystem::path XdgConfigHome();  // ~/.config
std::filesystem::path XdgStateHome();   // ~/.local/state
std::filesystem::path XdgDataHome();    // ~/.local/share
std::filesystem::path XdgCacheHome();   // ~/.cache

// $TMPDIR when it names an absolute path, else /tmp.
std::filesystem::path SystemTemporaryFolder();

// Makes `folder` (one level) if missing and checks that it is a real folder (not a link),
// owned by this user and closed to everybody else (mode 0700; a wider mode is narrowed).
// Fills `error` with an English sentence on failure.
[[nodiscard]] bool EnsurePrivateFolder(const std::filesystem::path& folder, std::string& error);

// Private per-user roots (mode 0700, owner checked); empty with `error` set on failure.
// Runtime root: locks and sockets, under $XDG_RUNTIME_DIR ("fennary"), or when that is unset
// a folder "fennary-runtime-<uid>" under the system temporary folder.
std::filesystem::path RuntimeRoot(std::string& error);
// Temporary root: work folders and staged files, "fennary-<uid>" under the system
// temporary folder.
std::filesystem::path TemporaryRoot(std::string& error);

}  // namespace platform
