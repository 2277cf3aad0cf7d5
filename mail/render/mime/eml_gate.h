// The strict check that EmlMessage::Parse runs before GMime: GMime reads nearly anything, so
// without it malformed mail would never reach the header repair.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morrick {

// One unfolded field of the message's own header block (line breaks of folds removed).
struct GateField {
  std::string name;
  std::string value;  // trimmed
};

// Checks the header block of the message and of every MIME part (found by the raw walk's
// delimiter rules) and throws std::runtime_error with the first fault's text:
//   "Parsing failure of header line."                a line neither continued nor holding ':'
//   "Format failure of the header name `N`."         empty, or '"', ',', ':' or outside 0x21-0x7E
//   "Format failure of the header value `V`."        not valid UTF-8
//   "Parsing failure of address at `c`."             From, Sender, Reply-To, To, Cc, Bcc,
//                                                    Disposition-Notification-To
//   "Parsing content type value failure."            Content-Type/-Disposition main value
//   "Parsing attribute value failure at `c`."        a parameter
//   "Parsing failure of the ID: V"                   Message-ID, In-Reply-To, References, Content-ID
//   "Parsing failure of date."                       Date
// Returns the message's own header fields in order.
std::vector<GateField> CheckEmlText(std::string_view text);

// The first field of that name (any case), or null.
const GateField* FindGateField(const std::vector<GateField>& fields, std::string_view name);

}  // namespace morrick
