// Counters of one PDF attachment pass (or of a join with attachment handling).
#pragma once

#include <cstdint>

namespace morrick {

struct AttachPassStats {
  std::uint32_t own = 0;             // placeholder links of this job (well-formed or not)
  std::uint32_t unmatched = 0;       // own links with a bad path or numbers matching no row
  std::uint32_t removed = 0;         // own links deleted from their page
  std::uint32_t folder = 0;          // own links re-pointed at the saved copy
  std::uint32_t embedded = 0;        // own links made file-attachment annotations
  std::uint32_t foreign = 0;         // placeholder links of another job, left alone
  std::uint32_t embedded_files = 0;  // files entered into the embedded-files name tree
  std::uint32_t unlinked = 0;        // of those, the ones no annotation refers to
  std::uint32_t downgraded = 0;      // rows to embed that could not be
  std::uint32_t lost_skipped = 0;    // rows of messages missing from the PDF

  void Reset() { *this = AttachPassStats{}; }
};

}  // namespace morrick
