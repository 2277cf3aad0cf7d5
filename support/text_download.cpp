// Text download: three attempts through the HTTP client, lines decoded one by one.
#include "support/text_download.h"

#include "platform/charset.h"
#include "platform/http_client.h"
#include "platform/utf.h"

namespace support {
namespace {

// Fetches small text files and turns their bytes into trimmed UTF-8. DownloadTextFile builds one
// bounded request, tries it several times and passes the first good body to DecodeDownloadedText,
// which decodes line by line through DecodeLine. The functions share no mutable state of their
// own.
constexpr int kAttempts = 3;
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::uint64_t kMaxTextBytes = 1 << 20;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The encoding is chosen for each line, so one line in Windows-1252 does not change how the others
// are read. SanitizeUtf8 is the last resort when the conversion reports failure.
std::string DecodeLine(std::string_view line) {
  if (platform::IsValidUtf8(line)) return std::string(platform::CutUtf8(line, kMaxLineBytes));
  std::string utf8;
  const std::string_view kept = line.substr(0, kMaxLineBytes);
  if (platform::IconvToUtf8(kept, platform::IconvNameForCodePage(1252), platform::InvalidBytes::kReplace, utf8)) {
    return utf8;
  }
  return platform::SanitizeUtf8(kept);
}

}  // namespace

std::string TrimWhite(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhite(text[begin])) ++begin;
  while (end > begin && IsWhite(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string FirstCodePoints(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  // Each round takes a lead byte and its continuation bytes, so the cut never splits a character;
  // a count beyond the end returns the whole text.
  for (std::size_t seen = 0; at < utf8.size() && seen < count; ++seen) {
    ++at;
    while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(utf8.substr(0, at));
}

std::string DecodeDownloadedText(std::string_view bytes) {
  std::string text;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line;
    for (std::size_t i = start; i < end; ++i) {
      // Every CR goes, not just one before a line feed: "a\rb" becomes "ab".
      if (bytes[i] != '\r') line += bytes[i];
    }
    text += DecodeLine(line);
    // Added after the last line too, and trimmed off at the end: "a\r\n\r\nb" becomes "a\n\nb".
    text += '\n';
    start = end + 1;
  }
  return TrimWhite(text);
}

platform::HttpRequest SmallDownloadRequest(const std::string& url, std::uint64_t maxBytes,
                                           const std::atomic<bool>* stop) {
  platform::HttpRequest request;
  request.url = url;
  request.limits.connectTimeout = std::chrono::seconds(15);
  request.limits.totalTimeout = std::chrono::seconds(30);
  request.limits.maxBytes = maxBytes;
  request.stop = stop;
  return request;
}

std::string DownloadTextFile(const std::string& url, const std::atomic<bool>* stop) {
  const platform::HttpRequest request = SmallDownloadRequest(url, kMaxTextBytes, stop);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Checked before each attempt so that a stop between two attempts starts no new request.
    if (stop != nullptr && stop->load()) return {};
    const platform::HttpResponse response = platform::HttpFetch(request);
    if (response.ok) return DecodeDownloadedText(response.body);
    // A cancelled request or a bad address would fail the same way again; other failures use up
    // the remaining attempts. The caller cannot tell failure from an empty file.
    if (response.cancelled || response.error == "Bad URL") return {};
  }
  return {};
}

}  // namespace support
