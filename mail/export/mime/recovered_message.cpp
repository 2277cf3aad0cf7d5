// Recovered-message marking.
#include "mail/export/mime/recovered_message.h"

#include "mail/reader/message_flags.h"
#include "mail/reader/pst_eml_source.h"
#include "platform/html_escape.h"

namespace harrowin {
namespace {

// The notes are element text only: quote marks stay as written.
constexpr auto kQuotes = platform::HtmlQuoteRule::None;

struct Reason {
  std::uint32_t bit;
  std::string_view text;
};

constexpr Reason kReasons[] = {
    {0x400, "The message text was not recovered - the blocks holding it had already been reused."},
    {0x8, "An attachment was found by name only - its contents are no longer in the file."},
    {0x10, "Part of an attachment or of the message text is missing; the gap was filled with zeros so the rest could be kept."},
    {0x800, "At least one attachment came back incomplete."},
    {0x1000, "The list of recipients could not be read; only the display names remain."},
    {0x20, "The message properties block was not found - only the entry in the index survived."},
    {0x80, "The map of named properties is lost, so custom and add-in properties are unavailable. Subject, sender, date, text and attachments are not affected."},
    {0x100, "A folder table was damaged; some of its contents may be missing."},
    {0x200, "A table was found but its rows were not."},
};

}  // namespace

std::string DamageReasonLines(std::uint32_t flags) {
  std::string out;
  for (const Reason& reason : kReasons) {
    if ((flags & reason.bit) == 0) continue;
    if (!out.empty()) out.push_back('\n');
    out += reason.text;
  }
  return out;
}

std::string RecoveredMessageNote(std::uint32_t flags, bool html) {
  const std::string lines = DamageReasonLines(flags);
  if (lines.empty()) return {};
  if (html) {
    std::string out =
        "<hr><div style=\"font:12px sans-serif;color:#8a4b00;background:#fff6e5;border:1px solid "
        "#f0c68a;padding:8px;margin-top:12px\"><b>This message was recovered from a damaged file and "
        "is incomplete.</b><ul>";
    std::size_t pos = 0;
    while (pos <= lines.size()) {
      std::size_t end = lines.find('\n', pos);
      if (end == std::string::npos) end = lines.size();
      if (end > pos) out += "<li>" + platform::HtmlEscape(std::string_view(lines).substr(pos, end - pos), kQuotes) + "</li>";
      pos = end + 1;
    }
    return out + "</ul></div>";
  }
  const std::string rule(45, '-');
  std::string body;
  for (char c : lines) {
    if (c == '\n') {
      body += "\r\n";
    } else {
      body.push_back(c);
    }
  }
  return "\r\n\r\n" + rule + "\r\nThis message was recovered from a damaged file and is INCOMPLETE:\r\n" + body +
         "\r\n" + rule + "\r\n";
}

void MarkRecoveredMessageIncomplete(PstEmlSource& source) {
  if ((source.flags & kDamageFlagMask) == 0) return;
  if (!source.subject.starts_with(kPartialSubjectMark)) source.subject.insert(0, kPartialSubjectMark);
  if (!source.htmlBody.empty()) source.htmlBody += RecoveredMessageNote(source.flags, true);
  if (!source.plainBody.empty() || source.htmlBody.empty()) {
    source.plainBody += RecoveredMessageNote(source.flags, false);
  }
}

}  // namespace harrowin
