// Byte-string encoders for MIME text.
#include "mail/export/mime/mime_encoding.h"

#include <algorithm>
#include <cstdio>

#include "mail/export/mime/base64_filter.h"
#include "mail/export/mime/crlf_filter.h"
#include "mail/render/rfc822_date.h"
#include "platform/ascii_text.h"
#include "platform/charset.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void AppendUnfolded(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool IsPrintableAscii(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// RFC 2231 sections, each at most this many encoded bytes, so folding can break between them.
constexpr std::size_t kSectionLength = 50;

std::string FormatParameterSections(const std::string& name, const std::string& value) {
  std::string out;
  std::size_t pos = 0;
  for (int index = 0; pos < value.size(); ++index) {
    std::string encoded;
    while (pos < value.size()) {
      std::size_t len = Utf8SequenceLength(static_cast<unsigned char>(value[pos]));
      if (pos + len > value.size()) len = value.size() - pos;
      const std::string piece = PercentEncode(std::string_view(value).substr(pos, len));
      if (!encoded.empty() && encoded.size() + piece.size() > kSectionLength) break;
      encoded += piece;
      pos += len;
    }
    if (!out.empty()) out += "; ";
    out += name + "*" + std::to_string(index) + "*=" + (index == 0 ? "UTF-8''" : "") + encoded;
  }
  return out;
}

}  // namespace

std::string Base64Lines(std::string_view bytes) {
  Base64Filter filter(true);
  std::string out;
  out.reserve(Base64Filter::EncodedSize(bytes.size(), true));
  filter.Filter(bytes, out);
  filter.Complete(out);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  Base64Filter filter(false);
  std::string out;
  out.reserve(Base64Filter::EncodedSize(bytes.size(), false));
  filter.Filter(bytes, out);
  filter.Complete(out);
  return out;
}

std::string TextAsUtf8(std::string_view bytes) {
  if (platform::IsValidUtf8(bytes)) return std::string(bytes);
  return platform::Windows1252ToUtf8(bytes, platform::Cp1252Unassigned::kC1Control);
}

bool NeedsEncodedWord(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 32 || c >= 127) return true;
  }
  return text.find("=?") != std::string_view::npos || text.find("?=") != std::string_view::npos;
}

std::size_t Utf8ChunkEnd(std::string_view bytes, std::size_t start, std::size_t limit) {
  std::size_t pos = start;
  while (pos < bytes.size()) {
    const std::size_t len = Utf8SequenceLength(static_cast<unsigned char>(bytes[pos]));
    if (pos + len > bytes.size() || pos + len - start > limit) break;
    pos += len;
  }
  return pos;
}

std::string EncodeHeaderText(std::string_view text) {
  if (text.empty()) return {};
  std::string s = UnfoldLineBreaks(text);
  if (!NeedsEncodedWord(s)) return s;
  if (!platform::IsValidUtf8(s)) s = TextAsUtf8(s);
  std::string out;
  out.reserve((s.size() / kEncodedWordTextBytes + 1) * (kEncodedWordTextBytes * 4 / 3 + 16));
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = Utf8ChunkEnd(s, pos, kEncodedWordTextBytes);
    if (end == pos) end = std::min(pos + kEncodedWordTextBytes, s.size());
    if (!out.empty()) out.push_back(' ');
    out += "=?UTF-8?B?";
    out += Base64Encode(std::string_view(s).substr(pos, end - pos));
    out += "?=";
    pos = end;
  }
  return out;
}

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$&+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string QuoteString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string FormatMimeParameter(std::string_view name, std::string_view value) {
  const std::string n = TrimWhitespace(UnfoldLineBreaks(name));
  const std::string v = UnfoldLineBreaks(value);
  // A fold replaces a run of blanks by one, which would change a quoted value: such values
  // take the percent-encoded form, which has no blanks.
  const bool plain = IsPrintableAscii(v) && v.find("  ") == std::string::npos;
  std::string single = plain ? n + "=" + QuoteString(v) : n + "*=UTF-8''" + PercentEncode(TextAsUtf8(v));
  // On a continuation line of its own the parameter must still fit in one line.
  if (single.size() + 1 <= kMaxLineLength) return single;
  return FormatParameterSections(n, plain ? v : TextAsUtf8(v));
}

