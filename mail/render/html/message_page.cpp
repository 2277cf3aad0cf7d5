// E-mail to HTML page.
#include "mail/render/html/message_page.h"

#include <sstream>

#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/attachments/attachment_list.h"
#include "mail/render/attachments/attachment_list_html.h"
#include "mail/render/attachments/attachment_names.h"
#include "mail/render/file_utils.h"
#include "mail/render/html/html_sanitizer.h"
#include "mail/render/html/inline_assets.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/mime/header_text_rules.h"
#include "platform/file_read.h"
#include "platform/html_escape.h"

namespace morrick {
namespace {

// Values sit in element text and double-quoted attributes.
constexpr auto kQuotes = platform::HtmlQuoteRule::Double;

namespace fs = std::filesystem;

constexpr std::string_view kStyle =
    "<style>body{font-family:\"Segoe UI\",\"Segoe UI Emoji\",Arial,sans-serif;margin:16px;color:#222;}"
    ".hdr{border-collapse:collapse;margin-bottom:16px;width:100%;}"
    ".hdr td{padding:4px 8px;vertical-align:top;}"
    ".hdr .lbl{font-weight:600;width:72px;color:#555;}"
    ".att{margin-top:24px;font-size:90%;color:#555;}</style></head><body>";

constexpr std::string_view kTolerantNote =
    "Recovered message: this email did not follow the mail format strictly, so it was read in a tolerant "
    "mode. Text and attachment names may be incomplete.";

const ContentIdMap& EmptyCidMap() {
  static const ContentIdMap empty;
  return empty;
}

bool WritePage(const fs::path& folder, std::string_view title, std::string_view section, HtmlPageFiles& files,
               std::string& error) {
  const fs::path index = folder / "index.html";
  if (!WriteFileBytes(index, WrapMessagePage(title, section))) {
    error = "Cannot write index.html.";
    return false;
  }
  files.indexFile = index;
  files.folder = folder;
  return true;
}

bool ReadTolerant(const fs::path& emlPath, TolerantMessage& message, std::string* error) {
  std::string raw;
  if (platform::ReadWholeFile(emlPath, kMaxEmlFileBytes, raw) != platform::FileReadStatus::kOk ||
      raw.empty()) {
    if (error) *error = "Cannot read EML file.";
    return false;
  }
  if (!ParseTolerantMessage(raw, message)) {
    if (error) *error = "Nothing readable in the message.";
    return false;
  }
  return true;
}

void HeaderRow(std::ostream& out, std::string_view label, std::string_view value) {
  out << "<tr><td class=\"lbl\">" << label << "</td><td>" << platform::HtmlEscape(value, kQuotes) << "</td></tr>";
}

}  // namespace

std::string WrapMessagePage(std::string_view title, std::string_view section) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
  page += platform::HtmlEscape(title, kQuotes);
  page += "</title>";
  page += kStyle;
  page += section;
  page += "</body></html>";
  return page;
}

void CollectTextBodies(const EmlMessage& message, const EmlPart& part, TextBodies& bodies) {
  if (part.kind == EmlMediaKind::kMultipart) {
    for (const EmlPart& child : part.children) CollectTextBodies(message, child, bodies);
    return;
  }
  if (part.kind != EmlMediaKind::kText) return;
  std::string* target = nullptr;
  if (part.subtype == "html") {
    if (bodies.html.empty()) target = &bodies.html;
  } else if (part.subtype == "plain") {
    if (bodies.plain.empty()) target = &bodies.plain;
  }
  if (!target) return;
  std::ostringstream bytes;
  message.WritePartContent(part, bytes);
  *target = CharsetTextToUtf8(bytes.str(), part.charset);
}

bool RenderBodyHtml(const EmlMessage& message, const fs::path& assetsFolder, const HtmlRenderOptions& options,
                    std::string& bodyHtml, std::string& messageHtml, std::string& error,
                    std::uint64_t& assetBytes) {
  TextBodies bodies;
  CollectTextBodies(message, message.Root(), bodies);
  messageHtml = bodies.html;
  ContentIdMap cids;
  if (options.inlineAssets && !options.keepHtml) {
    int counter = 0;
    std::string assetError;
    WriteInlineAssets(message, message.Root(), assetsFolder, cids, counter, assetError, options.assetPrefix,
                      assetBytes);
    if (!assetError.empty()) {
      error = "Cannot write inline asset.";
      return false;
    }
  }
  if (!bodies.html.empty()) {
    if (options.sanitize) {
      bodyHtml = SanitizeMailHtml(bodies.html, options.inlineAssets ? cids : EmptyCidMap());
    } else if (!options.inlineAssets) {
      bodyHtml = StripImgTags(bodies.html);
    } else if (options.keepHtml) {
      bodyHtml = bodies.html;
    } else {
      bodyHtml = ReplaceCidReferences(bodies.html, cids);
    }
  } else if (!bodies.plain.empty()) {
    bodyHtml = "<pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\">" + platform::HtmlEscape(bodies.plain, kQuotes) +
               "</pre>";
  } else {
    bodyHtml = "<p><em>(No displayable body)</em></p>";
  }
  return true;
}

