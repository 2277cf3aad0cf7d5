// Inline assets of a message page.
#include "mail/render/html/inline_assets.h"

#include <sstream>

#include "mail/render/file_utils.h"

namespace morrick {
namespace {

bool IsAssetKind(EmlMediaKind kind) {
  return kind == EmlMediaKind::kImage || kind == EmlMediaKind::kApplication;
}

std::string StripAngles(std::string id) {
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (!id.empty() && id.back() == '>') id.pop_back();
  return id;
}

std::string DecodedContent(const EmlMessage& message, const EmlPart& part) {
  std::ostringstream out;
  message.WritePartContent(part, out);
  return std::move(out).str();
}

const char* MediaWord(EmlMediaKind kind) {
  switch (kind) {
    case EmlMediaKind::kText: return "text";
    case EmlMediaKind::kImage: return "image";
    case EmlMediaKind::kAudio: return "audio";
    case EmlMediaKind::kVideo: return "video";
    case EmlMediaKind::kMessage: return "message";
    default: return "application";
  }
}

}  // namespace

std::string ImageExtensionForSubtype(std::string_view subtype) {
  if (subtype == "jpeg" || subtype == "jpg") return ".jpg";
  if (subtype == "png") return ".png";
  if (subtype == "gif") return ".gif";
  if (subtype == "webp") return ".webp";
  if (subtype == "bmp") return ".bmp";
  return ".bin";
}

void WriteInlineAssets(const EmlMessage& message, const EmlPart& part, const std::filesystem::path& assetsFolder,
                       ContentIdMap& cids, int& counter, std::string& error, std::string_view assetPrefix,
                       std::uint64_t& bytes) {
  if (part.kind == EmlMediaKind::kMultipart) {
    for (const EmlPart& child : part.children) {
      WriteInlineAssets(message, child, assetsFolder, cids, counter, error, assetPrefix, bytes);
    }
    return;
  }
  if (!IsAssetKind(part.kind)) return;
  if (part.disposition == EmlDisposition::kAttachment && part.contentId.empty()) return;
  const std::string content = DecodedContent(message, part);
  if (content.empty()) return;
  ++counter;
  const std::string name =
      std::string(assetPrefix) + "asset_" + std::to_string(counter) + ImageExtensionForSubtype(part.subtype);
  if (!WriteFileBytes(assetsFolder / name, content)) {
    error = "Cannot write inline asset.";
    return;
  }
  bytes += content.size();
  const std::string id = StripAngles(part.contentId);
  if (!id.empty()) cids[id] = "assets/" + name;
}

std::string ReplaceCidReferences(std::string_view html, const ContentIdMap& cids) {
  std::string out(html);
  for (const auto& [id, path] : cids) {
    const std::string needle = "cid:" + id;
    std::size_t at = 0;
    while ((at = out.find(needle, at)) != std::string::npos) {
      out.replace(at, needle.size(), path);
      at += path.size();
    }
  }
  return out;
}

std::string StripImgTags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size(); ++i) {
    const bool imgTag = html[i] == '<' && html.size() - i >= 4 && (html[i + 1] | 0x20) == 'i' && (html[i + 2] | 0x20) == 'm' && (html[i + 3] | 0x20) == 'g';
    if (!imgTag) {
      out.push_back(html[i]);
      continue;
    }
    const std::size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    i = close;
  }
  return out;
}

void CollectInlineParts(const EmlMessage& message, const EmlPart& part, std::vector<InlinePart>& list) {
  if (part.kind == EmlMediaKind::kMultipart) {
    for (const EmlPart& child : part.children) CollectInlineParts(message, child, list);
    return;
  }
  if (!IsAssetKind(part.kind) || part.disposition == EmlDisposition::kAttachment) return;
  const std::string id = StripAngles(part.contentId);
  if (id.empty()) return;
  std::string content = DecodedContent(message, part);
  if (content.empty()) return;
  InlinePart item;
  item.content = std::move(content);
  item.contentId = id;
  item.mimeType = std::string(MediaWord(part.kind)) + "/" + part.subtype;
  if (!part.fileName.empty()) {
    item.name = part.fileName;
  } else {
    std::string safe;
    for (char c : id) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      safe.push_back(keep ? c : '_');
    }
    if (safe.empty()) safe = "part";
    item.name = "inline_" + safe + ImageExtensionForSubtype(part.subtype);
  }
  list.push_back(std::move(item));
}

}  // namespace morrick
