// Property readers over libpff items.
#include "mail/reader/pff_readers.h"

#include <array>
#include <new>
#include <vector>

#include <libpff.h>

#include "mail/reader/pff_handles.h"
#include "mail/reader/string_value.h"

namespace harrowin {
namespace {

// Strings larger than this are not properties but damage.
constexpr size_t kMaxStringSize = size_t(1) << 30;
constexpr uint32_t kValueTypeBoolean = 0x000B;

// The size-then-bytes pattern of libpff: `sizeCall(size*, error**)` then
// `getCall(bytes, size, error**)`. Sizes at or below `minimumSize` count as no value.
template <typename SizeCall, typename GetCall>
std::string ReadSized(SizeCall&& sizeCall, GetCall&& getCall, size_t minimumSize, bool stripNuls,
                      PropertyRead* outcome = nullptr) {
  PropertyRead ignored;
  PropertyRead& result = outcome != nullptr ? *outcome : ignored;
  result = PropertyRead::kFailed;
  size_t size = 0;
  const int sized = PffCall([&](libpff_error_t** e) { return sizeCall(&size, e); });
  if (sized == 0 || (sized == 1 && size <= minimumSize)) {
    result = PropertyRead::kAbsent;
    return {};
  }
  if (sized != 1 || size > kMaxStringSize) return {};
  std::string value;
  try {
    value.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return {};  // a damaged size; the property stays empty
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(value.data());
  if (PffCall([&](libpff_error_t** e) { return getCall(bytes, size, e); }) != 1) return {};
  if (stripNuls) StripTrailingNuls(value);
  result = PropertyRead::kRead;
  return value;
}

// Frees a record set or entry unless a fault retired the objects it belongs to.
template <typename Handle, typename FreeFn>
void FreeRecord(Handle*& handle, FreeFn freeFn) {
  if (handle == nullptr) return;
  GuardedStep* step = GuardedStep::Active();
  if (step != nullptr && step->faulted()) {
    AbandonPffPointer(reinterpret_cast<const void*>(handle));
  } else {
    PffCall([&](libpff_error_t** e) { return freeFn(&handle, e); });
  }
  handle = nullptr;
}

// Looks up one entry of a record set and hands it to `use`, then frees both. The answer is
// libpff's for the lookup: 1 when `use` ran, 0 when there is no such entry, -1 when the record
// set or the entry cannot be read.
template <typename Use>
int WithRecordEntry(libpff_item_t* item, int recordSet, uint32_t entryType, uint32_t valueType,
                    uint8_t flags, Use&& use) {
  const LibpffApi& api = GetLibpffApi();
  libpff_record_set_t* set = nullptr;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_item_get_record_set_by_index(item, recordSet, &set, e);
      }) != 1 ||
      set == nullptr) {
    return -1;
  }
  libpff_record_entry_t* entry = nullptr;
  int found = PffCall([&](libpff_error_t** e) {
    return api.libpff_record_set_get_entry_by_type(set, entryType, valueType, &entry, flags, e);
  });
  if (found == 1 && entry == nullptr) found = 0;
  if (found == 1) use(entry);
  FreeRecord(entry, api.libpff_record_entry_free);
  FreeRecord(set, api.libpff_record_set_free);
  return found;
}

}  // namespace

