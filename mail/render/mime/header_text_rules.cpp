// Display texts and character rules of message headers.
#include "mail/render/mime/header_text_rules.h"

#include <algorithm>
#include <cstdio>

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/encoded_words.h"
#include "mail/render/mime/transfer_decoding.h"

namespace morrick {
namespace {

// Holds the character rules that header repair relies on and builds the texts shown for addresses,
// dates and subjects. The validators answer yes or no without changing anything;
// NormalizeDisplayName and FormatHeaderParam write a value plainly when its characters allow it
// and as an encoded word otherwise. The formatters decode such words again and hide placeholder
// addresses, so a repaired message does not show them. FixInvalidBoundaries stands apart: it edits
// a whole message in place.
constexpr std::string_view kAddressChars = "!#$%&'*+-./=?^_`{|}~";
// Without comma, angle brackets, quotes or "@", a name made of these can stand before an address
// unquoted.
constexpr std::string_view kDisplayNameChars = "!#$%&*+-./_ ";
constexpr std::string_view kTokenChars = "!#$%&*+-.^_`|~";
// The token characters plus the slash between type and subtype.
constexpr std::string_view kMediaTypeChars = "!#$%&*+-./^_`|~";
constexpr std::string_view kKnownHeaders[] = {"from",         "to",           "cc",
                                              "subject",      "date",         "mime-version",
                                              "content-type", "content-disposition", "content-transfer-encoding"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Letters and digits always belong, so the sets above list punctuation and the blank only.
bool InSet(char c, std::string_view set) { return IsAsciiAlnum(c) || set.find(c) != std::string_view::npos; }

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  // Moves day zero to 1 March of year 0, which puts the leap day at the end of the counted year.
  // For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month 1 and, after the
  // last step, year 1970.
  z += 719468;
  // Rounds down for negative days as well, so doe stays within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the counted year that began in March, so they belong to the next
  // civil year.
  if (m <= 2) ++y;
}

// Positions of `value` at a line start as "--value" followed by "--", blanks or the line end.
bool IsDelimiterAt(const std::string& t, std::size_t dashes, std::string_view value) {
  if (dashes != 0 && t[dashes - 1] != '\n') return false;
  if (t.compare(dashes, 2, "--") != 0 || t.compare(dashes + 2, value.size(), value) != 0) return false;
  std::size_t p = dashes + 2 + value.size();
  if (t.compare(p, 2, "--") == 0) p += 2;
  while (p < t.size() && IsBlankOrTab(t[p])) ++p;
  // Requiring the line to end here keeps a longer boundary with the same beginning apart: for
  // "abc", "--abc--" matches and "--abcd" does not.
  return p == t.size() || t[p] == '\r' || t[p] == '\n';
}

}  // namespace

bool IsAddressChar(char c) { return InSet(c, kAddressChars); }
bool IsMediaTypeChar(char c) { return InSet(c, kMediaTypeChars); }

bool IsPlaceholderAddress(std::string_view a) {
  return a == kSenderPlaceholderAddress || a == kDomainPlaceholderAddress || a == kUnknownPlaceholderAddress;
}

// A placeholder counts as no address: the name then stands alone, and without a name the result is
// empty.
std::string FormatMailAddress(const EmlMailbox& mailbox) {
  const std::string name = DecodeEncodedWords(mailbox.name);
  const std::string address = IsPlaceholderAddress(mailbox.address) ? std::string() : mailbox.address;
  if (!name.empty() && !address.empty()) return name + " <" + address + ">";
  if (!name.empty()) return name;
  if (!address.empty()) return "<" + address + ">";
  return {};
}

std::string FormatMailAddressList(const EmlAddressList& list) {
  std::string out;
  auto add = [&out](const EmlMailbox& m) {
    const std::string text = FormatMailAddress(m);
    if (text.empty()) return;  // a placeholder without a name shows nothing, not ", , "
    if (!out.empty()) out += ", ";
    out += text;
  };
  for (const EmlMailbox& m : list.mailboxes) add(m);
  // Group members follow the plain mailboxes in one flat list; the group names are not shown.
  for (const EmlAddressGroup& g : list.groups) {
    for (const EmlMailbox& m : g.members) add(m);
  }
  return out;
}

std::string FormatMessageDate(const EmlMessage& message) {
  const std::optional<EmlDate> date = message.Date();
  if (!date) return {};
  const std::int64_t local = date->utcSeconds + std::int64_t{date->offsetMinutes} * 60;
  std::int64_t days = local / 86400;
  std::int64_t secondsOfDay = local % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -3600 becomes day -1 and
  // second 82800, that is 23:00.
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  // Adding 11 keeps the sum positive for negative remainders: day 0 gives 4 (Thu), day -1 gives 3
  // (Wed).
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Guards the two name tables and the four-digit year; a date outside this range gives an empty
  // text.
  if (weekday < 0 || weekday > 6 || month < 1 || month > 12 || year < 0 || year > 9999) return {};
  // The sign is printed apart from the digits, so -90 minutes reads "-0130".
  const int offset = date->offsetMinutes < 0 ? -date->offsetMinutes : date->offsetMinutes;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[weekday], day,
                kMonths[month - 1], static_cast<int>(year), static_cast<int>(secondsOfDay / 3600),
                static_cast<int>(secondsOfDay / 60 % 60), static_cast<int>(secondsOfDay % 60),
                date->offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return buffer;
}

std::string GetDecodedSubject(const EmlMessage& message) {
  const std::string subject = message.Subject();
  return HasEncodedWordStart(subject) ? DecodeEncodedWords(subject) : subject;
}

// Accepts one "@" with something on both sides, in at most 320 bytes. Quoted local parts, blanks
// and non-ASCII bytes are refused.
bool IsValidAddrSpec(std::string_view a) {
  if (a.empty() || a.size() > 320) return false;
  std::size_t ats = 0;
  for (const char c : a) {
    if (c == '@') {
      ++ats;
    } else if (!IsAddressChar(c)) {
      return false;
    }
  }
  return ats == 1 && a.front() != '@' && a.back() != '@';
}

// Ids may follow each other with or without white space between them. An empty or blank value is
// not a list.
bool IsValidMsgIdList(std::string_view v) {
  std::size_t p = 0;
  int count = 0;
  for (;;) {
    while (p < v.size() && IsAsciiSpace(v[p])) ++p;
    if (p == v.size()) return count > 0;
    if (v[p] != '<') return false;
    const std::size_t close = v.find('>', p + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view inner = v.substr(p + 1, close - p - 1);
    std::size_t ats = 0;
    for (const char c : inner) {
      if (c == '@') {
        ++ats;
      } else if (!IsAddressChar(c)) {
        return false;
      }
    }
    if (inner.empty() || ats != 1) return false;
    ++count;
    p = close + 1;
    if (p == v.size()) return true;
  }
}

// Also takes a single id without "@", such as "<img1>", which the list check refuses. The length
// test rules out "<>".
bool IsValidContentId(std::string_view v) {
  if (IsValidMsgIdList(v)) return true;
  std::size_t first = 0;
  std::size_t last = v.size();
  while (first < last && IsAsciiSpace(v[first])) ++first;
  while (last > first && IsAsciiSpace(v[last - 1])) --last;
  if (last - first < 3 || v[first] != '<' || v[last - 1] != '>') return false;
  for (const char c : v.substr(first + 1, last - first - 2)) {
    if (c == '@' || !IsAddressChar(c)) return false;
  }
  return true;
}

// Quotes and backslashes are refused because FormatHeaderParam puts the value between quotes
// without escaping. An empty value passes.
bool IsQuotableParamValue(std::string_view v) {
  for (const char c : v) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t') continue;
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

std::string FilterTokenChars(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (InSet(c, kTokenChars)) out.push_back(c);
  }
  return out;
}

bool IsKnownHeaderName(std::string_view lowerName) {
  for (const std::string_view known : kKnownHeaders) {
    if (known == lowerName) return true;
  }
  return false;
}

std::string NormalizeDisplayName(std::string_view display) {
  std::string d = TrimSpace(std::string(display));
  if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = TrimSpace(d.substr(1, d.size() - 2));
  if (d.empty()) return {};
  // A name that is already an encoded word is kept, so a second repair does not encode it again.
  if (d.size() > 6 && StartsWith(d, "=?") && d.ends_with("?=")) return d;
  bool plain = true;
  for (const char c : d) plain = plain && InSet(c, kDisplayNameChars);
  if (plain) return d;
  return EncodeUtf8Word(EnsureUtf8(d));
}

// The name loses characters that are not allowed in a token: "file name" with value "a.txt" gives
// "; filename=\"a.txt\"". An empty result means there is nothing to append. With raw set, the
// value goes in unchecked.
std::string FormatHeaderParam(std::string_view name, std::string_view value, bool raw) {
  const std::string filtered = FilterTokenChars(name);
  if (filtered.empty() || value.empty()) return {};
  const std::string v = !raw && !IsQuotableParamValue(value) ? EncodeUtf8Word(EnsureUtf8(value)) : std::string(value);
  return "; " + filtered + "=\"" + v + "\"";
}

void FixInvalidBoundaries(std::string& text) {
  // Positions found in the lowered copy are used in the text itself, so both must have the same
  // length.
  const std::string lowered = LowerCase(text);
  std::vector<std::string> bad;
  std::size_t search = 0;
  for (;;) {
    const std::size_t at = lowered.find("boundary=", search);
    if (at == std::string::npos) break;
    const std::size_t v = at + 9;
    std::string value;
    if (v < text.size() && text[v] == '"') {
      const std::size_t close = text.find('"', v + 1);
      // An unclosed quote ends the search, but the bad values found so far are still replaced.
      if (close == std::string::npos) break;
      value = text.substr(v + 1, close - v - 1);
    } else {
      const std::size_t end = text.find_first_of("\r\n;", v);
      value = TrimSpace(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
    }
    bool isBad = false;
    for (const char c : value) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\'' || c == '\\' || ((u < 0x20 || u > 0x7E) && c != '\t')) isBad = true;
    }
    // An empty value is never bad, so the replacement loop below never searches for an empty
    // string. Duplicates are left out to give each value one replacement.
    if (isBad && std::find(bad.begin(), bad.end(), value) == bad.end()) bad.push_back(value);
    search = v;
  }
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const std::string& value = bad[i];
    char replacement[64];
    // The index keeps different values apart: "a'b" as the first bad value becomes
    // "MorrickBoundary0_3".
    std::snprintf(replacement, sizeof replacement, "MorrickBoundary%zu_%zu", i, value.size());
    const std::string r = replacement;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while ((pos = text.find(value, pos)) != std::string::npos) {
      // A boundary= value (quoted or not, any case), or the value inside a delimiter line.
      std::size_t q = pos;
      if (q > 0 && text[q - 1] == '"') --q;
      while (q > 0 && IsBlankOrTab(text[q - 1])) --q;
      bool replace = q >= 9 && EqualsNoCase(std::string_view(text).substr(q - 9, 9), "boundary=");
      if (pos >= 2 && IsDelimiterAt(text, pos - 2, value)) replace = true;
      // The same characters elsewhere, for instance in body text, stay as they are.
      if (!replace) {
        ++pos;
        continue;
      }
      out.append(text, copied, pos - copied);
      out += r;
      pos += value.size();
      copied = pos;
    }
    out.append(text, copied, std::string::npos);
    // The next value is searched in the already changed text.
    text.swap(out);
  }
}

}  // namespace morrick
