// Panel texts.
#include "app/core/panel_texts.h"

#include <cstdio>

namespace app {

std::string FormatListSize(std::uint32_t bytes) {
  char text[32];
  if (bytes >= 1048576u) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1048576.0);
  } else if (bytes < 1024u) {
    std::snprintf(text, sizeof text, "%u B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  }
  return text;
}

std::string FormatGroupedNumber(long long n) {
  if (n < 0) n = 0;
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string FolderLabel(const std::string& name, int count) {
  if (count < 0) return name;
  return name + " (" + std::to_string(count) + ")";
}

}  // namespace app
