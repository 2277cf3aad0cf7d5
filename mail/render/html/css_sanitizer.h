// Neutralises CSS from mail: url() and image-set() calls, expressions, imports, bindings.
#pragma once

#include <string>
#include <string_view>

namespace morrick::sanitizer {

// Replaces every url(...), image-set(...), image(...) and src(...) call by "none" and defuses the words that
// load or run code ("expression", "@import", "behavior", "-moz-binding", script schemes).
std::string SanitizeCss(std::string_view text);

// True when the match form still holds a dangerous construct, i.e. one that SanitizeCss
// did not recognise because escapes, references or comments hid it.
bool IsUnsafeCss(std::string_view text);

// For the content of a kept style element: removes "<!--" (ignored by CSS anyway) and writes
// every other "<" as the CSS escape "\3c ", so no markup can appear inside the element when
// a parser treats it as markup (inside svg or math).
std::string NeutraliseMarkupInCss(std::string_view css);

}  // namespace morrick::sanitizer
