#include "bench/pffexport_run.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PffexportRun RunPffexport(const std::string& archive, const std::vector<std::string>& modeArguments) {
  PffexportRun run;
  char pattern[] = "/tmp/fnry-bench-pffexport-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return run;
  const std::string target = std::string(pattern) + "/out";
  std::vector<std::string> words = {"pffexport", "-q"};
  words.insert(words.end(), modeArguments.begin(), modeArguments.end());
  words.insert(words.end(), {"-t", target, archive});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("pffexport", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const bool waited = pid >= 0 && wait4(pid, &status, 0, &usage) >= 0;
  const double elapsed = SecondsSince(start);
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.seconds = elapsed;
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

}  // namespace bench
