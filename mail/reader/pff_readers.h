// Small property readers over libpff items, shared by the message rows, sources and attachments.
#pragma once

#include <cstdint>
#include <string>

#include "mail/reader/libpff_api.h"

namespace harrowin {

// How a property read ended: libpff answers 0 for an absent value and -1 for an error.
enum class PropertyRead { kRead, kAbsent, kFailed };

// A string property of one record set from its stored bytes (0x001F as UTF-16LE, 0x001E in
// `codepage`), since libpff's own UTF-8 and UTF-16 getters mangle surrogate pairs. Without the
// record-entry functions it falls back on libpff's UTF-8 getter. Empty unless read.
std::string ReadStringEntry(libpff_item_t* item, int recordSet, uint32_t entryType,
                            uint32_t codepage, PropertyRead* outcome = nullptr);

// A message's string property (UTF-8) of record set 0; empty on any failure.
std::string ReadMessageString(libpff_item_t* item, uint32_t entryType, uint32_t codepage = 1252,
                              PropertyRead* outcome = nullptr);
// A FILETIME of record set 0; 0 when missing or unavailable.
uint64_t ReadItemFiletime(libpff_item_t* item, uint32_t entryType);
// A 32-bit value of a record set; false when it cannot be read.
bool ReadItem32(libpff_item_t* item, int recordSet, uint32_t entryType, uint32_t& value);
// A boolean (type 0x000B) of a record set, read raw; false when it is absent, unreadable or the
// libpff lacks the raw entries.
bool ReadItemBoolean(libpff_item_t* item, int recordSet, uint32_t entryType, bool& value);
// The size/get pattern for a pair of item-only functions (folder names, bodies).
std::string ReadPffString(PffSizeFn sizeFn, PffBytesFn getFn, libpff_item_t* item,
                          PropertyRead* outcome = nullptr);
// A string of one record set through the item-level entry functions; a size of 1 or less is empty.
std::string ReadRecordSetString(libpff_item_t* item, int recordSet, uint32_t entryType,
                                uint32_t codepage = 1252);
// Raw bytes of a binary entry of one record set; empty when unavailable.
std::string ReadRecordSetBinary(libpff_item_t* item, int recordSet, uint32_t entryType);
uint32_t GetItemIdentifier(libpff_item_t* item);
uint32_t GetItemParentIdentifier(libpff_item_t* item);
// libpff's item type, or 0 when it cannot be read (`failed` tells an error from no type).
uint8_t GetItemType(libpff_item_t* item, bool* failed = nullptr);

// Makes one libpff call that takes an error object as its last argument, through the active
// guarded step (if any), and releases the error object. A faulted call gives -1 and leaves the
// error object alone.
template <typename Fn>
int PffCall(Fn&& fn);

// libpff's text of an error object, printed into `bufferSize` bytes, without trailing line
// breaks; empty without an object or libpff_error_sprint.
std::string PffErrorText(libpff_error_t* error, size_t bufferSize = 512);

// Calls `use(attachment, position)` for each attachment item of a message that libpff gives;
// answers the number of attachments it reported (0 when it cannot tell).
template <typename Use>
int ForEachPffAttachment(libpff_item_t* message, Use&& use);

// Removes the two-byte prefix marker (0x01 and the prefix length) of a stored subject.
std::string StripSubjectPrefix(std::string subject);
// Trailing NUL bytes removed.
void StripTrailingNuls(std::string& text);
// A message class as a sound item stores it: not empty, printable ASCII only.
bool IsWellFormedMessageClass(const std::string& messageClass);

namespace detail {
void ReleasePffError(libpff_error_t*& error);
}  // namespace detail

}  // namespace harrowin

#include "mail/reader/pff_handles.h"
#include "mail/reader/structural_guard.h"

namespace harrowin {

template <typename Fn>
int PffCall(Fn&& fn) {
  libpff_error_t* error = nullptr;
  const int result = PffGuarded([&]() { return static_cast<int>(fn(&error)); }, -1);
  detail::ReleasePffError(error);
  return result;
}

template <typename Use>
int ForEachPffAttachment(libpff_item_t* message, Use&& use) {
  const LibpffApi& api = GetLibpffApi();
  if (message == nullptr || !api.HasAttachments()) return 0;
  int count = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_message_get_number_of_attachments(message, &count, e);
      }) != 1) {
    return 0;
  }
  for (int p = 0; p < count; ++p) {
    const GuardedStep* step = GuardedStep::Active();
    if (step != nullptr && step->faulted()) break;
    PffItem attachment;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_message_get_attachment(message, p, attachment.out(nullptr), e);
        }) != 1 ||
        !attachment) {
      continue;
    }
    if (!use(attachment.get(), p)) break;
  }
  return count;
}

}  // namespace harrowin
