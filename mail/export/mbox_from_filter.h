// mboxrd "From " quoting as a streaming filter: a line that is ">"* followed by "From "
// gains one more ">" in front; every other byte passes unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mail/export/mime/mime_filter.h"

namespace harrowin {

class MboxFromFilter final : public MimeFilter {
 public:
  void Filter(std::string_view chunk, std::string& out) override;
  // Whether Filter would give back `chunk` unchanged, every line head in it whole; if so the
  // filter is left as if it had filtered it, and the caller passes the chunk on itself.
  bool PassThrough(std::string_view chunk);
  void Complete(std::string& out) override;
  void Reset() override;

 private:
  // The head of the current line (its ">" run and the part of "From " seen so far) is
  // held back until it is known whether the line needs the extra ">".
  bool inHead_ = true;
  std::size_t fromMatched_ = 0;
  std::string held_;
};

// Appends the mboxrd-quoted form of a whole text to `out`.
void QuoteMboxFromLines(std::string_view text, std::string& out);

}  // namespace harrowin
