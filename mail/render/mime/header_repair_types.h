// Records of the header repair: lines of a message and unfolded header fields.
#pragma once

#include <string>

namespace morrick {

struct EmlLine {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n", or empty for a last line without one
};

struct HeaderField {
  std::string name;   // as written, trimmed
  std::string value;  // unfolded (continuations joined by one blank), trimmed
  int lineCount = 1;
};

}  // namespace morrick
