// Confines a mail's style sheet to the element that holds the mail, so its rules cannot
// restyle the rest of the page (the header block above it).
#pragma once

#include <string>
#include <string_view>

namespace morrick::sanitizer {

// Rewrites every selector of `css` to apply only inside the element `scope` (a plain
// element name): leading html, body and :root compounds become the scope element itself,
// anything else becomes a descendant of it; selectors that would reach the scope's following
// siblings are dropped. Grouping rules (@media, @supports, ...) are scoped inside; @font-face,
// @keyframes, @page and statements are kept; other block rules are dropped. Comments go.
std::string ScopeCss(std::string_view css, std::string_view scope);

// One selector (no commas): the scoped selector, or empty when it must go.
std::string ScopeSelector(std::string_view selector, std::string_view scope);

}  // namespace morrick::sanitizer
