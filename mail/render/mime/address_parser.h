// The strict reader of address-list header values (From, To, Cc, ...).
#pragma once

#include <string>
#include <string_view>

#include "mail/render/mime/eml_message.h"

namespace morrick {

// Reads a list of `addr-spec`, `phrase <addr-spec>` and `name: mailbox-list;` items (comments
// and empty items between commas are allowed). False at the first byte that fits none of them;
// `failureAt` then holds that byte (empty at the end of the value).
bool ParseAddressList(std::string_view value, EmlAddressList& list, std::string& failureAt);

}  // namespace morrick
