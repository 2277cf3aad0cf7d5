// Mail addresses for synthesised headers.
#include "mail/export/mime/mail_address.h"

#include <cctype>
#include <utility>

#include "mail/export/mime/mime_encoding.h"
#include "platform/ascii_text.h"

namespace harrowin {
namespace {

bool NeedsQuoting(std::string_view name) {
  return name.find_first_of("\"(),:;<>@[]\\") != std::string_view::npos;
}

}  // namespace

bool IsPlainEmailAddress(std::string_view text) {
  if (text.empty() || text.find(' ') != std::string_view::npos) return false;
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  // Any at sign that is neither first nor last will do.
  for (std::size_t i = at; i != std::string_view::npos; i = text.find('@', i + 1)) {
    if (i != 0 && i + 1 != text.size()) return true;
  }
  return false;
}

std::string StripSmtpPrefix(std::string_view text) {
  const std::string t = TrimWhitespace(text);
  if (t.size() >= 6 && platform::AsciiLower(t.substr(0, 5)) == "smtp:") {
    return TrimWhitespace(t.substr(5));
  }
  return t;
}

// The C locale lowers A-Z only, which is what AsciiLower does.
std::string LowerCaseText(std::string_view text) { return platform::AsciiLower(text); }

bool IsExchangeLegacyDn(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == '/' || text[0] == '=') return true;
  if (text.find('@') != std::string_view::npos) return false;
  const std::string lower = LowerCaseText(text);
  return lower.find("/o=") != std::string::npos || lower.find("/cn=") != std::string::npos ||
         lower.find("/ou=") != std::string::npos;
}

MailAddress MakeMailAddress(std::string_view name, std::string_view addressType, std::string_view email,
                            std::string_view smtp) {
  MailAddress a;
  a.displayName = TrimWhitespace(name);
  const std::string e = StripSmtpPrefix(email);
  const std::string s = StripSmtpPrefix(smtp);
  if (IsPlainEmailAddress(s)) {
    a.address = s;
  } else if (IsPlainEmailAddress(e) && platform::AsciiLower(std::string(addressType)) != "ex") {
    a.address = e;
  } else {
    a.address = e.empty() ? s : e;
    a.nonSmtp = !a.address.empty() && !IsPlainEmailAddress(a.address);
  }
  return a;
}

std::vector<MailAddress> SplitDisplayNameList(std::string_view text) {
  std::vector<MailAddress> list;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string piece = TrimWhitespace(text.substr(pos, end - pos));
    if (!piece.empty()) list.push_back({std::move(piece), {}, false});
    pos = end + 1;
  }
  return list;
}

namespace {

// RFC 5322 atext, the characters of a dot-atom's atoms.
bool IsAtext(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsDotAtom(std::string_view text, bool domain) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
      continue;
    }
    const bool letter = domain ? (std::isalnum(static_cast<unsigned char>(text[i])) != 0 &&
                                  static_cast<unsigned char>(text[i]) < 0x80) ||
                                     text[i] == '-'
                               : IsAtext(text[i]);
    if (!letter) return false;
  }
  return true;
}

}  // namespace

bool IsAddrSpec(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  return IsDotAtom(text.substr(0, at), false) && IsDotAtom(text.substr(at + 1), true);
}

std::string FormatMailAddress(const MailAddress& a) {
  std::string n = TrimWhitespace(UnfoldLineBreaks(a.displayName));
  std::string d = TrimWhitespace(UnfoldLineBreaks(a.address));
  if (n.empty() && d.empty()) return {};
  // A display name that is itself an address, and no address: the name is the address.
  if (d.empty() && IsAddrSpec(n)) std::swap(n, d);
  std::string address = d;
  if (!d.empty() && (a.nonSmtp || IsExchangeLegacyDn(d))) {
    address = QuoteString(d) + "@" + std::string(kExchangePlaceholderDomain);
  }
  std::string display;
  if (!n.empty()) {
    if (NeedsEncodedWord(n)) {
      display = EncodeHeaderText(n);
    } else if (NeedsQuoting(n)) {
      display = QuoteString(n);
    } else {
      display = n;
    }
  }
  if (address.empty()) return display + " <>";
  return display.empty() ? "<" + address + ">" : display + " <" + address + ">";
}

std::string FormatMailAddressList(const std::vector<MailAddress>& list) {
  std::string out;
  for (const MailAddress& a : list) {
    const std::string text = FormatMailAddress(a);
    if (text.empty()) continue;
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

}  // namespace harrowin
