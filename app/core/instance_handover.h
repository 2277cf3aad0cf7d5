// The second copy's side of the single-instance hand-over.
#pragma once

#include <cstdio>

#include "platform/handover_socket.h"

namespace app {

// When the command line is a lone path (as the desktop starts the program for a file),
// hands it to the running copy over `socket` and returns true once it was sent. A path
// that cannot travel whole (not UTF-8, over 512 UTF-16 units) is refused, never cut; that
// and a copy that never answers are reported on `err`. Blocks for the client's attempts.
// A relative path is first made absolute against `workingFolder` (the current folder when
// empty), since the running copy has a folder of its own.
bool HandOverCommandLinePath(int argc, const char* const* argv, const std::filesystem::path& socket,
                             const platform::HandoverTimings& timings, std::FILE* err,
                             const std::filesystem::path& workingFolder = {});

}  // namespace app
