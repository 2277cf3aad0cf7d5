// Reserved device names.
#include "platform/reserved_names.h"

#include <string>

#include "platform/utf.h"

namespace platform {

bool IsReservedDeviceName(std::string_view name, ReservedNameRule rule) {
  std::u16string base = Utf8ToUtf16(name.substr(0, name.find('.')));
  const bool lenient = rule == ReservedNameRule::BeforeDotTrimmedWithSuperscripts;
  if (lenient) {
    while (!base.empty() && base.back() == u' ') base.pop_back();
  }
  for (char16_t& u : base) {
    if (u >= 'a' && u <= 'z') u = static_cast<char16_t>(u - 'a' + 'A');
  }
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
  if (base.size() != 4) return false;
  const std::u16string_view head = std::u16string_view(base).substr(0, 3);
  if (head != u"COM" && head != u"LPT") return false;
  const char16_t last = base[3];
  if (last >= u'1' && last <= u'9') return true;
  return lenient && (last == 0x00B9 || last == 0x00B2 || last == 0x00B3);
}

}  // namespace platform
