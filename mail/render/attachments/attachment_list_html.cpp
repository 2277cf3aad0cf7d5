// Attachment block HTML and display-name cleaning.
#include "mail/render/attachments/attachment_list_html.h"

#include "platform/html_escape.h"
#include "platform/utf.h"

namespace morrick {

void OpenAttachmentList(std::string& html) {
  html +=
      "<div class=\"att\" style=\"margin-top:24px;font-size:90%;color:#555;\">"
      "<strong>Attachments:</strong>"
      "<ul style=\"margin:4px 0 0 0;padding-left:20px;\">";
}

void AppendAttachmentItem(std::string& html, std::string_view name, std::string_view sizeText,
                          std::string_view link, bool notSaved) {
  std::string shown = CleanDisplayName(name);
  if (shown.empty()) shown = "attachment";
  html += "<li style=\"page-break-inside:avoid;\">";
  if (!link.empty()) {
    html += "<a href=\"";
    platform::AppendHtmlEscaped(html, link, platform::HtmlQuoteRule::Double);
    html +=
        "\" style=\"display:inline-block;max-width:100%;word-wrap:break-word;color:#1a5fb4;"
        "text-decoration:underline;\">";
    platform::AppendHtmlEscaped(html, shown, platform::HtmlQuoteRule::Double);
    html += "</a>";
  } else {
    platform::AppendHtmlEscaped(html, shown, platform::HtmlQuoteRule::Double);
  }
  if (!sizeText.empty()) {
    html += " <span style=\"color:#888;\">(";
    html += sizeText;
    html += ")</span>";
  }
  if (notSaved) html += " <span style=\"color:#a00;\">(could not be saved)</span>";
  html += "</li>";
}

void CloseAttachmentList(std::string& html, bool embeddedNote) {
  html += "</ul>";
  if (embeddedNote) {
    html +=
        "<div style=\"margin-top:4px;font-size:90%;color:#888;page-break-inside:avoid;\">"
        "The files are embedded in this PDF. If clicking a name does nothing (web browsers), "
        "open the PDF in a desktop PDF reader and use its Attachments panel.</div>";
  }
  html += "</div>";
}

bool IsInvisibleChar(char16_t u) {
  return u <= 0x001F || (u >= 0x007F && u <= 0x009F) || u == 0x200E || u == 0x200F ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0xFEFF;
}

std::string CleanDisplayName(std::string_view utf8Name) {
  if (utf8Name.empty() || !platform::IsValidUtf8(utf8Name)) return std::string(utf8Name);
  const std::u16string wide = platform::Utf8ToUtf16(utf8Name);
  std::u16string kept;
  kept.reserve(wide.size());
  for (char16_t u : wide) {
    if (!IsInvisibleChar(u)) kept += u;
  }
  if (kept.size() == wide.size()) return std::string(utf8Name);
  return platform::Utf16ToUtf8(kept);
}

}  // namespace morrick
