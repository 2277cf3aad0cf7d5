// Run-time binding of libpff.
#include "mail/reader/libpff_api.h"

#include <string_view>
#include <system_error>
#include <type_traits>

#include <libpff.h>

#include "platform/dynamic_library.h"
#include "platform/paths.h"

namespace harrowin {
namespace {

// The table's hand-written types must be libpff's own (its handle typedefs are checked by the
// redeclaration itself).
#define FNRY_LIBPFF_CHECK_true(entry, type) \
  static_assert(std::is_same_v<type, decltype(&::entry)>, #entry " differs from libpff.h");
#define FNRY_LIBPFF_CHECK_false(entry, type)
#define FNRY_LIBPFF_CHECK(entry, type, required, checked) FNRY_LIBPFF_CHECK_##checked(entry, type)
FNRY_LIBPFF_ENTRIES(FNRY_LIBPFF_CHECK)
#undef FNRY_LIBPFF_CHECK
#undef FNRY_LIBPFF_CHECK_false
#undef FNRY_LIBPFF_CHECK_true

struct Binding {
  platform::DynamicLibrary library;
  LibpffApi api;
  std::filesystem::path path;
  int searches = 0;
};

Binding& TheBinding() {
  static Binding binding;
  return binding;
}

// Fills `api` from `library`; false at the first missing required entry.
bool ResolveEntries(const platform::DynamicLibrary& library, LibpffApi& api) {
  bool complete = true;
#define FNRY_LIBPFF_RESOLVE(entry, type, required, checked)     \
  api.entry = library.SymbolAs<type>(#entry);                   \
  if (required && api.entry == nullptr) complete = false;
  FNRY_LIBPFF_ENTRIES(FNRY_LIBPFF_RESOLVE)
#undef FNRY_LIBPFF_RESOLVE
  return complete;
}

// "LoadLibrary(libpff.so.1) failed. <path>: <reason>" of a file that exists but does not load.
std::string LoadFailureText(const std::string& path, std::string_view loaderText) {
  // The loader's text usually starts with the path itself; it is named once.
  const std::string prefix = path + ": ";
  if (loaderText.starts_with(prefix)) loaderText.remove_prefix(prefix.size());
  return std::string("LoadLibrary(") + kLibpffName + ") failed. " + path + ": " +
         std::string(loaderText);
}

}  // namespace

bool LibpffApi::HasAttachments() const {
  return libpff_message_get_number_of_attachments && libpff_message_get_attachment &&
         libpff_attachment_get_data_size && libpff_attachment_data_read_buffer;
}

bool LibpffApi::HasRecipients() const {
  return libpff_message_get_recipients && libpff_item_get_number_of_record_sets &&
         libpff_item_get_entry_value_utf8_string_size && libpff_item_get_entry_value_utf8_string;
}

bool LibpffApi::HasEmbeddedMessages() const {
  return libpff_attachment_get_type && libpff_attachment_get_item;
}

bool LibpffApi::HasRawEntries() const {
  return libpff_item_get_record_set_by_index && libpff_record_set_free &&
         libpff_record_set_get_entry_by_type && libpff_record_entry_free &&
         libpff_record_entry_get_value_type && libpff_record_entry_get_data_size &&
         libpff_record_entry_get_data;
}

bool LibpffApi::HasRecovery() const {
  return libpff_file_recover_items && libpff_file_get_number_of_recovered_items &&
         libpff_file_get_recovered_item_by_index;
}

std::vector<std::string> LibpffCandidates(const std::filesystem::path& folder) {
  std::vector<std::string> candidates;
  if (!folder.empty()) {
    candidates.push_back((folder / kLibpffName).lexically_normal().string());
    candidates.push_back((folder / "tools" / kLibpffName).lexically_normal().string());
  }
  candidates.push_back(kLibpffName);
  return candidates;
}

bool LoadLibpffFrom(const std::filesystem::path& folder, std::filesystem::path& loadedPath,
                    std::string& error) {
  error.clear();
  Binding& binding = TheBinding();
  if (binding.library.IsOpen()) {
    loadedPath = binding.path;
    return true;
  }
  binding.searches++;

  // A file beside the executable that exists but does not load is a load failure; the system
  // loader's bare name that finds nothing is "not found".
  platform::DynamicLibrary library;
  std::string taken;
  for (const std::string& candidate : LibpffCandidates(folder)) {
    const bool bareName = candidate.find('/') == std::string::npos;
    if (!bareName) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(candidate, ec)) continue;
      std::string loadError;
      if (!library.Open(candidate, loadError)) {
        error = LoadFailureText(candidate, loadError);
        return false;
      }
      taken = candidate;
      break;
    }
    std::string loadError;
    if (library.Open(candidate, loadError)) taken = candidate;
  }
  if (!library.IsOpen()) {
    error = std::string(kLibpffName) + " not found.";
    return false;
  }

  LibpffApi api;
  if (!ResolveEntries(library, api)) {
    library.Close();
    error = std::string(kLibpffName) + " missing exports.";
    return false;
  }

  std::filesystem::path mapped = library.LoadedPath();
  binding.path = mapped.empty() ? std::filesystem::path(taken) : mapped;
  binding.api = api;
  binding.library = std::move(library);
  loadedPath = binding.path;
  return true;
}

bool LoadLibpff(std::filesystem::path& loadedPath, std::string& error) {
  return LoadLibpffFrom(platform::ExecutableFolder(), loadedPath, error);
}

const LibpffApi& GetLibpffApi() { return TheBinding().api; }

void UnloadLibpff() {
  Binding& binding = TheBinding();
  binding.api = LibpffApi{};
  binding.library.Close();
  binding.path.clear();
}

int LibpffSearchCount() { return TheBinding().searches; }

}  // namespace harrowin
