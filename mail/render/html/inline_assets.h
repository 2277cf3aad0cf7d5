// The inline pictures (and other inline non-text parts) of a message as files in a page's
// assets folder, and the body's cid: references pointed at them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/render/html/html_sanitizer.h"
#include "mail/render/mime/eml_message.h"

namespace morrick {

struct InlinePart {
  std::string content;    // decoded bytes
  std::string name;       // file name
  std::string contentId;  // without angle brackets
  std::string mimeType;   // "image/png", ...
};

// Depth-first over `part`: every image or application part that is inline, has a content id
// or has no disposition, and has content, becomes <assetsFolder>/<prefix>asset_<n><ext>
// (n from `counter` + 1). Its content id maps to "assets/<file name>" (a later part with the
// same id wins); its size is added to `bytes`. A failed write leaves "Cannot write inline
// asset." in `error` and the walk goes on.
void WriteInlineAssets(const EmlMessage& message, const EmlPart& part, const std::filesystem::path& assetsFolder,
                       ContentIdMap& cids, int& counter, std::string& error, std::string_view assetPrefix,
                       std::uint64_t& bytes);

// ".jpg", ".png", ".gif", ".webp", ".bmp" by subtype; ".bin" for anything else.
std::string ImageExtensionForSubtype(std::string_view subtype);

// Every "cid:<id>" (exact bytes) replaced by its map value, ids in ascending order.
std::string ReplaceCidReferences(std::string_view html, const ContentIdMap& cids);

// Every tag whose name starts with "img" (any case) removed; an unclosed one takes the rest.
std::string StripImgTags(std::string_view html);

// Appends the inline image and application parts that carry a content id and content.
void CollectInlineParts(const EmlMessage& message, const EmlPart& part, std::vector<InlinePart>& list);

}  // namespace morrick
