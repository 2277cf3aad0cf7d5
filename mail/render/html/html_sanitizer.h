// Makes the HTML body of a mail safe to show: no script, no remote content, no way out of
// the page. One forward scan that keeps harmless markup and rebuilds every tag it keeps.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace morrick {

// Content id -> replacement address of a saved inline part (byte strings, byte order).
using ContentIdMap = std::map<std::string, std::string>;

// Sanitises without a content-id map: every "cid:" picture becomes the placeholder.
std::string SanitizeMailHtml(const std::string& html);
// Sanitises with the caller's map of saved inline parts.
std::string SanitizeMailHtml(const std::string& html, const ContentIdMap& cids);
// For a page that places the result inside an element named `styleScope` (a custom element
// name): the mail's style rules then apply only inside that element (ScopeCss), and the
// mail's own tags of that name are dropped so it cannot close the element early.
std::string SanitizeMailHtmlScoped(const std::string& html, std::string_view styleScope);

namespace sanitizer {

// 1 x 1 transparent GIF that stands in for every picture the page may not load.
inline constexpr std::string_view kPlaceholderImage =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// The scan over the whole body; `styleScope` as for SanitizeMailHtmlScoped (empty: none).
std::string SanitizeHtml(std::string_view html, const ContentIdMap& cids,
                         std::string_view styleScope = {});

// `tagName` is lower case; `attributeText` is everything between the name and the ">".
// The result is empty or a sequence of ` name` / ` name="value"` items.
std::string SanitizeAttributes(std::string_view tagName, std::string_view attributeText,
                               const ContentIdMap& cids);

// A picture address: "cid:" through the map, inline data pictures kept, anything else
// (remote, relative, file, other data) the placeholder.
std::string RewriteImageUrl(std::string_view value, const ContentIdMap& cids);

// Index just after the ">" of the first "</lowerName" (not followed by a name character)
// at or after `from`; -1 when there is none. `closeStart`, when given, gets the "<" position.
std::ptrdiff_t FindClosingTag(std::string_view html, std::string_view lowerName,
                              std::size_t from, std::size_t* closeStart);

}  // namespace sanitizer
}  // namespace morrick
