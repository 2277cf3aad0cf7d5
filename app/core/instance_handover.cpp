// Second copy: hand the command-line path over, report what went wrong.
#include "app/core/instance_handover.h"

#include <string>

#include "app/core/archive_path.h"
#include "app/core/command_line_options.h"

namespace app {

bool HandOverCommandLinePath(int argc, const char* const* argv, const std::filesystem::path& socket,
                             const platform::HandoverTimings& timings, std::FILE* err,
                             const std::filesystem::path& workingFolder) {
  const std::string given = HandedOverPath(argc, argv);
  if (given.empty()) return false;  // nothing to hand over: the copy just ends
  std::error_code ec;
  const std::filesystem::path cwd = workingFolder.empty() ? std::filesystem::current_path(ec) : workingFolder;
  const std::string path = AbsoluteAgainst(given, cwd);
  std::string error;
  if (platform::SendHandoverPath(socket, path, timings, error)) return true;
  if (err != nullptr) std::fprintf(err, "%s\n", error.c_str());
  return false;
}

}  // namespace app
