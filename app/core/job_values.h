// The main window's job values kept in the settings store between runs: the last
// destination, the resize page's sizes and units, the format choice, and the rename and
// canvas options of the settings record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/core/app_settings.h"

namespace platform {
class SettingsStore;
}

namespace app {

// What the resize page holds for a job; the Start button copies it into the settings.
struct ResizePageValues {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int widthType = 1;   // unit combo entry: 0 "%", 1 pixel, 2 KB (target file size)
  int heightType = 1;
  bool keepAspect = true;
  bool IsTargetSizeMode() const { return widthType == 2 || heightType == 2; }
};

struct JobValues {
  std::string lastDir;  // the destination text; empty when none was stored
  ResizePageValues resize;
  int format = 0;       // the convert page's format combo
};

// Reads what is stored; a missing or malformed value keeps the field. "LastDir" equal to
// `overwriteEntry` is not taken.
void LoadJobValues(const platform::SettingsStore& store, std::string_view overwriteEntry, JobValues& values,
                   AppSettings& settings);
// Writes the values into `store` ("LastDir" only when it differs from `overwriteEntry`).
void StoreJobValues(platform::SettingsStore& store, std::string_view overwriteEntry, const JobValues& values,
                    const AppSettings& settings);
// Loads `file` and applies LoadJobValues; silent on failure.
void LoadJobValues(const std::filesystem::path& file, std::string_view overwriteEntry, JobValues& values,
                   AppSettings& settings);
// Merges the values into `file` under its lock; false with `error` on failure.
bool SaveJobValues(const std::filesystem::path& file, std::string_view overwriteEntry, const JobValues& values,
                   const AppSettings& settings, std::string& error);

// The Start button's copy of the resize page into the settings' image options.
void ApplyResizePage(const ResizePageValues& page, AppSettings& settings);

}  // namespace app