std::string PffErrorText(libpff_error_t* error, size_t bufferSize) {
  const LibpffApi& api = GetLibpffApi();
  if (error == nullptr || api.libpff_error_sprint == nullptr || bufferSize == 0) return {};
  std::vector<char> buffer(bufferSize, '\0');
  if (api.libpff_error_sprint(error, buffer.data(), buffer.size()) <= 0) return {};
  buffer.back() = '\0';
  std::string text(buffer.data());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

namespace detail {
void ReleasePffError(libpff_error_t*& error) {
  if (error == nullptr) return;
  GuardedStep* step = GuardedStep::Active();
  if (step != nullptr && step->faulted()) {
    AbandonPffPointer(reinterpret_cast<const void*>(error));
  } else if (GetLibpffApi().libpff_error_free != nullptr) {
    GetLibpffApi().libpff_error_free(&error);
  }
  error = nullptr;
}
}  // namespace detail

void StripTrailingNuls(std::string& text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
}

std::string ReadStringEntry(libpff_item_t* item, int recordSet, uint32_t entryType,
                            uint32_t codepage, PropertyRead* outcome) {
  PropertyRead ignored;
  PropertyRead& result = outcome != nullptr ? *outcome : ignored;
  result = PropertyRead::kFailed;
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.HasRawEntries()) return {};
  std::string text;
  const int found = WithRecordEntry(
      item, recordSet, entryType, 0, LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE,
      [&](libpff_record_entry_t* entry) {
        uint32_t valueType = 0;
        size_t size = 0;
        if (PffCall([&](libpff_error_t** e) {
              return api.libpff_record_entry_get_value_type(entry, &valueType, e);
            }) != 1) {
          return;
        }
        const int sized = PffCall([&](libpff_error_t** e) {
          return api.libpff_record_entry_get_data_size(entry, &size, e);
        });
        if (sized == 0 || (sized == 1 && size == 0)) {
          result = PropertyRead::kAbsent;
          return;
        }
        if (sized != 1 || size > kMaxStringSize) return;
        // Most strings (names, addresses, subjects) fit the local buffer, so they cost no
        // allocation before their decoded copy.
        std::array<char, 1024> local;
        std::string large;
        try {
          char* bytes = local.data();
          if (size > local.size()) {
            large.assign(size, '\0');
            bytes = large.data();
          }
          if (PffCall([&](libpff_error_t** e) {
                return api.libpff_record_entry_get_data(entry, reinterpret_cast<uint8_t*>(bytes), size, e);
              }) == 1) {
            text = DecodeStringValue(std::string_view(bytes, size), valueType, codepage);
            result = text.empty() ? PropertyRead::kAbsent : PropertyRead::kRead;
          }
        } catch (const std::bad_alloc&) {
          text.clear();  // a damaged size; the property stays empty
        }
      });
  if (found == 0) result = PropertyRead::kAbsent;
  return text;
}

std::string ReadMessageString(libpff_item_t* item, uint32_t entryType, uint32_t codepage,
                              PropertyRead* outcome) {
  const LibpffApi& api = GetLibpffApi();
  if (api.HasRawEntries()) return ReadStringEntry(item, 0, entryType, codepage, outcome);
  if (outcome != nullptr) *outcome = PropertyRead::kFailed;
  if (item == nullptr || !api.libpff_message_get_entry_value_utf8_string_size ||
      !api.libpff_message_get_entry_value_utf8_string) {
    return {};
  }
  return ReadSized(
      [&](size_t* size, libpff_error_t** e) {
        return api.libpff_message_get_entry_value_utf8_string_size(item, entryType, size, e);
      },
      [&](uint8_t* bytes, size_t size, libpff_error_t** e) {
        return api.libpff_message_get_entry_value_utf8_string(item, entryType, bytes, size, e);
      },
      0, true, outcome);
}

uint64_t ReadItemFiletime(libpff_item_t* item, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.libpff_item_get_entry_value_filetime) return 0;
  uint64_t value = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_item_get_entry_value_filetime(item, 0, entryType, &value, 0, e);
      }) != 1) {
    return 0;
  }
  return value;
}

bool ReadItem32(libpff_item_t* item, int recordSet, uint32_t entryType, uint32_t& value) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.libpff_item_get_entry_value_32bit) return false;
  uint32_t read = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_item_get_entry_value_32bit(item, recordSet, entryType, &read, 0, e);
      }) != 1) {
    return false;
  }
  value = read;
  return true;
}

bool ReadItemBoolean(libpff_item_t* item, int recordSet, uint32_t entryType, bool& value) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.HasRawEntries()) return false;
  bool read = false;
  WithRecordEntry(item, recordSet, entryType, kValueTypeBoolean, 0,
                  [&](libpff_record_entry_t* entry) {
                    // One byte in a property context, four in a table row: the first byte
                    // holds the value.
                    uint8_t bytes[4] = {0, 0, 0, 0};
                    size_t size = 0;
                    if (PffCall([&](libpff_error_t** e) {
                          return api.libpff_record_entry_get_data_size(entry, &size, e);
                        }) == 1 &&
                        size >= 1 && size <= sizeof(bytes) &&
                        PffCall([&](libpff_error_t** e) {
                          return api.libpff_record_entry_get_data(entry, bytes, size, e);
                        }) == 1) {
                      value = bytes[0] != 0;
                      read = true;
                    }
                  });
  return read;
}