void AppendHeaderTable(std::ostream& out, const EmlMessage& message) {
  out << "<table class=\"hdr\">";
  HeaderRow(out, "From", FormatMailAddressList(message.From()));
  const std::string date = FormatMessageDate(message);
  if (!date.empty()) HeaderRow(out, "Date", date);
  HeaderRow(out, "To", FormatMailAddressList(message.To()));
  const EmlAddressList cc = message.Cc();
  if (!cc.mailboxes.empty() || !cc.groups.empty()) HeaderRow(out, "Cc", FormatMailAddressList(cc));
  HeaderRow(out, "Subject", GetDecodedSubject(message));
  out << "</table>";
}

void AppendAttachmentBlock(std::ostream& out, const EmlMessage& message, const HtmlRenderOptions& options,
                           std::string_view messageHtml) {
  std::vector<AttachmentDescriptor> list;
  ListAttachments(message, options.rawText, messageHtml, list, options.walkRawForAttachments);
  if (list.empty()) return;
  AttachmentLinkTable* context = options.attachmentContext;
  if (context && (options.attachmentMode == 2 || (context->jobToken.empty() && !options.linkToFiles))) {
    context = nullptr;
  }
  std::string html;
  OpenAttachmentList(html);
  bool embeddedNote = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AttachmentDescriptor& d = list[i];
    std::string link;
    bool notSaved = false;
    if (context) {
      StagedAttachment record;
      record.messageNumber = context->messageIndex;
      record.attachmentIndex = static_cast<std::int32_t>(i);
      record.descriptor = d;
      if (options.onAttachment) options.onAttachment(options.onAttachmentData, message, &record);
      notSaved = record.status == AttachmentFileState::Dropped;
      if (!notSaved) {
        if (options.linkToFiles) {
          if (record.status == AttachmentFileState::Kept && record.linked) link = record.link;
        } else {
          link = MakeAttachmentLinkUrl(*context, context->messageIndex, static_cast<std::int32_t>(i));
          if (record.status == AttachmentFileState::Kept && !record.linked) embeddedNote = true;
        }
      }
      context->staged.push_back(std::move(record));
    }
    AppendAttachmentItem(html, d.name, FormatByteSize(d.size, d.sizeExact), link, notSaved);
  }
  CloseAttachmentList(html, embeddedNote);
  out << html;
}

bool RenderMessageSection(const EmlMessage& message, const fs::path& folder, std::string& section,
                          std::string& error, const HtmlRenderOptions& options, std::uint64_t* assetBytes) {
  const fs::path assets = folder / "assets";
  if (!EnsureDirectory(folder) || !EnsureDirectory(assets)) {
    error = "Cannot create temp work directory.";
    return false;
  }
  std::uint64_t bytes = 0;
  std::string body, messageHtml;
  if (!RenderBodyHtml(message, assets, options, body, messageHtml, error, bytes)) return false;
  if (assetBytes) *assetBytes += bytes;
  std::ostringstream out;
  AppendHeaderTable(out, message);
  out << "<div class=\"body\">" << body << "</div>";
  AppendAttachmentBlock(out, message, options, messageHtml);
  section = std::move(out).str();
  return true;
}

bool EmlToHtml(const EmlMessage& message, const fs::path& folder, HtmlPageFiles& files, std::string& error,
               const HtmlRenderOptions& options) {
  std::string section;
  if (!RenderMessageSection(message, folder, section, error, options)) return false;
  return WritePage(folder, GetDecodedSubject(message), section, files, error);
}

std::string TolerantHeaderRow(std::string_view label, std::string_view value) {
  if (value.empty()) return {};
  std::string row = "<tr><td class=\"lbl\">";
  row += label;
  row += "</td><td>";
  row += platform::HtmlEscape(value, kQuotes);
  row += "</td></tr>";
  return row;
}

std::string RenderTolerantSection(const TolerantMessage& message) {
  std::string out = "<table class=\"hdr\">";
  out += TolerantHeaderRow("From", message.from);
  out += TolerantHeaderRow("Date", message.date);
  out += TolerantHeaderRow("To", message.to);
  out += TolerantHeaderRow("Cc", message.cc);
  out += TolerantHeaderRow("Subject", message.subject);
  out += "</table><div class=\"body\">";
  out += message.bodyHtml;
  out += "</div>";
  if (!message.attachmentNames.empty()) {
    out += "<div class=\"att\"><strong>Attachments:</strong><ul>";
    for (const std::string& name : message.attachmentNames) out += "<li>" + platform::HtmlEscape(name, kQuotes) + "</li>";
    out += "</ul></div>";
  }
  out += "<div class=\"att\"><em>";
  out += platform::HtmlEscape(kTolerantNote, kQuotes);
  out += "</em></div>";
  return out;
}

bool EmlToHtmlTolerant(const fs::path& emlPath, const fs::path& folder, HtmlPageFiles& files, std::string& error,
                       bool sanitize) {
  TolerantMessage message;
  if (!ReadTolerant(emlPath, message, &error)) return false;
  if (sanitize) message.bodyHtml = SanitizeMailHtml(message.bodyHtml);
  return WritePage(folder, message.subject, RenderTolerantSection(message), files, error);
}

bool RenderTolerantFileSection(const fs::path& emlPath, std::string& section, bool sanitize) {
  TolerantMessage message;
  if (!ReadTolerant(emlPath, message, nullptr)) return false;
  if (sanitize) message.bodyHtml = SanitizeMailHtml(message.bodyHtml);
  section = RenderTolerantSection(message);
  return true;
}

}  // namespace morrick
