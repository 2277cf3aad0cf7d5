// posix_spawn runner: own process group, deadline, captured output, reaped child.
#include "platform/process_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the stop flag (or, without a pidfd, the child) is looked at.
constexpr int kPollSliceMs = 50;
// Chunks read from one pipe before the loop looks at the clock again, so a child that
// floods its output cannot keep us past the deadline.
constexpr int kChunksPerTurn = 16;
constexpr std::size_t kChunkSize = 32 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Keeps our pipe ends off 0..2, so a dup2 onto the child's standard descriptors never meets
// the same number (where dup2 would leave close-on-exec set).
bool MoveAboveStandardDescriptors(Fd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd = Fd(moved);
  return true;
}

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  if (!MoveAboveStandardDescriptors(readEnd) || !MoveAboveStandardDescriptors(writeEnd)) return false;
  // Only our end is non-blocking; the child's end keeps ordinary blocking writes.
  const int flags = ::fcntl(readEnd.get(), F_GETFL);
  return flags >= 0 && ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool NameMatches(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

std::vector<std::string> ChildEnvironment(const ProcessParams& params) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const bool replaced =
        std::any_of(params.environment.begin(), params.environment.end(),
                    [&](const auto& pair) { return NameMatches(text, pair.first); }) ||
        std::any_of(params.unsetEnvironment.begin(), params.unsetEnvironment.end(),
                    [&](const std::string& name) { return NameMatches(text, name); });
    if (!replaced) env.push_back(text);
  }
  for (const auto& [name, value] : params.environment) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// RAII holders for the spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// A started child and our ends of its output pipes.
struct Child {
  pid_t pid = 0;
  Fd out;
  Fd err;
};

bool IsExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool Spawn(const ProcessParams& params, Child& child, std::string& error) {
  std::filesystem::path program = params.program;
  if (program.empty()) {
    error = "No program was given to run.";
    return false;
  }
  if (program.native().find('/') == std::string::npos) {
    program = FindProgram(program.native());
    if (program.empty()) {
      error = "Cannot start " + params.program.string() + ": the program was not found.";
      return false;
    }
  } else if (program.is_relative()) {
    // The child changes folder before exec; a relative path means ours.
    std::error_code ec;
    program = std::filesystem::absolute(program, ec);
  }
  if (!params.workingFolder.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(params.workingFolder, ec)) {
      error = "Cannot start " + params.program.string() + ": the working folder " +
              params.workingFolder.string() + " does not exist.";
      return false;
    }
  }

  FileActions fa;
  Fd outWrite, errWrite;
  bool ok = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0) == 0;
  switch (params.output) {
    case OutputMode::Separate:
      ok = ok && MakePipe(child.out, outWrite) && MakePipe(child.err, errWrite) &&
           posix_spawn_file_actions_adddup2(&fa.actions, outWrite.get(), 1) == 0 &&
           posix_spawn_file_actions_adddup2(&fa.actions, errWrite.get(), 2) == 0;
      break;
    case OutputMode::Merged:
      ok = ok && MakePipe(child.out, outWrite) &&
           posix_spawn_file_actions_adddup2(&fa.actions, outWrite.get(), 1) == 0 &&
           posix_spawn_file_actions_adddup2(&fa.actions, outWrite.get(), 2) == 0;
      break;
    case OutputMode::Discard:
      ok = ok && posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&fa.actions, 1, 2) == 0;
      break;
  }
  if (ok && !params.workingFolder.empty()) {
    ok = posix_spawn_file_actions_addchdir_np(&fa.actions, params.workingFolder.c_str()) == 0;
  }
  // Descriptors that other code opened without close-on-exec stay out of the child too.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3) == 0;

  SpawnAttributes sa;
  sigset_t defaults, mask;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&mask);
  ok = ok &&
       posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK) == 0 &&
       posix_spawnattr_setpgroup(&sa.attr, 0) == 0 &&
       posix_spawnattr_setsigdefault(&sa.attr, &defaults) == 0 &&
       posix_spawnattr_setsigmask(&sa.attr, &mask) == 0;
  if (!ok) {
    error = "Cannot start " + params.program.string() + ": cannot prepare its pipes (" +
            ErrnoText(errno) + ").";
    return false;
  }

  std::vector<std::string> argTexts;
  argTexts.push_back(params.program.string());
  argTexts.insert(argTexts.end(), params.arguments.begin(), params.arguments.end());
  auto argv = PointerArray(argTexts);
  auto envTexts = ChildEnvironment(params);
  auto envp = PointerArray(envTexts);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) {
    error = "Cannot start " + params.program.string() + ": " + ErrnoText(rc) + ".";
    return false;
  }
  child.pid = pid;
  return true;
}

void KeepBytes(std::string& kept, std::uint64_t& overflow, std::size_t limit, const char* data,
               std::size_t size) {
  const std::size_t room = kept.size() < limit ? limit - kept.size() : 0;
  const std::size_t take = std::min(room, size);
  kept.append(data, take);
  overflow += size - take;
}

// Reads what the pipe holds (at most maxChunks chunks); closes it at end of file or error.
void Drain(Fd& fd, std::string& kept, std::uint64_t& overflow, std::size_t limit, int maxChunks) {
  char buffer[kChunkSize];
  for (int i = 0; fd.valid() && i < maxChunks; ++i) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      KeepBytes(kept, overflow, limit, buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.Reset();
  }
}

