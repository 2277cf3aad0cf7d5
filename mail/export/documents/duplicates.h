// Duplicate detection over collected messages: normalised keys, body hashes, and groups with
// one kept record each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/export/documents/collected_message.h"

namespace harrowin {

struct DuplicateOptions {
  bool compareSubject = true;
  bool compareFrom = true;
  bool compareBody = true;
  bool compareRecipients = false;
  bool compareDate = false;
  bool compareAttachments = false;
  bool stripSubjectPrefixes = true;
  // 0 the first record of a group, 1 the oldest, 2 the newest.
  int32_t keep = 0;
};

struct DuplicateResult {
  std::vector<int32_t> status;      // 0 not in a group, 1 kept, 2 duplicate
  std::vector<uint64_t> groupHash;  // 0 when not in a group
  int32_t records = 0;
  int32_t groups = 0;
  int32_t kept = 0;
  int32_t duplicates = 0;
};

DuplicateResult FindDuplicates(const std::vector<CollectedMessage>& records,
                               const DuplicateOptions& options);

// Runs of blanks and bytes 9..13 become one blank between other bytes; A..Z lower-cased.
std::string NormalizeText(std::string_view text);
// Blanks, tabs, CR and LF removed at both ends.
std::string TrimBlanks(std::string_view text);
// Removes one leading "re:", "fw:" or "fwd:" (any case, optional "[n]" counter, blanks before
// the colon); false when there is none.
bool StripReplyPrefix(std::string& text);
std::string NormalizeSubject(std::string_view subject, bool strip);
// FNV-1a 64 of the normalised plain body, or of the HTML body without its markup.
uint64_t BodyHash(std::string_view html, std::string_view plain);
std::string DuplicateKey(const CollectedMessage& record, const DuplicateOptions& options);

}  // namespace harrowin
