// The process-wide table of libpff entry points, loaded at run time from libpff.so.1.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <libpff.h>

namespace harrowin {

// Entries that Debian's header marks deprecated, or that this libpff build lacks, are typed by
// hand so that taking their type does not warn.
using PffItemGet32bitFn = int (*)(libpff_item_t*, int, uint32_t, uint32_t*, uint8_t,
                                  libpff_error_t**);
using PffItemGetFiletimeFn = int (*)(libpff_item_t*, int, uint32_t, uint64_t*, uint8_t,
                                     libpff_error_t**);
using PffItemGetUtf8SizeFn = int (*)(libpff_item_t*, int, uint32_t, size_t*, uint8_t,
                                     libpff_error_t**);
using PffItemGetUtf8Fn = int (*)(libpff_item_t*, int, uint32_t, uint8_t*, size_t, uint8_t,
                                 libpff_error_t**);
using PffItemGetBinarySizeFn = int (*)(libpff_item_t*, int, uint32_t, size_t*, uint8_t,
                                       libpff_error_t**);
using PffItemGetBinaryFn = int (*)(libpff_item_t*, int, uint32_t, uint8_t*, size_t, uint8_t,
                                   libpff_error_t**);
using PffFileGetZeroFilledFn = int (*)(libpff_file_t*, uint32_t*, libpff_error_t**);
using PffFileGetRecoveryProgressFn = int (*)(libpff_file_t*, uint64_t*, uint64_t*,
                                             libpff_error_t**);
using PffItemGetParentIdentifierFn = int (*)(libpff_item_t*, uint32_t*, libpff_error_t**);

// X(entry, type, required). The order is the table's order; the byte-path entries stand for the
// wide ones, which Linux builds do not export.
#define FNRY_LIBPFF_ENTRIES(X)                                                              \
  X(libpff_file_initialize, decltype(&::libpff_file_initialize), true)                      \
  X(libpff_file_free, decltype(&::libpff_file_free), true)                                  \
  X(libpff_file_open, decltype(&::libpff_file_open), true)                                  \
  X(libpff_file_close, decltype(&::libpff_file_close), true)                                \
  X(libpff_file_get_root_folder, decltype(&::libpff_file_get_root_folder), true)            \
  X(libpff_item_free, decltype(&::libpff_item_free), true)                                  \
  X(libpff_item_get_type, decltype(&::libpff_item_get_type), true)                          \
  X(libpff_folder_get_utf8_name_size, decltype(&::libpff_folder_get_utf8_name_size), true)  \
  X(libpff_folder_get_utf8_name, decltype(&::libpff_folder_get_utf8_name), true)            \
  X(libpff_folder_get_number_of_sub_folders,                                                \
    decltype(&::libpff_folder_get_number_of_sub_folders), true)                             \
  X(libpff_folder_get_sub_folder, decltype(&::libpff_folder_get_sub_folder), true)          \
  X(libpff_folder_get_number_of_sub_messages,                                               \
    decltype(&::libpff_folder_get_number_of_sub_messages), true)                            \
  X(libpff_folder_get_sub_message, decltype(&::libpff_folder_get_sub_message), true)        \
  X(libpff_message_get_number_of_attachments,                                               \
    decltype(&::libpff_message_get_number_of_attachments), false)                           \
  X(libpff_message_get_attachment, decltype(&::libpff_message_get_attachment), false)       \
  X(libpff_attachment_get_data_size, decltype(&::libpff_attachment_get_data_size), false)   \
  X(libpff_attachment_data_read_buffer, decltype(&::libpff_attachment_data_read_buffer),    \
    false)                                                                                  \
  X(libpff_message_get_entry_value_utf8_string_size,                                        \
    decltype(&::libpff_message_get_entry_value_utf8_string_size), true)                     \
  X(libpff_message_get_entry_value_utf8_string,                                             \
    decltype(&::libpff_message_get_entry_value_utf8_string), true)                          \
  X(libpff_message_get_html_body_size, decltype(&::libpff_message_get_html_body_size), true) \
  X(libpff_message_get_html_body, decltype(&::libpff_message_get_html_body), true)          \
  X(libpff_message_get_plain_text_body_size,                                                \
    decltype(&::libpff_message_get_plain_text_body_size), true)                             \
  X(libpff_message_get_plain_text_body, decltype(&::libpff_message_get_plain_text_body),    \
    true)                                                                                   \
  X(libpff_item_get_entry_value_32bit, PffItemGet32bitFn, true)                             \
  X(libpff_item_get_entry_value_filetime, PffItemGetFiletimeFn, false)                      \
  X(libpff_file_recover_items, decltype(&::libpff_file_recover_items), false)               \
  X(libpff_file_get_number_of_recovered_items,                                              \
    decltype(&::libpff_file_get_number_of_recovered_items), false)                          \
  X(libpff_file_get_recovered_item_by_index,                                                \
    decltype(&::libpff_file_get_recovered_item_by_index), false)                            \
  X(libpff_file_get_number_of_orphan_items,                                                 \
    decltype(&::libpff_file_get_number_of_orphan_items), false)                             \
  X(libpff_file_get_orphan_item_by_index, decltype(&::libpff_file_get_orphan_item_by_index), \
    false)                                                                                  \
  X(libpff_item_get_identifier, decltype(&::libpff_item_get_identifier), false)             \
  X(libpff_item_get_parent_identifier, PffItemGetParentIdentifierFn, false)                 \
  X(libpff_file_get_item_by_identifier, decltype(&::libpff_file_get_item_by_identifier),    \
    false)                                                                                  \
  X(libpff_item_get_number_of_sub_items, decltype(&::libpff_item_get_number_of_sub_items),  \
    false)                                                                                  \
  X(libpff_item_get_sub_item, decltype(&::libpff_item_get_sub_item), false)                 \
  X(libpff_file_is_corrupted, decltype(&::libpff_file_is_corrupted), false)                 \
  X(libpff_file_get_number_of_zero_filled_blocks, PffFileGetZeroFilledFn, false)            \
  X(libpff_file_get_recovery_scan_progress, PffFileGetRecoveryProgressFn, false)            \
  X(libpff_file_signal_abort, decltype(&::libpff_file_signal_abort), false)                 \
  X(libpff_message_get_recipients, decltype(&::libpff_message_get_recipients), false)       \
  X(libpff_item_get_number_of_record_sets, decltype(&::libpff_item_get_number_of_record_sets), \
    false)                                                                                  \
  X(libpff_item_get_entry_value_utf8_string_size, PffItemGetUtf8SizeFn, false)              \
  X(libpff_item_get_entry_value_utf8_string, PffItemGetUtf8Fn, false)                       \
  X(libpff_item_get_entry_value_binary_data_size, PffItemGetBinarySizeFn, false)            \
  X(libpff_item_get_entry_value_binary_data, PffItemGetBinaryFn, false)                     \
  X(libpff_attachment_get_type, decltype(&::libpff_attachment_get_type), false)             \
  X(libpff_attachment_get_item, decltype(&::libpff_attachment_get_item), false)             \
  X(libpff_error_free, decltype(&::libpff_error_free), true)                                \
  X(libpff_get_access_flags_read, decltype(&::libpff_get_access_flags_read), true)          \
  X(libpff_check_file_signature, decltype(&::libpff_check_file_signature), false)           \
  X(libpff_error_sprint, decltype(&::libpff_error_sprint), false)                           \
  X(libpff_message_get_rtf_body_size, decltype(&::libpff_message_get_rtf_body_size), false) \
  X(libpff_message_get_rtf_body, decltype(&::libpff_message_get_rtf_body), false)           \
  X(libpff_file_set_ascii_codepage, decltype(&::libpff_file_set_ascii_codepage), false)     \
  X(libpff_item_get_record_set_by_index, decltype(&::libpff_item_get_record_set_by_index),  \
    false)                                                                                  \
  X(libpff_record_set_free, decltype(&::libpff_record_set_free), false)                     \
  X(libpff_record_set_get_entry_by_type, decltype(&::libpff_record_set_get_entry_by_type),  \
    false)                                                                                  \
  X(libpff_record_entry_free, decltype(&::libpff_record_entry_free), false)                 \
  X(libpff_record_entry_get_value_type, decltype(&::libpff_record_entry_get_value_type),    \
    false)                                                                                  \
  X(libpff_record_entry_get_data_size, decltype(&::libpff_record_entry_get_data_size), false) \
  X(libpff_record_entry_get_data, decltype(&::libpff_record_entry_get_data), false)

struct LibpffApi {
#define FNRY_LIBPFF_FIELD(entry, type, required) type entry = nullptr;
  FNRY_LIBPFF_ENTRIES(FNRY_LIBPFF_FIELD)
#undef FNRY_LIBPFF_FIELD

