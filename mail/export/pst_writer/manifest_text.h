// The text of the PST writer's manifest: JSON strings, dates, image-tag removal, and one
// message object from its values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

struct ManifestMessage;

struct ManifestAttachment {
  std::string path;  // the attachment file (UTF-8)
  std::string name;
  std::string cid;
  std::string mime;
  // An attached message, written in place of a file.
  std::shared_ptr<const ManifestMessage> message;
};

struct ManifestMessage {
  std::string subject;
  std::string bodyHtml;   // UTF-8
  std::string bodyPlain;  // used only when bodyHtml is empty
  std::string fromName;
  std::string fromEmail;
  std::vector<std::string> recipients;  // display names
  uint64_t date = 0;                    // FILETIME; 0 = none
  bool read = true;
  std::vector<ManifestAttachment> attachments;
};

// Bytes below 0x20 as \b \t \n \f \r or \u00XX, quote and backslash escaped, everything else
// as it is; a malformed UTF-8 sequence becomes U+FFFD so that the manifest stays valid JSON.
std::string JsonEscape(std::string_view text);

// UTC "YYYY-MM-DDTHH:MM:SSZ"; empty for 0 or a time that does not convert.
std::string FormatIsoDateUtc(uint64_t fileTime);

// Removes every tag whose name begins with "img" (any case); an unclosed one drops the rest.
std::string StripImgTags(std::string_view html);

// The display-To text split at ";", each part trimmed of blanks and tabs, empty parts dropped.
std::vector<std::string> SplitDisplayTo(std::string_view displayTo);

// The message object, keys in the writer's order, no whitespace.
std::string ManifestMessageJson(const ManifestMessage& message);

// The openings and closings of a manifest that can end and begin again inside a folder
// nesting (`stack`: the escaped names of the open folders, outermost first).
std::string ManifestOpening(const std::vector<std::string>& stack);
std::string ManifestClosing(const std::vector<std::string>& stack, bool inFolders);

}  // namespace harrowin
