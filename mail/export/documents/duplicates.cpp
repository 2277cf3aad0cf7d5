// Duplicate detection: keys, hashes, groups.
#include "mail/export/documents/duplicates.h"

#include <cstdio>
#include <unordered_map>

#include "mail/export/mime/mime_encoding.h"

namespace harrowin {
namespace {

// Groups messages whose compared fields agree and marks one record of each group as kept.
// DuplicateKey joins the normalised fields into one string, and FindDuplicates gathers the records
// with equal strings and drops groups that agree only in having nothing to compare. Body hashes
// are not computed there: they come ready in the records and must have been made by BodyHash,
// because the test for an empty body compares against its result.
bool IsSpaceByte(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// An empty body does not hash to 0, so its real hash is computed once and kept for comparison.
// HTML made of tags alone, such as "<br>", normalises to nothing and gives the same value.
uint64_t EmptyBodyHash() {
  static const uint64_t hash = BodyHash({}, {});
  return hash;
}

}  // namespace

std::string NormalizeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (char c : text) {
    if (IsSpaceByte(static_cast<unsigned char>(c))) {
      // A blank is only remembered here and written before the next other byte, so none appears at
      // either end: " A \t B " gives "a b".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += LowerAscii(c);
  }
  return out;
}

std::string TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool StripReplyPrefix(std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string word;
  // Reading up to four letters, one more than the longest prefix, makes "fwds:" fail instead of
  // passing as "fwd".
  while (i < text.size() && word.size() < 4 &&
         ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) {
    word += LowerAscii(text[i++]);
  }
  if (word != "re" && word != "fw" && word != "fwd") return false;
  if (i < text.size() && text[i] == '[') {
    size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j >= text.size() || text[j] != ']') return false;
    i = j + 1;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != ':') return false;
  // The text changes only here, once the colon is found, so a false return leaves it as it was.
  // "Re[2]: Hi" becomes " Hi"; the next call skips the blank.
  text.erase(0, i + 1);
  return true;
}

std::string NormalizeSubject(std::string_view subject, bool strip) {
  std::string text = TrimBlanks(subject);
  if (strip) {
    // Each success removes at least three characters, so the loop ends: "RE: Fwd: Plan" loses both
    // prefixes and ends as "plan".
    while (StripReplyPrefix(text)) {
    }
  }
  return NormalizeText(text);
}

uint64_t BodyHash(std::string_view html, std::string_view plain) {
  std::string text;
  if (!plain.empty()) {
    text.assign(plain);
  } else {
    text.reserve(html.size());
    bool inTag = false;
    for (char c : html) {
      if (inTag) {
        if (c == '>') {
          inTag = false;
          // A tag leaves a blank so that "one<br>two" does not become one word; NormalizeText
          // later folds runs of them.
          text += ' ';
        }
        continue;
      }
      if (c == '<') {
        inTag = true;
      } else if (c == '>') {
        text += ' ';
      } else {
        text += c;
      }
    }
  }
  return Fnv1a64(NormalizeText(text), kFnvMessageSeed);
}

std::string DuplicateKey(const CollectedMessage& r, const DuplicateOptions& o) {
  std::string key;
  // Closes each field, so that the end of one value and the start of the next do not run together.
  const char end = '\x1F';
  if (o.compareSubject) key += "S=" + NormalizeSubject(r.subject, o.stripSubjectPrefixes) + end;
  if (o.compareFrom) {
    std::string from = r.senderAddress;
    for (char& c : from) c = LowerAscii(c);
    key += "F=" + from + end;
  }
  if (o.compareBody) {
    char hex[24];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(r.bodyHash));
    key += std::string("B=") + hex + end;
  }
  if (o.compareRecipients) key += "R=" + r.recipientsKey + end;
  if (o.compareDate) key += "D=" + std::to_string(static_cast<long long>(r.date)) + end;
  if (o.compareAttachments) key += "A=" + r.attachmentsKey + end;
  return key;
}

DuplicateResult FindDuplicates(const std::vector<CollectedMessage>& records,
                               const DuplicateOptions& o) {
  DuplicateResult result;
  result.records = static_cast<int32_t>(records.size());
  result.status.assign(records.size(), 0);
  result.groupHash.assign(records.size(), 0);
  std::unordered_map<std::string, std::vector<size_t>> groups;
  // The pointers stay valid while the map grows, because rehashing an unordered_map does not move
  // its elements.
  std::vector<const std::string*> order;  // first-seen order keeps runs repeatable
  for (size_t i = 0; i < records.size(); ++i) {
    auto [it, fresh] = groups.try_emplace(DuplicateKey(records[i], o));
    it->second.push_back(i);
    if (fresh) order.push_back(&it->first);
  }
  for (const std::string* key : order) {
    const std::vector<size_t>& members = groups[*key];
    if (members.size() < 2) continue;
    const CollectedMessage& first = records[members.front()];
    // Equal keys let the first record speak for the whole group. With no field compared every key
    // is empty and all records share one group, which is dropped here as well.
    const bool counts =
        (o.compareSubject && !NormalizeSubject(first.subject, o.stripSubjectPrefixes).empty()) ||
        (o.compareFrom && !first.senderAddress.empty()) ||
        (o.compareBody && first.bodyHash != EmptyBodyHash()) ||
        (o.compareRecipients && !first.recipientsKey.empty()) ||
        (o.compareDate && first.date != 0) ||
        (o.compareAttachments && !first.attachmentsKey.empty());
    if (!counts) continue;
    size_t keep = members.front();
    for (size_t member : members) {
      const auto date = static_cast<int64_t>(records[member].date);
      const auto kept = static_cast<int64_t>(records[keep].date);
      // Strict comparison leaves ties with the earlier record: for the oldest of dates 30, 10, 10
      // the second record is kept.
      if ((o.keep == 1 && date < kept) || (o.keep == 2 && date > kept)) keep = member;
    }
    result.groups += 1;
    const uint64_t hash = Fnv1a64(*key, kFnvMessageSeed);
    for (size_t member : members) {
      result.groupHash[member] = hash;
      if (member == keep) {
        result.status[member] = 1;
        result.kept += 1;
      } else {
        result.status[member] = 2;
        result.duplicates += 1;
      }
    }
  }
  return result;
}

}  // namespace harrowin
