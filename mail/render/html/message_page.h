// One e-mail as an HTML page: index.html with the header table, the body and the attachment
// list, inline pictures in its assets folder; the same section inside a combined document;
// and the simpler page of the tolerant reader for mail that no parser accepts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "mail/render/mime/eml_message.h"
#include "mail/render/mime/tolerant_message.h"

namespace morrick {

struct AttachmentLinkTable;
struct StagedAttachment;

// Stages one listed attachment and fills the record (StageAttachmentCallback).
using AttachmentCallbackFn = void (*)(void* data, const EmlMessage& message, StagedAttachment* record);

struct HtmlRenderOptions {
  explicit HtmlRenderOptions(bool inlineAssetsOn = true, std::string prefix = {})
      : inlineAssets(inlineAssetsOn), assetPrefix(std::move(prefix)) {}

  bool inlineAssets = true;      // inline parts as asset files, cid: references pointed at them
  std::string assetPrefix;       // before "asset_" in every asset name ("m<n>_" in a combined page)
  bool keepHtml = false;         // with inlineAssets and no sanitize: the body as the mail has it
  const std::string* rawText = nullptr;  // the message as loaded, for the attachment listing
  bool walkRawForAttachments = true;     // list attachments from the raw part tree
  std::int32_t attachmentMode = 2;       // 2: list only, no staging, no links
  AttachmentLinkTable* attachmentContext = nullptr;  // receives one record per listed attachment
  AttachmentCallbackFn onAttachment = nullptr;
  void* onAttachmentData = nullptr;
  bool linkToFiles = false;  // attachments saved beside the output, linked by their own links
  bool sanitize = false;     // the body through SanitizeMailHtml
};

struct HtmlPageFiles {
  std::filesystem::path indexFile;
  std::filesystem::path folder;
};

struct TextBodies {
  std::string plain;  // UTF-8
  std::string html;   // UTF-8
};

// Writes <folder>/index.html (and <folder>/assets/...). Errors: "Cannot create temp work
// directory.", "Cannot write inline asset.", "Cannot write index.html.".
[[nodiscard]] bool EmlToHtml(const EmlMessage& message, const std::filesystem::path& folder, HtmlPageFiles& files,
                             std::string& error, const HtmlRenderOptions& options);
// The tolerant page: "Cannot read EML file.", "Nothing readable in the message.", "Cannot
// write index.html.". No assets, no staging.
[[nodiscard]] bool EmlToHtmlTolerant(const std::filesystem::path& emlPath, const std::filesystem::path& folder,
                                     HtmlPageFiles& files, std::string& error, bool sanitize);

// Header table, body and attachment block of one message; `assetBytes`, when given, grows
// by the bytes of the asset files written.
[[nodiscard]] bool RenderMessageSection(const EmlMessage& message, const std::filesystem::path& folder,
                                        std::string& section, std::string& error, const HtmlRenderOptions& options,
                                        std::uint64_t* assetBytes = nullptr);
// The tolerant section of a file; false for an unreadable, empty or unreadable-as-mail file.
// `sanitize` passes its body through SanitizeMailHtml (for HTML output).
[[nodiscard]] bool RenderTolerantFileSection(const std::filesystem::path& emlPath, std::string& section,
                                             bool sanitize = false);

// False only when an asset could not be written. `messageHtml` gets the HTML body as found.
[[nodiscard]] bool RenderBodyHtml(const EmlMessage& message, const std::filesystem::path& assetsFolder,
                                  const HtmlRenderOptions& options, std::string& bodyHtml, std::string& messageHtml,
                                  std::string& error, std::uint64_t& assetBytes);

// The first text/html and the first text/plain leaf in depth-first order (attached messages
// not entered), each converted from its part's charset to UTF-8; fills only empty members.
void CollectTextBodies(const EmlMessage& message, const EmlPart& part, TextBodies& bodies);

void AppendHeaderTable(std::ostream& out, const EmlMessage& message);
void AppendAttachmentBlock(std::ostream& out, const EmlMessage& message, const HtmlRenderOptions& options,
                           std::string_view messageHtml);
std::string RenderTolerantSection(const TolerantMessage& message);
// One row, or empty for an empty value; the label is written as it is.
std::string TolerantHeaderRow(std::string_view label, std::string_view value);

// The page around a section, with `title` escaped.
std::string WrapMessagePage(std::string_view title, std::string_view section);

}  // namespace morrick
