// Text made safe to place in HTML: "&", "<" and ">" always become references; which quote
// marks do too is the caller's rule (element text needs none, attribute values the quote
// that delimits them).
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class HtmlQuoteRule {
  None,             // the recovered-message notes: `"` and `'` stay as they are
  Double,           // `"` becomes "&quot;" (previews, rendered pages, attachment lists)
  DoubleAndSingle,  // also `'` as "&#39;" (the partner offer)
};

void AppendHtmlEscaped(std::string& out, std::string_view text, HtmlQuoteRule quotes);
std::string HtmlEscape(std::string_view text, HtmlQuoteRule quotes);

}  // namespace platform
