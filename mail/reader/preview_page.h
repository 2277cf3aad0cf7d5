// The HTML page of one message as the preview (and the document export) shows it: a header
// block, then the body made safe, all in UTF-8. Pure text functions.
#pragma once

#include <string>
#include <string_view>

#include "mail/reader/pst_message_info.h"
#include "mail/render/attachments/attachment_list_html.h"

namespace harrowin {

// The element that holds the mail's own markup: the mail's style rules apply only inside it.
inline constexpr std::string_view kMailScopeElement = "fnry-mail";

// The From, Date, To and Subject lines (each only when it has text) and a rule.
std::string BuildHeaderHtml(const PstMessageInfo& message);

// A whole UTF-8 document: title, header block, and the body, sanitised (HTML, or text that
// holds both "<" and ">") or escaped in a preformatted block. The mail's styles stay inside
// kMailScopeElement, so the header keeps its own look.
std::string BuildMessageHtml(const PstMessageInfo& message, const std::string& body);

// True when the first 64 bytes (ASCII lower-cased) hold "<html", or "<!doctype" when they
// are at least 9 bytes long; false for bodies under 5 bytes.
bool IsHtmlDocument(std::string_view body);

// The header right after the ">" of the first "<body"; header + document when there is none.
std::string InsertHeaderIntoDocument(std::string_view document, std::string_view header);

// The block right before the first "</body" (any case); appended when there is none.
std::string InsertAttachmentsBlock(std::string_view page, std::string_view block);

// True when the lower-cased body refers to "cid:" + the lower-cased id followed by its end,
// a byte up to 32, or one of " & ' ( ) ; < > \.
bool HtmlReferencesCid(std::string_view lowercasedBody, std::string_view contentId);

}  // namespace harrowin
