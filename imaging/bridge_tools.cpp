// Outside-program plumbing of the format bridges.
#include "imaging/bridge_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "imaging/bridge_log.h"
#include "platform/paths.h"

namespace imaging {

const BridgeTools& DefaultBridgeTools() {
  static const BridgeTools tools = [] {
    BridgeTools t;
    t.run = [](const platform::ProcessParams& p) { return platform::RunProcess(p); };
    t.find = [](std::string_view name) { return platform::FindProgram(name); };
    return t;
  }();
  return tools;
}

std::filesystem::path BridgeTempFolder(const BridgeTools& tools) {
  if (!tools.tempFolder.empty()) return tools.tempFolder;
  std::string error;
  return platform::TemporaryRoot(error);
}

bool RunCommand(const BridgeTools& tools, std::string_view program, const std::vector<std::string>& arguments) {
  const std::filesystem::path exe = tools.find ? tools.find(program) : std::filesystem::path();
  if (exe.empty()) {
    WriteRawLog("RunCommand: CreateProcess failed err=%lu exe='%.*s'", static_cast<unsigned long>(ENOENT),
                static_cast<int>(program.size()), program.data());
    return false;
  }
  platform::ProcessParams params;
  params.program = exe;
  params.arguments = arguments;
  params.workingFolder = BridgeTempFolder(tools);
  params.timeout = tools.timeout;
  params.stop = tools.stop;
  params.output = platform::OutputMode::Discard;
  const platform::ProcessResult result = tools.run(params);
  if (!result.started) {
    WriteRawLog("RunCommand: CreateProcess failed err=%lu exe='%s' (%s)", static_cast<unsigned long>(ENOEXEC),
                exe.c_str(), result.spawnError.c_str());
    return false;
  }
  if (result.timedOut || result.cancelled) {
    WriteRawLog("RunCommand: '%s' %s after %llu ms, killed", exe.c_str(),
                result.timedOut ? "still running" : "stopped", static_cast<unsigned long long>(result.elapsedMs));
    return false;
  }
  return true;
}

std::filesystem::path ReserveTempName(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view extension) {
  if (folder.empty()) return {};
  std::string name = (folder / (std::string(prefix) + "XXXXXX" + std::string(extension))).string();
  const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

bool HasOutput(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace imaging