void AppendHeaderWord(std::string& line, std::size_t& current, std::string_view word) {
  // Encoded words stay whole; a "word" that merely looks like one but would not fit even a
  // fresh line is split like any other.
  const bool encodedWord = word.size() >= 5 && word.size() < kMaxLineLength && word.starts_with("=?") &&
                           word.ends_with("?=");
  if (encodedWord || current + word.size() <= kMaxLineLength) {
    line.append(word);
    current += word.size();
    return;
  }
  std::size_t c = 0;
  while (c < word.size()) {
    const std::size_t room = current + 1 < kMaxLineLength ? kMaxLineLength - 1 - current : 0;
    std::size_t d = room == 0 ? c : Utf8ChunkEnd(word, c, room);
    // Raw header text may end in a cut-off sequence: it goes with the bytes before it when
    // they fit, else a fresh line could take nothing and the split would never end.
    if (d < word.size() && word.size() - d < Utf8SequenceLength(static_cast<unsigned char>(word[d])) &&
        word.size() - c <= room) {
      d = word.size();
    }
    if (d == c) {
      line.append("\r\n ");
      current = 1;
      continue;
    }
    line.append(word.substr(c, d - c));
    current += d - c;
    if (d < word.size()) {
      line.append("\r\n ");
      current = 1;
    }
    c = d;
  }
}

std::string FoldHeaderLine(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + value.size() + value.size() / 32 + 8);
  AppendFoldedHeaderLine(line, name, value);
  return line;
}

void AppendFoldedHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t start = out.size();
  AppendUnfolded(out, TrimmedView(name));
  out.push_back(':');
  std::size_t current = out.size() - start;
  // Words are runs of anything but blanks, tabs and line breaks; the breaks count as blanks.
  bool first = true;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t blankStart = pos;
    while (pos < value.size() && IsTrimmed(value[pos])) ++pos;
    const std::size_t wordStart = pos;
    while (pos < value.size() && !IsTrimmed(value[pos])) ++pos;
    if (pos == wordStart) break;
    const std::string_view blanks = value.substr(blankStart, wordStart - blankStart);
    const std::string_view word = value.substr(wordStart, pos - wordStart);
    const std::size_t separatorSize = blanks.empty() ? 1 : blanks.size();
    if (current + separatorSize + word.size() > kFoldColumn && (!first || word.size() + 1 <= kFoldColumn) &&
        current > 1) {
      out.append("\r\n ");
      current = 1;
    } else {
      if (blanks.empty()) {
        out.push_back(' ');
      } else {
        AppendUnfolded(out, blanks);
      }
      current += separatorSize;
    }
    AppendHeaderWord(out, current, word);
    first = false;
  }
}

std::string NormalizeLineEndings(std::string_view text) {
  CrlfFilter filter;
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  filter.Filter(text, out);
  filter.Complete(out);
  return out;
}

std::string EnsureTrailingCrlf(std::string_view text) {
  std::string out(text);
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::string UnfoldLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string TrimWhitespace(std::string_view text) { return std::string(TrimmedView(text)); }

std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view UnfoldedTrimmed(std::string_view text, std::string& storage) {
  const std::string_view trimmed = TrimmedView(text);
  if (trimmed.find_first_of("\r\n") == std::string_view::npos) return trimmed;
  storage = UnfoldLineBreaks(trimmed);
  return storage;
}

std::string FormatMailDate(std::uint64_t fileTime) {
  return morrick::FormatRfc822Date(fileTime, morrick::Rfc822Day::AsNeeded);
}

std::string MimeTypeForFileName(std::string_view name) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTable[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"xml", "text/xml"},
      {"zip", "application/zip"},
      {"rar", "application/vnd.rar"},
      {"7z", "application/x-7z-compressed"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"eml", "message/rfc822"},
      {"msg", "application/vnd.ms-outlook"},
  };
  const std::size_t dot = name.rfind('.');
  const std::string extension =
      dot == std::string_view::npos ? std::string() : platform::AsciiLower(name.substr(dot + 1));
  for (const Entry& entry : kTable) {
    if (entry.extension == extension) return std::string(entry.type);
  }
  return "application/octet-stream";
}

std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t state) {
  for (unsigned char c : bytes) {
    state ^= c;
    state *= 0x100000001B3ULL;
  }
  return state;
}

std::string Hex64(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace harrowin
