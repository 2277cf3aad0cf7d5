// Content-Type and Content-Disposition rebuild.
#include "mail/render/mime/content_header_rebuild.h"

#include <map>

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/header_text_rules.h"
#include "mail/render/mime/transfer_decoding.h"

namespace morrick {
namespace {

// Takes a Content-Type or Content-Disposition value apart and writes it again in plain form.
// RebuildContentHeader drives the work: ParseHeaderParams cuts the value into a main value and
// parameters, MergeRfc2231Params joins the split or encoded ones, and the results are filtered and
// formatted one by one. A Section is one piece of a split parameter, with a flag for
// percent-encoding.
struct Section {
  std::string value;
  bool encoded = false;
};

}  // namespace

void ParseHeaderParams(std::string_view v, std::string& mainValue, std::vector<HeaderParam>& params) {
  std::size_t i = 0;
  bool quoted = false;
  // A semicolon inside quotes does not end the main value.
  while (i < v.size() && (quoted || v[i] != ';')) {
    if (v[i] == '"') quoted = !quoted;
    ++i;
  }
  mainValue = std::string(TrimSpaceView(v.substr(0, i)));
  // Each round expects i on a semicolon or at the end, so every branch below has to leave it
  // there.
  while (i < v.size()) {
    ++i;  // past the semicolon
    while (i < v.size() && IsAsciiSpace(v[i])) ++i;
    const std::size_t nameEnd = v.find_first_of("=;", i);
    const std::string name(TrimSpaceView(v.substr(i, nameEnd == std::string_view::npos ? std::string_view::npos
                                                                                        : nameEnd - i)));
    if (nameEnd == std::string_view::npos) {
      if (!name.empty()) params.push_back({name, {}});
      return;
    }
    if (v[nameEnd] == ';') {
      if (!name.empty()) params.push_back({name, {}});
      i = nameEnd;
      continue;
    }
    std::size_t j = nameEnd + 1;
    while (j < v.size() && IsAsciiSpace(v[j])) ++j;
    std::string value;
    if (j < v.size() && v[j] == '"') {
      ++j;
      while (j < v.size() && v[j] != '"') {
        // The backslash is dropped and the next byte taken as it is, so an escaped quote does not
        // end the value.
        if (v[j] == '\\' && j + 1 < v.size()) ++j;
        value.push_back(v[j]);
        ++j;
      }
      // Text between the closing quote and the next semicolon is skipped. A value whose quote is
      // never closed runs to the end of the header.
      const std::size_t semi = v.find(';', j);
      j = semi == std::string_view::npos ? v.size() : semi;
    } else {
      const std::size_t semi = v.find(';', j);
      const std::size_t end = semi == std::string_view::npos ? v.size() : semi;
      value = std::string(TrimSpaceView(v.substr(j, end - j)));
      j = end;
    }
    if (!name.empty()) params.push_back({name, std::move(value)});
    i = j;
  }
}

std::vector<HeaderParam> MergeRfc2231Params(const std::vector<HeaderParam>& params) {
  std::vector<HeaderParam> out;
  std::map<std::string, std::map<long, Section>> groups;
  for (const HeaderParam& p : params) {
    const std::size_t star = p.name.find('*');
    if (star == std::string::npos) {
      out.push_back(p);
      continue;
    }
    std::string suffix = p.name.substr(star + 1);
    bool encoded = false;
    long number = 0;
    if (!suffix.empty() && suffix.back() == '*') {
      suffix.pop_back();
      encoded = true;
    }
    // "filename*" has no number and becomes section 0, encoded; "filename*1*" is section 1,
    // encoded; "filename*1" is section 1, plain.
    if (suffix.empty()) {
      encoded = true;
    } else {
      number = ParseLeadingInt(suffix);
    }
    // The inner map sorts by number, so sections may arrive in any order; a repeated number
    // replaces the earlier one.
    groups[p.name.substr(0, star)][number] = Section{p.value, encoded};
  }
  for (const auto& [base, sections] : groups) {
    std::string charset;
    std::string joined;
    const long lowest = sections.begin()->first;
    for (const auto& [number, section] : sections) {
      std::string s = section.value;
      if (section.encoded) {
        const std::size_t first = s.find('\'');
        // Only the lowest section carries the charset and language prefix: "utf-8'en'a%20b" sets
        // the charset to "utf-8" and leaves "a%20b". With a single apostrophe the cut falls right
        // after it.
        if (number == lowest && first != std::string::npos) {
          charset = s.substr(0, first);
          const std::size_t second = s.find('\'', first + 1);
          s.erase(0, (second == std::string::npos ? first : second) + 1);
        }
        s = PercentDecode(s);
      }
      joined += s;
    }
    // The charset is applied after joining, because a multi-byte character may be split between
    // two sections.
    out.push_back({base, CharsetTextToUtf8(joined, charset)});
  }
  return out;
}

std::string RebuildContentHeader(const HeaderField& field, std::string_view value, bool strip) {
  const bool isType = LowerCase(field.name) == "content-type";
  std::string mainValue;
  std::vector<HeaderParam> params;
  ParseHeaderParams(value, mainValue, params);
  bool usable = !mainValue.empty();
  for (const char c : mainValue) usable = usable && IsMediaTypeChar(c);
  if (!usable) mainValue = isType ? "application/octet-stream" : "attachment";
  std::string out = field.name + ": " + mainValue;
  for (const HeaderParam& p : MergeRfc2231Params(params)) {
    const std::string t = LowerCase(FilterTokenChars(p.name));
    const bool isBoundary = t == "boundary";
    const bool safeCharset = t == "charset" && IsQuotableParamValue(p.value);
    if (strip && !isBoundary && !safeCharset) continue;
    // Outside strip mode too, a charset whose value cannot be quoted is dropped rather than
    // rewritten.
    if (t == "charset" && !safeCharset) continue;
    out += FormatHeaderParam(p.name, p.value, isBoundary || safeCharset);
  }
  return out;
}

}  // namespace morrick
