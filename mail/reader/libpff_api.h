// The process-wide table of libpff entry points, loaded at run time from libpff.so.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/types.h>

// libpff's handle types as its header declares them (opaque integers behind pointers), so that
// no header of ours needs <libpff.h>; libpff_api.cpp checks the entries' types against it.
typedef intptr_t libpff_error_t;
typedef intptr_t libpff_file_t;
typedef intptr_t libpff_item_t;
typedef intptr_t libpff_record_entry_t;
typedef intptr_t libpff_record_set_t;

namespace harrowin {

// Shapes that several entries share.
using PffSizeFn = int (*)(libpff_item_t*, size_t*, libpff_error_t**);
using PffBytesFn = int (*)(libpff_item_t*, uint8_t*, size_t, libpff_error_t**);
using PffCountFn = int (*)(libpff_item_t*, int*, libpff_error_t**);
using PffSubItemFn = int (*)(libpff_item_t*, int, libpff_item_t**, libpff_error_t**);
// An entry of one record set (record set, entry type, ..., flags).
using PffEntrySizeFn = int (*)(libpff_item_t*, int, uint32_t, size_t*, uint8_t, libpff_error_t**);
using PffEntryBytesFn = int (*)(libpff_item_t*, int, uint32_t, uint8_t*, size_t, uint8_t,
                                libpff_error_t**);

// X(entry, type, required, checked). The order is the table's order; the byte-path entries stand
// for the wide ones, which Linux builds do not export. `checked`: the type is compared with
// libpff's declaration; the others are deprecated there (taking their type warns) or missing
// from this libpff build.
#define FNRY_LIBPFF_ENTRIES(X)                                                                     \
  X(libpff_file_initialize, int (*)(libpff_file_t**, libpff_error_t**), true, true)                \
  X(libpff_file_free, int (*)(libpff_file_t**, libpff_error_t**), true, true)                      \
  X(libpff_file_open, int (*)(libpff_file_t*, const char*, int, libpff_error_t**), true, true)     \
  X(libpff_file_close, int (*)(libpff_file_t*, libpff_error_t**), true, true)                      \
  X(libpff_file_get_root_folder,                                                                   \
    int (*)(libpff_file_t*, libpff_item_t**, libpff_error_t**), true, true)                        \
  X(libpff_item_free, int (*)(libpff_item_t**, libpff_error_t**), true, true)                      \
  X(libpff_item_get_type, int (*)(libpff_item_t*, uint8_t*, libpff_error_t**), true, true)         \
  X(libpff_folder_get_utf8_name_size, PffSizeFn, true, true)                                       \
  X(libpff_folder_get_utf8_name, PffBytesFn, true, true)                                           \
  X(libpff_folder_get_number_of_sub_folders, PffCountFn, true, true)                               \
  X(libpff_folder_get_sub_folder, PffSubItemFn, true, true)                                        \
  X(libpff_folder_get_number_of_sub_messages, PffCountFn, true, true)                              \
  X(libpff_folder_get_sub_message, PffSubItemFn, true, true)                                       \
  X(libpff_message_get_number_of_attachments, PffCountFn, false, true)                             \
  X(libpff_message_get_attachment, PffSubItemFn, false, true)                                      \
  X(libpff_attachment_get_data_size,                                                               \
    int (*)(libpff_item_t*, uint64_t*, libpff_error_t**), false, true)                             \
  X(libpff_attachment_data_read_buffer,                                                            \
    ssize_t (*)(libpff_item_t*, uint8_t*, size_t, libpff_error_t**), false, true)                  \
  X(libpff_message_get_entry_value_utf8_string_size,                                               \
    int (*)(libpff_item_t*, uint32_t, size_t*, libpff_error_t**), true, true)                      \
  X(libpff_message_get_entry_value_utf8_string,                                                    \
    int (*)(libpff_item_t*, uint32_t, uint8_t*, size_t, libpff_error_t**), true, true)             \
  X(libpff_message_get_html_body_size, PffSizeFn, true, true)                                      \
  X(libpff_message_get_html_body, PffBytesFn, true, true)                                          \
  X(libpff_message_get_plain_text_body_size, PffSizeFn, true, true)                                \
  X(libpff_message_get_plain_text_body, PffBytesFn, true, true)                                    \
  X(libpff_item_get_entry_value_32bit,                                                             \
    int (*)(libpff_item_t*, int, uint32_t, uint32_t*, uint8_t, libpff_error_t**), true, false)     \
  X(libpff_item_get_entry_value_filetime,                                                          \
    int (*)(libpff_item_t*, int, uint32_t, uint64_t*, uint8_t, libpff_error_t**), false, false)    \
  X(libpff_file_recover_items, int (*)(libpff_file_t*, uint8_t, libpff_error_t**), false, true)    \
  X(libpff_file_get_number_of_recovered_items,                                                     \
    int (*)(libpff_file_t*, int*, libpff_error_t**), false, true)                                  \
  X(libpff_file_get_recovered_item_by_index,                                                       \
    int (*)(libpff_file_t*, int, libpff_item_t**, libpff_error_t**), false, true)                  \
  X(libpff_file_get_number_of_orphan_items,                                                        \
    int (*)(libpff_file_t*, int*, libpff_error_t**), false, true)                                  \
  X(libpff_file_get_orphan_item_by_index,                                                          \
    int (*)(libpff_file_t*, int, libpff_item_t**, libpff_error_t**), false, true)                  \
  X(libpff_item_get_identifier, int (*)(libpff_item_t*, uint32_t*, libpff_error_t**), false, true) \
  X(libpff_item_get_parent_identifier,                                                             \
    int (*)(libpff_item_t*, uint32_t*, libpff_error_t**), false, false)                            \
  X(libpff_file_get_item_by_identifier,                                                            \
    int (*)(libpff_file_t*, uint32_t, libpff_item_t**, libpff_error_t**), false, true)             \
  X(libpff_item_get_number_of_sub_items, PffCountFn, false, true)                                  \
  X(libpff_item_get_sub_item, PffSubItemFn, false, true)                                           \
  X(libpff_folder_get_number_of_sub_associated_contents, PffCountFn, false, true)                  \
  X(libpff_file_is_corrupted, int (*)(libpff_file_t*, libpff_error_t**), false, true)              \
  X(libpff_file_get_number_of_zero_filled_blocks,                                                  \
    int (*)(libpff_file_t*, uint32_t*, libpff_error_t**), false, false)                            \
  X(libpff_file_get_recovery_scan_progress,                                                        \
    int (*)(libpff_file_t*, uint64_t*, uint64_t*, libpff_error_t**), false, false)                 \
  X(libpff_file_signal_abort, int (*)(libpff_file_t*, libpff_error_t**), false, true)              \
  X(libpff_message_get_recipients,                                                                 \
    int (*)(libpff_item_t*, libpff_item_t**, libpff_error_t**), false, true)                       \
  X(libpff_item_get_number_of_record_sets, PffCountFn, false, true)                                \
  X(libpff_item_get_entry_value_utf8_string_size, PffEntrySizeFn, false, false)                    \
  X(libpff_item_get_entry_value_utf8_string, PffEntryBytesFn, false, false)                        \
  X(libpff_item_get_entry_value_binary_data_size, PffEntrySizeFn, false, false)                    \
  X(libpff_item_get_entry_value_binary_data, PffEntryBytesFn, false, false)                        \
  X(libpff_attachment_get_type, int (*)(libpff_item_t*, int*, libpff_error_t**), false, true)      \
  X(libpff_attachment_get_item,                                                                    \
    int (*)(libpff_item_t*, libpff_item_t**, libpff_error_t**), false, true)                       \
  X(libpff_attachment_data_seek_offset,                                                            \
    off64_t (*)(libpff_item_t*, off64_t, int, libpff_error_t**), false, true)                      \
  X(libpff_error_free, void (*)(libpff_error_t**), true, true)                                     \
  X(libpff_get_access_flags_read, int (*)(), true, true)                                           \
  X(libpff_check_file_signature, int (*)(const char*, libpff_error_t**), false, true)              \
  X(libpff_error_sprint, int (*)(libpff_error_t*, char*, size_t), false, true)                     \
  X(libpff_message_get_rtf_body_size, PffSizeFn, false, true)                                      \
  X(libpff_message_get_rtf_body, PffBytesFn, false, true)                                          \
  X(libpff_file_set_ascii_codepage, int (*)(libpff_file_t*, int, libpff_error_t**), false, true)   \
  X(libpff_item_get_record_set_by_index,                                                           \
    int (*)(libpff_item_t*, int, libpff_record_set_t**, libpff_error_t**), false, true)            \
  X(libpff_record_set_free, int (*)(libpff_record_set_t**, libpff_error_t**), false, true)         \
  X(libpff_record_set_get_entry_by_type,                                                           \
    int (*)(libpff_record_set_t*, uint32_t, uint32_t, libpff_record_entry_t**, uint8_t,            \
            libpff_error_t**),                                                                     \
    false, true)                                                                                   \
  X(libpff_record_entry_free, int (*)(libpff_record_entry_t**, libpff_error_t**), false, true)     \
  X(libpff_record_entry_get_value_type,                                                            \
    int (*)(libpff_record_entry_t*, uint32_t*, libpff_error_t**), false, true)                     \
  X(libpff_record_entry_get_data_size,                                                             \
    int (*)(libpff_record_entry_t*, size_t*, libpff_error_t**), false, true)                       \
  X(libpff_record_entry_get_data,                                                                  \
    int (*)(libpff_record_entry_t*, uint8_t*, size_t, libpff_error_t**), false, true)

struct LibpffApi {
#define FNRY_LIBPFF_FIELD(entry, type, required, checked) \
  std::type_identity_t<type> entry = nullptr;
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
