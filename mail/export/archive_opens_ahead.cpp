#include "mail/export/archive_opens_ahead.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "mail/reader/archive_log.h"

namespace harrowin {

ArchiveOpensAhead::ArchiveOpensAhead(const std::filesystem::path& path, int count) {
  slots_.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  std::size_t started = 0;
  for (; started < slots_.size(); ++started) {
    std::unique_ptr<PstArchive>& archive = slots_[started].archive;
    try {
      slots_[started].thread = std::thread([path, &archive] {
        try {
          // The open's log lines belong to no message of the run, as a worker's own open's.
          std::vector<std::string> lines;
          const ArchiveLogCapture capture(&lines);
          auto opened = std::make_unique<PstArchive>();
          std::string error;
          if (!opened->Open(path, error, true)) opened->Close();
          archive = std::move(opened);
        } catch (const std::exception&) {
          archive.reset();  // the worker opens the file itself
        }
      });
    } catch (const std::system_error&) {
      break;  // no thread: the remaining workers open the file themselves
    }
  }
  slots_.resize(started);
}

ArchiveOpensAhead::~ArchiveOpensAhead() {
  for (Slot& slot : slots_) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

void ArchiveOpensAhead::CloseFrom(int first) {
  for (int index = std::max(first, 0); index < count(); ++index) (void)Take(index);
}

std::unique_ptr<PstArchive> ArchiveOpensAhead::Take(int index) {
  if (index < 0 || index >= count()) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  if (slot.thread.joinable()) slot.thread.join();
  return std::move(slot.archive);
}

}  // namespace harrowin
