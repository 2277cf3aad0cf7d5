// HTML escaping with the quote rule as a parameter.
#include "platform/html_escape.h"

namespace platform {

void AppendHtmlEscaped(std::string& out, std::string_view text, HtmlQuoteRule quotes) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quotes == HtmlQuoteRule::None) {
          out += c;
        } else {
          out += "&quot;";
        }
        break;
      case '\'':
        if (quotes == HtmlQuoteRule::DoubleAndSingle) {
          out += "&#39;";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
}

std::string HtmlEscape(std::string_view text, HtmlQuoteRule quotes) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(out, text, quotes);
  return out;
}

}  // namespace platform
