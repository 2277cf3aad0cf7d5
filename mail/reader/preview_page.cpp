// Preview page text: header block, document skeleton, insertion points, cid references.
#include "mail/reader/preview_page.h"

#include "mail/reader/pff_readers.h"
#include "mail/render/html/html_sanitizer.h"
#include "mail/render/rfc822_date.h"
#include "platform/ascii_text.h"
#include "platform/html_escape.h"

namespace harrowin {
namespace {

// Header values and the plain body sit in element text and double-quoted attributes.
constexpr auto kQuotes = platform::HtmlQuoteRule::Double;

bool HasAngleBrackets(std::string_view body) {
  return body.find('<') != std::string_view::npos && body.find('>') != std::string_view::npos;
}

bool EndsCidReference(unsigned char c) {
  if (c <= 32) return true;
  switch (c) {
    case '"': case '&': case '\'': case '(': case ')': case ';': case '<': case '>': case '\\':
      return true;
    default:
      return false;
  }
}

// The header draws above anything the mail positions (its own stacking level over the mail's)
// and brings its own colours, since no mail rule reaches it.
constexpr std::string_view kHeaderStyle =
    "font-family:Segoe UI,Arial,sans-serif;font-size:13px;margin-bottom:12px;"
    "position:relative;z-index:1;background:#fff;color:#000;";
constexpr std::string_view kMailScopeStyle =
    "display:block!important;position:relative!important;z-index:0!important;";

}  // namespace

std::string BuildHeaderHtml(const PstMessageInfo& message) {
  std::string html = "<div style=\"";
  html += kHeaderStyle;
  html += "\">";
  if (!message.senderName.empty() || !message.senderAddress.empty()) {
    html += "<div><b>From:</b> " + platform::HtmlEscape(message.senderName, kQuotes);
    if (!message.senderAddress.empty()) html += " &lt;" + platform::HtmlEscape(message.senderAddress, kQuotes) + "&gt;";
    html += "</div>";
  }
  const std::string date = morrick::FormatRfc822Date(message.date, morrick::Rfc822Day::TwoDigits);
  if (!date.empty()) html += "<div><b>Date:</b> " + platform::HtmlEscape(date, kQuotes) + "</div>";
  if (!message.displayTo.empty()) html += "<div><b>To:</b> " + platform::HtmlEscape(message.displayTo, kQuotes) + "</div>";
  if (!message.subject.empty()) html += "<div><b>Subject:</b> " + platform::HtmlEscape(message.subject, kQuotes) + "</div>";
  html += "<hr/></div>";
  return html;
}

std::string BuildMessageHtml(const PstMessageInfo& message, const std::string& body) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                     platform::HtmlEscape(message.subject, kQuotes) + "</title></head><body>" + BuildHeaderHtml(message);
  if (IsHtmlDocument(body) || HasAngleBrackets(body)) {
    const std::string scope(kMailScopeElement);
    html += "<" + scope + " style=\"";
    html += kMailScopeStyle;
    html += "\">";
    html += morrick::SanitizeMailHtmlScoped(body, scope);
    html += "</" + scope + ">";
  } else {
    html += "<pre style=\"white-space:pre-wrap;font-family:Segoe UI,Arial,sans-serif;\">" +
            platform::HtmlEscape(body, kQuotes) + "</pre>";
  }
  html += "</body></html>";
  return html;
}

bool IsHtmlDocument(std::string_view body) {
  if (body.size() < 5) return false;
  const std::string head = platform::AsciiLower(body.substr(0, 64));
  if (head.find("<html") != std::string::npos) return true;
  return head.size() >= 9 && head.find("<!doctype") != std::string::npos;
}

std::string InsertHeaderIntoDocument(std::string_view document, std::string_view header) {
  const std::string lower = platform::AsciiLower(document);
  const std::size_t body = lower.find("<body");
  const std::size_t close = body == std::string::npos ? body : lower.find('>', body);
  if (close == std::string::npos) return std::string(header) + std::string(document);
  std::string out(document.substr(0, close + 1));
  out += header;
  out += document.substr(close + 1);
  return out;
}

std::string InsertAttachmentsBlock(std::string_view page, std::string_view block) {
  const std::size_t at = platform::AsciiLower(page).find("</body");
  if (at == std::string::npos) return std::string(page) + std::string(block);
  std::string out(page.substr(0, at));
  out += block;
  out += page.substr(at);
  return out;
}

bool HtmlReferencesCid(std::string_view lowercasedBody, std::string_view contentId) {
  if (lowercasedBody.empty() || contentId.empty()) return false;
  const std::string needle = "cid:" + platform::AsciiLower(contentId);
  for (std::size_t at = lowercasedBody.find(needle); at != std::string_view::npos;
       at = lowercasedBody.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after == lowercasedBody.size()) return true;
    if (EndsCidReference(static_cast<unsigned char>(lowercasedBody[after]))) return true;
  }
  return false;
}

}  // namespace harrowin
