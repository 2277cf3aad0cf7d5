// EML loading with retries.
#include "mail/render/mime/eml_loading.h"

#include <exception>

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/header_repair.h"
#include "mail/render/mime/header_text_rules.h"
#include "platform/file_read.h"

namespace morrick {
namespace {

// Loads mail text into an EmlMessage in up to three tries: as it stands, with repaired headers,
// then with stripped headers. LoadEml reads the file and passes the text to LoadEmlText, which
// runs ParseEml on each candidate and stops at the first that parses. ParseEml turns exceptions
// into an error text and resets the message, so a refused try leaves nothing behind.
bool HeaderBlockHasDate(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;
    if (line.size() >= 5 && StartsWithNoCase(line, "date:")) return true;
    if (lf == std::string_view::npos) return false;
    pos = lf + 1;
  }
  return false;
}

}  // namespace

bool ParseEml(std::string_view text, EmlMessage& message, std::string& error) {
  try {
    message.Parse(text);
    // This has to follow Parse, which replaces the whole contents of the message, its date
    // included.
    if (!HeaderBlockHasDate(text)) message.SetDate(std::nullopt);
    error.clear();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error parsing EML.";
  }
  message.Reset();
  return false;
}

bool LoadEmlText(std::string text, EmlMessage& message, std::string& error, std::string* raw, EmlRoute* route) {
  if (route != nullptr) *route = EmlRoute::kNone;
  if (text.empty()) {
    error = "EML file is empty.";
    return false;
  }
  if (ParseEml(text, message, error)) {
    if (raw != nullptr) *raw = std::move(text);
    if (route != nullptr) *route = EmlRoute::kParsed;
    return true;
  }
  // Later tries overwrite error, and the final text should name the fault of the mail as it came.
  const std::string first = error;
  std::string rewritten;
  // The repair goes first because it keeps more of the headers. Both rewrites start from the
  // original text, so stripping does not build on a failed repair.
  for (const bool strip : {false, true}) {
    message.Reset();
    const bool changed = strip ? StripEmlHeaders(text, rewritten) : RepairEmlHeaders(text, rewritten);
    if (changed && ParseEml(rewritten, message, error)) {
      error.clear();
      // The caller gets the rewritten text, not the input, so raw matches what message was parsed
      // from.
      if (raw != nullptr) *raw = std::move(rewritten);
      if (route != nullptr) *route = strip ? EmlRoute::kStripped : EmlRoute::kRepaired;
      return true;
    }
  }
  message.Reset();
  error = first + " (repair and strip both failed)";
  return false;
}

bool LoadEml(const std::filesystem::path& path, EmlMessage& message, std::string& error, std::string* raw,
             EmlRoute* route) {
  if (route != nullptr) *route = EmlRoute::kNone;
  std::string text;
  switch (platform::ReadWholeFile(path, kMaxEmlFileBytes, text)) {
    case platform::FileReadStatus::kOk:
      break;
    case platform::FileReadStatus::kTooLarge:
      error = "EML file is too large.";
      return false;
    default:
      error = "Cannot read EML file.";
      return false;
  }
  return LoadEmlText(std::move(text), message, error, raw, route);
}

bool GetEmlSenderText(const EmlMessage& message, std::string& text) {
  try {
    // Formatting may throw, and this function reports that as false with an empty text instead of
    // passing it on.
    text = EnsureUtf8(FormatMailAddressList(message.From()));
    return true;
  } catch (...) {
    text.clear();
    return false;
  }
}

bool GetEmlSubjectText(const EmlMessage& message, std::string& text) {
  try {
    text = EnsureUtf8(GetDecodedSubject(message));
    return true;
  } catch (...) {
    text.clear();
    return false;
  }
}

}  // namespace morrick
