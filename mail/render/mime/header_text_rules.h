// Header text rules: display texts of a parsed message, the character rules of the header
// repair, and the repair of MIME boundaries that hold forbidden bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/render/mime/eml_message.h"

namespace morrick {

// Written by the header repair wherever a sender or recipient has no usable address.
inline constexpr std::string_view kSenderPlaceholderAddress = "no-address@sender.invalid";
// Stand for an address without a usable domain.
inline constexpr std::string_view kDomainPlaceholderAddress = "no-domain@domain.invalid";
inline constexpr std::string_view kUnknownPlaceholderAddress = "unknown@domain.invalid";

// "name <address>", "name", "<address>" or empty; the name's encoded words are decoded and a
// placeholder address is not shown.
std::string FormatMailAddress(const EmlMailbox& mailbox);
// The mailboxes (then the groups' members) joined with ", ".
std::string FormatMailAddressList(const EmlAddressList& list);
// "Tue, 05 Mar 2024 14:03:07 +0100" in the message's own zone; empty without a date.
std::string FormatMessageDate(const EmlMessage& message);
// The subject with its encoded words decoded.
std::string GetDecodedSubject(const EmlMessage& message);

bool IsPlaceholderAddress(std::string_view address);
// local@domain of address characters, exactly one "@" neither first nor last, 1 to 320 bytes.
bool IsValidAddrSpec(std::string_view address);
// One or more "<local@domain>" separated by white space only.
bool IsValidMsgIdList(std::string_view value);
// A Content-ID value: a valid id list, or one "<id>" of address characters without "@".
// Mail programs often write picture ids without a domain ("<image1>"), and the body's cid:
// references need them, so the part id is not held to the message-id form.
bool IsValidContentId(std::string_view value);
// Tab or 0x20-0x7E, and none of '"', '\'' and '\\'.
bool IsQuotableParamValue(std::string_view value);
// Only ASCII letters, digits and "!#$%&*+-.^_`|~" kept.
std::string FilterTokenChars(std::string_view name);
// One of the nine fields strip mode keeps (the caller lower-cases).
bool IsKnownHeaderName(std::string_view lowerName);
// Trimmed, unquoted; plain when it holds only letters, digits and "!#$%&*+-./_ ", an encoded
// word as it stands, otherwise one UTF-8 B word.
std::string NormalizeDisplayName(std::string_view display);
// "; name=\"value\"" (the value as one UTF-8 word when it cannot stand in quotes, unless raw),
// or empty when the filtered name or the value is empty.
std::string FormatHeaderParam(std::string_view name, std::string_view value, bool raw);

// Boundaries holding '"', '\'', '\\' or bytes outside 0x20-0x7E (tab allowed) are renamed
// "MorrickBoundary<i>_<length>" in their boundary= values and in their delimiter lines
// ("--" + value, optionally "--", at a line start); other text is left alone.
void FixInvalidBoundaries(std::string& text);

bool IsAddressChar(char c);
bool IsMediaTypeChar(char c);

}  // namespace morrick
