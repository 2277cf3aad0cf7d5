// Opens of one archive file for the export's folder workers, started before the export knows
// how many workers it will run, so that they overlap the calling thread's own open and count.
#pragma once

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "mail/reader/pst_archive.h"

namespace harrowin {

class ArchiveOpensAhead {
 public:
  // Starts `count` opens of `path`, each on a thread of its own. libpff must already be
  // loaded: its binding is set up on the calling thread only.
  ArchiveOpensAhead(const std::filesystem::path& path, int count);
  ~ArchiveOpensAhead();  // waits for the opens; archives not taken are closed
  ArchiveOpensAhead(const ArchiveOpensAhead&) = delete;
  ArchiveOpensAhead& operator=(const ArchiveOpensAhead&) = delete;

  int count() const { return static_cast<int>(slots_.size()); }
  // The archive of open `index` once that open has ended: open, or closed when the open
  // failed. Null for an index out of range or taken before. One taker per index.
  std::unique_ptr<PstArchive> Take(int index);
  // Waits for the opens from `first` on and closes their archives: no worker will take them.
  void CloseFrom(int first);

 private:
  struct Slot {
    std::thread thread;
    std::unique_ptr<PstArchive> archive;  // written by the thread, read after its join
  };
  std::vector<Slot> slots_;
};

}  // namespace harrowin
