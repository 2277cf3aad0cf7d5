// Manifest text: escaping, dates, image tags and message objects.
#include "mail/export/pst_writer/manifest_text.h"

#include <cstdio>

#include "platform/filetime.h"
#include "platform/utf.h"

namespace harrowin {

// Builds the JSON text of the manifest from plain values, with no state kept between calls.
// JsonEscape repairs the UTF-8 and then escapes byte by byte; ManifestMessageJson uses it for its
// text values and calls itself for attached messages. ManifestOpening and ManifestClosing supply
// the text around the message objects and must be given stacks that match the folders open at that
// point. Their folder names have to be escaped beforehand, because they are inserted as they are.
std::string JsonEscape(std::string_view text) {
  const std::string valid = platform::SanitizeUtf8(text);
  std::string out;
  out.reserve(valid.size() + 8);
  for (char c : valid) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // the test for control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// An empty result makes ManifestMessageJson leave out the "date" key altogether.
std::string FormatIsoDateUtc(uint64_t fileTime) {
  if (fileTime == 0) return {};
  const auto time = platform::FileTimeToUtc(fileTime);
  if (!time) return {};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", time->year, time->month,
                time->day, time->hour, time->minute, time->second);
  return text;
}

std::string StripImgTags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  // Folds ASCII letters only, so the result does not depend on the locale.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  size_t i = 0;
  while (i < html.size()) {
    // The length test comes first to keep `i + 3` in range. "a<IMG src=x>b" becomes "ab"; "</img>"
    // stays, as its second character is a slash.
    if (html.size() - i >= 4 && html[i] == '<' && lower(html[i + 1]) == 'i' &&
        lower(html[i + 2]) == 'm' && lower(html[i + 3]) == 'g') {
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    out += html[i++];
  }
  return out;
}

std::vector<std::string> SplitDisplayTo(std::string_view displayTo) {
  std::vector<std::string> names;
  size_t begin = 0;
  // "<=" allows one last pass at the end of the text, whose empty part is dropped. "Ann; Bob;"
  // gives "Ann" and "Bob", and an empty text gives no names.
  while (begin <= displayTo.size()) {
    size_t end = displayTo.find(';', begin);
    if (end == std::string_view::npos) end = displayTo.size();
    std::string_view part = displayTo.substr(begin, end - begin);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) names.emplace_back(part);
    begin = end + 1;
  }
  return names;
}

std::string ManifestMessageJson(const ManifestMessage& m) {
  std::string out = "{\"subject\":\"" + JsonEscape(m.subject) + "\",";
  // One body key at most is written, HTML before plain text, and none when both are empty.
  if (!m.bodyHtml.empty()) {
    out += "\"bodyHtml\":\"" + JsonEscape(m.bodyHtml) + "\",";
  } else if (!m.bodyPlain.empty()) {
    out += "\"bodyPlain\":\"" + JsonEscape(m.bodyPlain) + "\",";
  }
  out += "\"from\":{\"name\":\"" + JsonEscape(m.fromName) + "\",\"email\":\"" +
         JsonEscape(m.fromEmail) + "\"},";
  out += "\"recipients\":[";
  for (size_t i = 0; i < m.recipients.size(); ++i) {
    if (i > 0) out += ",";
    // Display names are all that is known here, so the address is empty and everyone is a "to"
    // recipient.
    out += "{\"name\":\"" + JsonEscape(m.recipients[i]) + "\",\"email\":\"\",\"type\":\"to\"}";
  }
  out += "],";
  const std::string date = FormatIsoDateUtc(m.date);
  if (!date.empty()) out += "\"date\":\"" + date + "\",";
  out += m.read ? "\"read\":true," : "\"read\":false,";
  out += "\"attachments\":[";
  for (size_t i = 0; i < m.attachments.size(); ++i) {
    const ManifestAttachment& a = m.attachments[i];
    if (i > 0) out += ",";
    // Both branches leave the object open, so that cid and mime can follow before the shared
    // closing brace.
    if (a.message) {
      out += "{\"name\":\"" + JsonEscape(a.name) + "\",\"message\":" + ManifestMessageJson(*a.message);
    } else {
      out += "{\"path\":\"" + JsonEscape(a.path) + "\",\"name\":\"" + JsonEscape(a.name) + "\"";
    }
    if (!a.cid.empty()) out += ",\"cid\":\"" + JsonEscape(a.cid) + "\"";
    if (!a.mime.empty()) out += ",\"mime\":\"" + JsonEscape(a.mime) + "\"";
    out += "}";
  }
  out += "]}";
  return out;
}

// Stops inside the messages array of the innermost open folder, ready for the next message object.
// Outer folders get an empty messages array, since their messages belong to earlier manifests.
std::string ManifestOpening(const std::vector<std::string>& stack) {
  std::string out = "{\"compatibilityMode\":\"Outlook2010RTM\",\"root\":{\"messages\":[";
  if (stack.empty()) return out;
  out += "],\"folders\":[";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += "],\"folders\":[";
    out += "{\"name\":\"" + stack[i] + "\",\"messages\":[";
  }
  return out;
}

// `inFolders` counts only for an empty stack, where it tells whether the root's messages or
// folders array is open. With open folders the innermost must still be in its messages array: for
// two folders the text closes that one with an empty folders array, then the outer one, then the
// root.
std::string ManifestClosing(const std::vector<std::string>& stack, bool inFolders) {
  if (stack.empty()) return inFolders ? "]}}" : "],\"folders\":[]}}";
  std::string out = "],\"folders\":[]}";
  for (size_t i = 1; i < stack.size(); ++i) out += "]}";
  out += "]}}";
  return out;
}

}  // namespace harrowin