void FillStatus(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Blocking reap; ECHILD (SIGCHLD ignored by someone) leaves the status unknown.
void Reap(pid_t pid, ProcessResult& result) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) {
      FillStatus(status, result);
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

// Kills the child's whole group. Only called while the child is not yet reaped, so its pid
// (and with it the group id) cannot have been reused.
void KillGroup(pid_t pid) {
  if (pid <= 1) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
}

// A descriptor that turns readable when the child ends; -1 where the kernel has none.
// (glibc's <sys/pidfd.h> lacks C linkage for C++ in this release, so call the kernel.)
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void Collect(Child& child, const ProcessParams& params, ProcessResult& result, Clock::time_point start) {
  const bool hasDeadline = params.timeout.count() > 0;
  const auto deadline = start + params.timeout;
  Fd pidFd(OpenPidFd(child.pid));
  const std::size_t limit = params.captureLimit;

  for (;;) {
    int sliceMs = -1;
    if (!pidFd.valid() || params.stop != nullptr) sliceMs = kPollSliceMs;
    if (hasDeadline) {
      const int left = MillisecondsUntil(deadline);
      sliceMs = sliceMs < 0 ? left : std::min(sliceMs, left);
    }
    pollfd fds[3];
    nfds_t count = 0;
    for (const Fd* fd : {&child.out, &child.err, &pidFd}) {
      if (fd->valid()) fds[count++] = pollfd{fd->get(), POLLIN, 0};
    }
    if (::poll(fds, count, sliceMs) < 0 && errno != EINTR) {
      // Cannot wait on the descriptors: fall back to a short sleep so the loop still turns.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
    Drain(child.out, result.stdoutText, result.stdoutOverflow, limit, kChunksPerTurn);
    Drain(child.err, result.stderrText, result.stderrOverflow, limit, kChunksPerTurn);

    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid) {
      FillStatus(status, result);
      break;
    }
    if (r < 0) break;  // not ours to wait for (SIGCHLD ignored)

    const bool stopped = params.stop != nullptr && params.stop->load();
    const bool late = hasDeadline && Clock::now() >= deadline;
    if (stopped || late) {
      result.cancelled = stopped;
      result.timedOut = !stopped;
      KillGroup(child.pid);
      Reap(child.pid, result);
      break;
    }
  }
  // What the child wrote before it ended is still in the pipes; a grandchild that keeps
  // them open must not hold us, so read only what is there.
  constexpr int kFinalChunks = 256;
  Drain(child.out, result.stdoutText, result.stdoutOverflow, limit, kFinalChunks);
  Drain(child.err, result.stderrText, result.stderrOverflow, limit, kFinalChunks);
  child.out.Reset();
  child.err.Reset();
}

std::vector<std::filesystem::path> SearchFolders(const std::filesystem::path& exeFolder,
                                                 std::string_view pathVariable) {
  std::vector<std::filesystem::path> folders;
  if (!exeFolder.empty()) {
    folders.push_back(exeFolder);
    folders.push_back(exeFolder / "tools");
  }
  std::size_t begin = 0;
  while (begin <= pathVariable.size()) {
    std::size_t end = pathVariable.find(':', begin);
    if (end == std::string_view::npos) end = pathVariable.size();
    const std::string_view entry = pathVariable.substr(begin, end - begin);
    // A relative entry would search wherever we happen to stand.
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
    begin = end + 1;
  }
  return folders;
}

}  // namespace

ProcessResult RunProcess(const ProcessParams& params) {
  ProcessResult result;
  const auto start = Clock::now();
  Child child;
  if (!Spawn(params, child, result.spawnError)) return result;
  result.started = true;
  result.pid = child.pid;
  Collect(child, params, result, start);
  result.elapsedMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return result;
}

std::filesystem::path FindProgram(std::string_view name, const std::filesystem::path& exeFolder,
                                  std::string_view pathVariable) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path direct{std::string(name)};
    return IsExecutableFile(direct) ? direct : std::filesystem::path{};
  }
  for (const auto& folder : SearchFolders(exeFolder, pathVariable)) {
    auto candidate = folder / std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::filesystem::path FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  return FindProgram(name, ExecutableFolder(), path != nullptr ? path : "");
}

namespace {

// Starts xdg-open on one argument and lets a background thread reap it.
bool SpawnDesktopOpener(const std::string& argument, const std::string& what, std::string& error) {
  const auto opener = FindProgram("xdg-open");
  if (opener.empty()) {
    error = "Cannot open " + what + ": xdg-open was not found.";
    return false;
  }
  ProcessParams params;
  params.program = opener;
  params.arguments = {argument};
  params.output = OutputMode::Discard;
  Child child;
  std::string spawnError;
  if (!Spawn(params, child, spawnError)) {
    error = "Cannot open " + what + ": " + spawnError;
    return false;
  }
  // The handler may run for as long as the user keeps it open; only reap it.
  std::thread([pid = child.pid] {
    ProcessResult ignored;
    Reap(pid, ignored);
  }).detach();
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool OpenWithDesktop(const std::filesystem::path& target, std::string& error) {
  error.clear();
  if (target.empty()) {
    error = "No file was given to open.";
    return false;
  }
  // An absolute path cannot be taken for one of xdg-open's options.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(target, ec);
  if (ec) absolute = target;
  return SpawnDesktopOpener(absolute.string(), target.string(), error);
}

bool IsOpenableUrl(std::string_view url) {
  std::size_t rest = 0;
  for (std::string_view scheme : {"https:", "http:", "mailto:"}) {
    if (StartsWithNoCase(url, scheme)) {
      rest = scheme.size();
      break;
    }
  }
  if (rest == 0 || rest == url.size()) return false;
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool OpenUrlWithDesktop(std::string_view url, std::string& error) {
  error.clear();
  if (!IsOpenableUrl(url)) {
    error = "Only http, https and mailto addresses are opened.";
    return false;
  }
  return SpawnDesktopOpener(std::string(url), std::string(url), error);
}

}  // namespace platform
