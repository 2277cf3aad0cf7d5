// Runs pffexport as the peer of a benchmark: its wall time and peak memory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct PffexportRun {
  double seconds = -1;  // negative when pffexport could not run or failed
  double peakMb = 0;
};

// pffexport -q <modeArguments> -t <scratch> ARCHIVE, with its output thrown away.
PffexportRun RunPffexport(const std::string& archive, const std::vector<std::string>& modeArguments);

double SecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace bench
