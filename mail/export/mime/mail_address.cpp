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

namespace {

std::string_view StripSmtpPrefixView(std::string_view text) {
  const std::string_view t = TrimmedView(text);
  if (t.size() >= 6 && platform::AsciiEqualsIgnoreCase(t.substr(0, 5), "smtp:")) return TrimmedView(t.substr(5));
  return t;
}

}  // namespace

std::string StripSmtpPrefix(std::string_view text) { return std::string(StripSmtpPrefixView(text)); }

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
  a.displayName = TrimmedView(name);
  const std::string_view e = StripSmtpPrefixView(email);
  const std::string_view s = StripSmtpPrefixView(smtp);
  if (IsPlainEmailAddress(s)) {
    a.address = s;
  } else if (IsPlainEmailAddress(e) && !platform::AsciiEqualsIgnoreCase(addressType, "ex")) {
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
    const std::string_view piece = TrimmedView(text.substr(pos, end - pos));
    if (!piece.empty()) list.push_back({std::string(piece), {}, false});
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
  std::string out;
  AppendMailAddress(out, a);
  return out;
}

void AppendMailAddress(std::string& out, const MailAddress& a) {
  std::string nameStorage;
  std::string addressStorage;
  std::string_view n = UnfoldedTrimmed(a.displayName, nameStorage);
  std::string_view d = UnfoldedTrimmed(a.address, addressStorage);
  if (n.empty() && d.empty()) return;
  // A display name that is itself an address, and no address: the name is the address.
  if (d.empty() && IsAddrSpec(n)) std::swap(n, d);
  if (!n.empty()) {
    if (NeedsEncodedWord(n)) {
      out += EncodeHeaderText(n);
    } else if (NeedsQuoting(n)) {
      out += QuoteString(n);
    } else {
      out += n;
    }
  }
  if (d.empty()) {
    out += " <>";
    return;
  }
  if (!n.empty()) out += ' ';
  out += '<';
  if (a.nonSmtp || IsExchangeLegacyDn(d)) {
    out += QuoteString(d);
    out += '@';
    out += kExchangePlaceholderDomain;
  } else {
    out += d;
  }
  out += '>';
}

std::string FormatMailAddressList(const std::vector<MailAddress>& list) {
  std::size_t plainSize = 0;
  for (const MailAddress& a : list) plainSize += a.displayName.size() + a.address.size() + 6;
  std::string out;
  out.reserve(plainSize);
  for (const MailAddress& a : list) {
    const std::size_t mark = out.size();
    if (!out.empty()) out += ", ";
    const std::size_t start = out.size();
    AppendMailAddress(out, a);
    if (out.size() == start) out.resize(mark);
  }
  return out;
}

}  // namespace harrowin
