// Loading an .eml file into an EmlMessage, with a repaired and a stripped retry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "mail/render/mime/eml_message.h"

namespace morrick {

// Files above this size are refused before they are read (GMime's memory stream holds at most
// 4 GiB, and every byte is held twice while parsing).
inline constexpr std::uint64_t kMaxEmlFileBytes = std::uint64_t{2} << 30;

// How the text that finally parsed was obtained.
enum class EmlRoute { kNone, kParsed, kRepaired, kStripped };

// Reads the file and parses it; when the parser refuses it, tries RebuildEmlHeaders in repair
// and then strip mode (a rewrite equal to the input is not parsed again). True: `message` is
// parsed, `error` empty, `raw` (when given) holds the text that parsed. False: `error` says why
// ("Cannot read EML file.", "EML file is empty.", "EML file is too large.", or the first parser
// text + " (repair and strip both failed)"); after a refused parse `message` is fresh.
[[nodiscard]] bool LoadEml(const std::filesystem::path& path, EmlMessage& message, std::string& error,
                           std::string* raw = nullptr, EmlRoute* route = nullptr);
// The retries of LoadEml on text already in memory.
[[nodiscard]] bool LoadEmlText(std::string text, EmlMessage& message, std::string& error,
                               std::string* raw = nullptr, EmlRoute* route = nullptr);

// Parses `text`; a message whose header block has no "Date:" line gets no date. False with the
// parser's text (or "Unknown error parsing EML.").
[[nodiscard]] bool ParseEml(std::string_view text, EmlMessage& message, std::string& error);

// The From mailboxes formatted and joined with ", ", UTF-8. False (empty text) on an exception.
bool GetEmlSenderText(const EmlMessage& message, std::string& text);
// The decoded subject, UTF-8. False (empty text) on an exception.
bool GetEmlSubjectText(const EmlMessage& message, std::string& text);

}  // namespace morrick
