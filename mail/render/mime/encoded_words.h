// Encoded words in header text: RFC 2047 B and Q words, and the percent-style P words.
#pragma once

#include <string>
#include <string_view>

namespace morrick {

// True when some "=" that is not the last byte is followed by "?".
bool HasEncodedWordStart(std::string_view text);

// Every well-formed RFC 2047 word ("=?charset?B|Q?text?=", charset optionally with "*lang")
// B- or Q-decoded and converted with CharsetTextToUtf8; white space between two adjacent words
// is dropped; other text and malformed words stay as they are.
std::string DecodeEncodedWords(std::string_view text);

// The text made UTF-8 (EnsureUtf8), then its P words ("=?charset?P?percent-text?=", "_" for a
// blank) decoded; when it holds none, DecodeEncodedWords of it instead.
std::string DecodePercentWords(std::string_view text);

}  // namespace morrick