  // All four attachment entries are present.
  bool HasAttachments() const;
  // All four recipient entries are present.
  bool HasRecipients() const;
  bool HasEmbeddedMessages() const;
  bool HasRecovery() const;
  // The record-set and record-entry functions that read a property's stored bytes.
  bool HasRawEntries() const;
};

// The shared library's file name; error sentences name it as well.
inline constexpr const char* kLibpffName = "libpff.so.1";

// Loads libpff.so.1 once for the process (the executable's folder, its tools/ folder, then the
// system loader) and fills the table. A second call returns the cached path without searching.
// Errors: "libpff.so.1 not found.", "LoadLibrary(libpff.so.1) failed." followed by the path tried
// and the loader's reason, "libpff.so.1 missing exports.". The first existing file is the one
// used: a broken copy fails the load rather than being passed over. Not thread-safe against
// itself: archives open one at a time.
[[nodiscard]] bool LoadLibpff(std::filesystem::path& loadedPath, std::string& error);

// The same search, starting from `folder` instead of the executable's folder (tests).
[[nodiscard]] bool LoadLibpffFrom(const std::filesystem::path& folder,
                                  std::filesystem::path& loadedPath, std::string& error);

// The candidates LoadLibpffFrom tries, in order; the last one is a bare name for the system loader.
std::vector<std::string> LibpffCandidates(const std::filesystem::path& folder);

// The table; every entry is null until a load has succeeded.
const LibpffApi& GetLibpffApi();

// Frees the library and empties the table. The application never calls it.
void UnloadLibpff();

// The number of successful searches since the process started (tests: the cached second load).
int LibpffSearchCount();

}  // namespace harrowin
