// The value of one parameter of a structured header (Content-Type, Content-Disposition), with
// RFC 2231's extended and continued forms.
#pragma once

#include <string>
#include <string_view>

namespace morrick {

// With an apostrophe in `value`: `charset` = the text before the first one, and `value` keeps
// what follows the second (or the first when there is no second). Without: `charset` empty.
void SplitRfc2231Value(std::string& charset, std::string& value);

// The parameter `name` (any case) of header value `header` as UTF-8, empty when absent.
// Sections name*0, name*1* ... are joined (from 0 up to the first gap), then name*=, then
// name= (whose encoded words are decoded).
std::string GetHeaderParameter(std::string_view header, std::string_view name);

}  // namespace morrick
