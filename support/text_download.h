// Small plain-text files from the maker's site (version file, promotion record).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
struct HttpRequest;
}

namespace support {

// A GET of a small file from the maker's site: connect 15 s, 30 s in all, at most `maxBytes`.
platform::HttpRequest SmallDownloadRequest(const std::string& url, std::uint64_t maxBytes,
                                           const std::atomic<bool>* stop);

// The text at an http(s) URL: each line (CR dropped, at most its first 4,096 bytes) read as
// UTF-8 when valid, else as Windows-1252, followed by a line feed; the whole trimmed of
// white space at both ends. Up to three attempts (connect 15 s, 30 s in all, at most 1 MiB);
// empty when none succeeds or `stop` turns true. BLOCKS; safe from several threads at once.
std::string DownloadTextFile(const std::string& url, const std::atomic<bool>* stop = nullptr);

// The decoding step of DownloadTextFile on bytes already received.
std::string DecodeDownloadedText(std::string_view bytes);

// White space (blank, tab, CR, LF, VT, FF) cut from both ends.
std::string TrimWhite(std::string_view text);

// The first `count` code points of UTF-8 text.
std::string FirstCodePoints(std::string_view utf8, std::size_t count);

}  // namespace support
