// Mail addresses for synthesised From/To/Cc/Bcc lines, chosen from archive properties.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

struct MailAddress {
  std::string displayName;  // UTF-8
  std::string address;
  // The address is no plain e-mail address and is written under kExchangePlaceholderDomain.
  bool nonSmtp = false;
};

// Domain under which an Exchange distinguished name is written as a quoted local part.
inline constexpr std::string_view kExchangePlaceholderDomain = "exchange.fennary.invalid";

MailAddress MakeMailAddress(std::string_view name, std::string_view addressType, std::string_view email,
                            std::string_view smtp);
// Display names separated by ";", each without an address.
std::vector<MailAddress> SplitDisplayNameList(std::string_view text);
// "Name <addr>", "<addr>", "Name <>" or empty.
std::string FormatMailAddress(const MailAddress& address);
// The same text appended to `out`.
void AppendMailAddress(std::string& out, const MailAddress& address);
std::string FormatMailAddressList(const std::vector<MailAddress>& list);

bool IsPlainEmailAddress(std::string_view text);
// A dot-atom addr-spec: local part of RFC 5322 atext and dots, one at sign, a domain of ASCII
// letters, digits, hyphens and dots.
bool IsAddrSpec(std::string_view text);
std::string StripSmtpPrefix(std::string_view text);
bool IsExchangeLegacyDn(std::string_view text);
std::string LowerCaseText(std::string_view text);

}  // namespace harrowin
