// How the format bridges reach their outside programs: the runner, the program lookup,
// the folder they work in, the deadline and the batch's stop flag. Tests swap in fakes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

namespace imaging {

struct BridgeTools {
  std::function<platform::ProcessResult(const platform::ProcessParams&)> run;
  std::function<std::filesystem::path(std::string_view)> find;
  // Where copies and outputs live; empty: the private temporary root.
  std::filesystem::path tempFolder;
  std::chrono::milliseconds timeout{900'000};
  // The batch's stop flag: turning it true kills a running converter.
  const std::atomic<bool>* stop = nullptr;
};

// The real runner and lookup, the private temporary root, 15 minutes, no stop flag.
const BridgeTools& DefaultBridgeTools();

// The folder the bridges work in; empty when the temporary root cannot be made.
std::filesystem::path BridgeTempFolder(const BridgeTools& tools);

// Runs `program` (a file name, looked up by `tools.find`) with `arguments` in the bridge
// folder under the deadline; BLOCKS until it has ended or was killed and reaped. Logs a
// failed start and a kill to the bridge log. True when it ran to its end by itself.
bool RunCommand(const BridgeTools& tools, std::string_view program, const std::vector<std::string>& arguments);

// A new empty file "<prefix>XXXXXX<extension>" in `folder`, kept as the name's claim
// (a converter writes over it); empty on failure.
std::filesystem::path ReserveTempName(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view extension);

// True for a regular file with at least one byte: a reserved name stays empty until a
// converter writes it.
bool HasOutput(const std::filesystem::path& path);

}  // namespace imaging