std::string ReadPffString(PffSizeFn sizeFn, PffBytesFn getFn, libpff_item_t* item,
                          PropertyRead* outcome) {
  if (outcome != nullptr) *outcome = PropertyRead::kFailed;
  if (item == nullptr || sizeFn == nullptr || getFn == nullptr) return {};
  return ReadSized([&](size_t* size, libpff_error_t** e) { return sizeFn(item, size, e); },
                   [&](uint8_t* bytes, size_t size, libpff_error_t** e) {
                     return getFn(item, bytes, size, e);
                   },
                   0, true, outcome);
}

std::string ReadRecordSetString(libpff_item_t* item, int recordSet, uint32_t entryType,
                                uint32_t codepage) {
  const LibpffApi& api = GetLibpffApi();
  if (api.HasRawEntries()) return ReadStringEntry(item, recordSet, entryType, codepage);
  if (item == nullptr || !api.libpff_item_get_entry_value_utf8_string_size ||
      !api.libpff_item_get_entry_value_utf8_string) {
    return {};
  }
  return ReadSized(
      [&](size_t* size, libpff_error_t** e) {
        return api.libpff_item_get_entry_value_utf8_string_size(item, recordSet, entryType, size, 0, e);
      },
      [&](uint8_t* bytes, size_t size, libpff_error_t** e) {
        return api.libpff_item_get_entry_value_utf8_string(item, recordSet, entryType, bytes, size,
                                                           0, e);
      },
      1, true);
}

std::string ReadRecordSetBinary(libpff_item_t* item, int recordSet, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.libpff_item_get_entry_value_binary_data_size ||
      !api.libpff_item_get_entry_value_binary_data) {
    return {};
  }
  return ReadSized(
      [&](size_t* size, libpff_error_t** e) {
        return api.libpff_item_get_entry_value_binary_data_size(item, recordSet, entryType, size, 0, e);
      },
      [&](uint8_t* bytes, size_t size, libpff_error_t** e) {
        return api.libpff_item_get_entry_value_binary_data(item, recordSet, entryType, bytes, size,
                                                           0, e);
      },
      0, false);
}

uint32_t GetItemIdentifier(libpff_item_t* item) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.libpff_item_get_identifier) return 0;
  uint32_t id = 0;
  return PffCall([&](libpff_error_t** e) { return api.libpff_item_get_identifier(item, &id, e); }) == 1
             ? id
             : 0;
}

uint32_t GetItemParentIdentifier(libpff_item_t* item) {
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.libpff_item_get_parent_identifier) return 0;
  uint32_t id = 0;
  return PffCall([&](libpff_error_t** e) {
           return api.libpff_item_get_parent_identifier(item, &id, e);
         }) == 1
             ? id
             : 0;
}

uint8_t GetItemType(libpff_item_t* item, bool* failed) {
  if (failed != nullptr) *failed = true;
  const LibpffApi& api = GetLibpffApi();
  if (item == nullptr || !api.libpff_item_get_type) return 0;
  uint8_t type = 0;
  const int result =
      PffCall([&](libpff_error_t** e) { return api.libpff_item_get_type(item, &type, e); });
  if (failed != nullptr) *failed = result == -1;
  return result == 1 ? type : 0;
}

bool IsWellFormedMessageClass(const std::string& messageClass) {
  if (messageClass.empty()) return false;
  for (const char c : messageClass) {
    if (c < 0x20 || c > 0x7E) return false;  // char may be signed: bytes above 0x7F are negative
  }
  return true;
}

std::string StripSubjectPrefix(std::string subject) {
  if (subject.size() > 1 && static_cast<unsigned char>(subject[0]) == 0x01) subject.erase(0, 2);
  return subject;
}

}  // namespace harrowin
