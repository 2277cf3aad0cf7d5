// Job values in the settings store.
#include "app/core/job_values.h"

#include "platform/settings_store.h"

namespace app {
namespace {

constexpr std::size_t kLastDirBytes = 261 * 2;
constexpr std::size_t kRenameTextBytes = 260 * 2;

template <typename T>
void ReadDwordInto(const platform::SettingsStore& store, std::string_view name, T& field) {
  if (const auto v = store.ReadDword(name)) field = static_cast<T>(*v);
}

}  // namespace

void LoadJobValues(const platform::SettingsStore& store, std::string_view overwriteEntry, JobValues& values,
                   AppSettings& s) {
  if (const auto dir = store.ReadString("LastDir", kLastDirBytes); dir && !dir->empty() && *dir != overwriteEntry)
    values.lastDir = *dir;
  if (const auto w = store.ReadDword("width"); w && *w != 0) values.resize.width = *w;
  if (const auto h = store.ReadDword("height"); h && *h != 0) values.resize.height = *h;
  ReadDwordInto(store, "widthType", values.resize.widthType);
  ReadDwordInto(store, "heightType", values.resize.heightType);
  ReadDwordInto(store, "format", values.format);
  ReadDwordInto(store, "_case", s.renameCase);
  ReadDwordInto(store, "usePrefix", s.usePrefix);
  ReadDwordInto(store, "useSuffix", s.useSuffix);
  ReadDwordInto(store, "canvas.width", s.canvasWidth);
  ReadDwordInto(store, "canvas.height", s.canvasHeight);
  ReadDwordInto(store, "canvas.use", s.useCanvas);
  ReadDwordInto(store, "bgcolor", s.canvasColor);
  if (const auto p = store.ReadString("prefix", kRenameTextBytes)) s.prefix = *p;
  if (const auto p = store.ReadString("suffix", kRenameTextBytes)) s.suffix = *p;
}

void StoreJobValues(platform::SettingsStore& store, std::string_view overwriteEntry, const JobValues& values,
                    const AppSettings& s) {
  if (values.lastDir != overwriteEntry) store.SetString("LastDir", values.lastDir);
  store.SetDword("width", values.resize.width);
  store.SetDword("height", values.resize.height);
  store.SetDword("widthType", static_cast<std::uint32_t>(values.resize.widthType));
  store.SetDword("heightType", static_cast<std::uint32_t>(values.resize.heightType));
  store.SetDword("format", static_cast<std::uint32_t>(values.format));
  store.SetDword("_case", static_cast<std::uint32_t>(s.renameCase));
  store.SetDword("usePrefix", static_cast<std::uint32_t>(s.usePrefix));
  store.SetDword("useSuffix", static_cast<std::uint32_t>(s.useSuffix));
  store.SetDword("canvas.width", static_cast<std::uint32_t>(s.canvasWidth));
  store.SetDword("canvas.height", static_cast<std::uint32_t>(s.canvasHeight));
  store.SetDword("canvas.use", static_cast<std::uint32_t>(s.useCanvas));
  store.SetDword("bgcolor", s.canvasColor);
  store.SetString("prefix", s.prefix);
  store.SetString("suffix", s.suffix);
}

void LoadJobValues(const std::filesystem::path& file, std::string_view overwriteEntry, JobValues& values,
                   AppSettings& settings) {
  platform::SettingsStore store(file);
  std::string error;
  if (!store.Load(error)) return;
  LoadJobValues(store, overwriteEntry, values, settings);
}

bool SaveJobValues(const std::filesystem::path& file, std::string_view overwriteEntry, const JobValues& values,
                   const AppSettings& settings, std::string& error) {
  platform::SettingsStore store(file);
  return store.Update([&](platform::SettingsStore& s) { StoreJobValues(s, overwriteEntry, values, settings); },
                      error);
}

void ApplyResizePage(const ResizePageValues& page, AppSettings& s) {
  s.widthInPercent = page.widthType == 0 ? 1 : 0;
  s.heightInPercent = page.heightType == 0 ? 1 : 0;
  s.targetWidth = static_cast<std::int32_t>(page.width);
  s.targetHeight = static_cast<std::int32_t>(page.height);
  s.fitToFileSize = page.widthType == 2 ? 1 : 0;
  if (page.widthType == 2) s.targetSizeKB = static_cast<std::int32_t>(page.width);
}

}  // namespace app
