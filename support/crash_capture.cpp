// Crash hooks and the dump writer. Everything reachable from a handler avoids allocation,
// locks and stdio; the caches it reads are filled at install time.
#include "support/crash_capture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/fault_guard.h"
#include "platform/fd_io.h"
#include "platform/filetime.h"
#include "platform/signal_chain.h"
#include "support/diagnostic_log.h"

namespace support {
namespace {

constexpr std::size_t kPathCapacity = 4096;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::atomic<bool> gInstalled{false};
std::atomic<bool> gPrimed{false};
char gLogPath[kPathCapacity];
char gLogFolder[kPathCapacity];
char gProgram[512];  // "<base name> <version>"
char gLastDump[kPathCapacity];
long gUtcOffset = 0;
constinit platform::SignalChain gPrevious;
std::atomic<long> gCrashingThread{0};
thread_local bool tOomReentry = false;

// Text assembled in a fixed buffer; what does not fit is dropped.
class Text {
 public:
  Text& Add(std::string_view s) {
    const std::size_t n = std::min(s.size(), sizeof buffer_ - 1 - size_);
    std::memcpy(buffer_ + size_, s.data(), n);
    size_ += n;
    buffer_[size_] = '\0';
    return *this;
  }
  Text& Add(const char* s) { return Add(std::string_view(s != nullptr ? s : "")); }
  Text& Dec(std::uint64_t value, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < minDigits);
    while (n > 0) Add(std::string_view(&digits[--n], 1));
    return *this;
  }
  Text& Signed(std::int64_t value) {
    if (value < 0) {
      Add("-");
      return Dec(static_cast<std::uint64_t>(-(value + 1)) + 1);
    }
    return Dec(static_cast<std::uint64_t>(value));
  }
  Text& Hex(std::uint64_t value, int minDigits = 1, bool upper = false) {
    const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
      digits[n++] = digitsOf[value & 15];
      value >>= 4;
    } while (value != 0 || n < minDigits);
    while (n > 0) Add(std::string_view(&digits[--n], 1));
    return *this;
  }
  const char* data() const { return buffer_; }
  std::size_t size() const { return size_; }
  void Clear() {
    size_ = 0;
    buffer_[0] = '\0';
  }

 private:
  char buffer_[1536] = {};
  std::size_t size_ = 0;
};


bool Put(int fd, const Text& text) { return platform::WriteAll(fd, std::string_view(text.data(), text.size())); }

void CopyInto(char* target, std::size_t capacity, std::string_view source) {
  const std::size_t n = std::min(source.size(), capacity - 1);
  std::memcpy(target, source.data(), n);
  target[n] = '\0';
}

long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Local civil time from the UTC offset learnt at install time (localtime_r is not safe here).
struct Civil {
  unsigned year, month, day, hour, minute, second;
};

Civil LocalNow() {
  const std::int64_t t = static_cast<std::int64_t>(::time(nullptr)) + gUtcOffset;
  std::int64_t days = t / 86400;
  std::int64_t seconds = t % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  int year = 1970, month = 1, day = 1;
  platform::CivilFromDays(days, year, month, day);  // plain arithmetic, safe in a handler
  return {static_cast<unsigned>(year), static_cast<unsigned>(month), static_cast<unsigned>(day),
          static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
          static_cast<unsigned>(seconds % 60)};
}

// Reads /proc/self/maps line by line without allocating.
class MapsReader {
 public:
  MapsReader() : fd_(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~MapsReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The next line without its line feed (cut to the buffer); false at the end.
  bool Next(char* line, std::size_t capacity) {
    if (fd_ < 0) return false;
    std::size_t n = 0;
    for (;;) {
      if (pos_ == len_) {
        const ssize_t got = ::read(fd_, chunk_, sizeof chunk_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          line[n] = '\0';
          return n > 0;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
      }
      const char c = chunk_[pos_++];
      if (c == '\n') break;
      if (n + 1 < capacity) line[n++] = c;
    }
    line[n] = '\0';
    return true;
  }

 private:
  int fd_;
  char chunk_[2048];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

std::uintptr_t ParseHex(const char*& p) {
  std::uintptr_t value = 0;
  for (;; ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return value;
    }
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
}

// The mapped file of `address` and the start of that file's first mapping.
bool FindModule(std::uintptr_t address, char* name, std::size_t capacity, std::uintptr_t& base) {
  MapsReader maps;
  char line[1200];
  char runPath[1024] = "";
  std::uintptr_t runStart = 0;
  while (maps.Next(line, sizeof line)) {
    const char* p = line;
    const std::uintptr_t start = ParseHex(p);
    if (*p++ != '-') continue;
    const std::uintptr_t end = ParseHex(p);
    // Skip perms, offset, device and inode to the path.
    for (int field = 0; field < 4; ++field) {
      while (*p == ' ') ++p;
      while (*p != ' ' && *p != '\0') ++p;
    }
    while (*p == ' ') ++p;
    if (std::strcmp(p, runPath) != 0) {
      CopyInto(runPath, sizeof runPath, p);
      runStart = start;
    }
    if (address < start || address >= end) continue;
    if (*p != '/') return false;  // anonymous memory, stack, heap
    const char* slash = std::strrchr(p, '/');
    CopyInto(name, capacity, slash + 1);
    base = runStart;
    return true;
  }
  return false;
}

void DescribeInto(Text& text, std::uintptr_t address) {
  char module[256];
  std::uintptr_t base = 0;
  if (address != 0 && FindModule(address, module, sizeof module, base)) {
    text.Add(module).Add("+0x").Hex(address - base);
    return;
  }
  text.Add("0x").Hex(address, 2 * static_cast<int>(sizeof(void*)));
}

std::uintptr_t InstructionPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  if (context != nullptr) return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context != nullptr) return static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#else
  (void)context;
#endif
  return 0;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void WriteRegisters(int fd, const ucontext_t* context) {
  Text text;
  text.Add("registers:\n");
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                    {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                    {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                    {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                    {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
                    {"cr2", REG_CR2}};
  for (const auto& reg : kRegisters) {
    text.Add("  ").Add(reg.name).Add(" 0x")
        .Hex(static_cast<std::uint64_t>(context->uc_mcontext.gregs[reg.index]), 16).Add("\n");
  }
#else
  (void)context;
  text.Add("  (not recorded on this architecture)\n");
#endif
  Put(fd, text);
}

void CopyMemoryMap(int fd) {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char chunk[2048];
  for (;;) {
    const ssize_t n = ::read(maps, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!platform::WriteAll(fd, std::string_view(chunk, static_cast<std::size_t>(n)))) break;
  }
  ::close(maps);
}

// Creates the dump exclusively: a second dump in the same second gets "-2", and so on.
int CreateDumpFile(char* path, std::size_t capacity) {
  for (int sequence = 1; sequence < 100; ++sequence) {
    if (!MakeCrashDumpPath(path, capacity, sequence)) return -1;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteDump(const char* kind, int signal, const siginfo_t* info, const ucontext_t* context) {
  char path[kPathCapacity];
  const int fd = CreateDumpFile(path, sizeof path);
  if (fd < 0) return false;

  const Civil now = LocalNow();
  Text text;
  text.Add("Fennary crash dump\nprogram: ").Add(gProgram).Add("\npid: ").Dec(static_cast<std::uint64_t>(::getpid()))
      .Add("\nthread: ").Dec(static_cast<std::uint64_t>(CurrentThreadId())).Add("\ntime: ")
      .Dec(now.year, 4).Add("-").Dec(now.month, 2).Add("-").Dec(now.day, 2).Add(" ")
      .Dec(now.hour, 2).Add(":").Dec(now.minute, 2).Add(":").Dec(now.second, 2)
      .Add("\nkind: ").Add(kind).Add("\n");
  if (signal != 0) {
    text.Add("signal: ").Dec(static_cast<std::uint64_t>(signal)).Add(" (").Add(SignalName(signal)).Add(")");
    if (info != nullptr) {
      text.Add(" code ").Signed(info->si_code).Add("\nexception code: 0x")
          .Hex(platform::ExceptionCodeForSignal(signal, info->si_code), 8, true)
          .Add("\nfault address: 0x").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    text.Add("\n");
  }
  if (context != nullptr) {
    text.Add("instruction: ");
    DescribeInto(text, InstructionPointer(context));
    text.Add("\n");
  }
  bool ok = Put(fd, text);
  if (context != nullptr) WriteRegisters(fd, context);

  text.Clear();
  text.Add("backtrace:\n");
  ok = Put(fd, text) && ok;
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);

  text.Clear();
  text.Add("memory map:\n");
  ok = Put(fd, text) && ok;
  CopyMemoryMap(fd);
  ok = ::close(fd) == 0 && ok;
  if (ok) CopyInto(gLastDump, sizeof gLastDump, path);
  return ok;
}

// One "crash" line in the log's own format, in one write so it cannot be cut by another
// writer; no lock is taken, so a thread that died holding the log's mutex cannot stop it.
void WriteCrashLine(const Text& message) {
  if (gLogPath[0] == '\0') return;
  const int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  const bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
  const Civil now = LocalNow();
  Text line;
  if (fresh) line.Add(kByteOrderMark);
  line.Dec(now.year, 4).Add("-").Dec(now.month, 2).Add("-").Dec(now.day, 2).Add(" ")
      .Dec(now.hour, 2).Add(":").Dec(now.minute, 2).Add(":").Dec(now.second, 2)
      .Add(" | ").Add(gProgram).Add(" | crash | ").Add(std::string_view(message.data(), message.size())).Add("\r\n");
  Put(fd, line);
  ::close(fd);
}

// Only one thread writes a dump at a time; a fault inside our own handler is not handled
// again, and another thread's crash is waited for a while.
bool EnterCrash() {
  const long self = CurrentThreadId();
  for (int wait = 0; wait < 500; ++wait) {
    long expected = 0;
    if (gCrashingThread.compare_exchange_strong(expected, self)) return true;
    if (expected == self) return false;
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

void LeaveCrash() { gCrashingThread.store(0); }

void FaultHandler(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (EnterCrash()) {
    const auto* ucontext = static_cast<const ucontext_t*>(context);
    const bool dumped = WriteDump("fault", signal, info, ucontext);
    Text text;
    text.Add("code=0x").Hex(platform::ExceptionCodeForSignal(signal, info != nullptr ? info->si_code : 0), 8, true)
        .Add(" at=");
    DescribeInto(text, InstructionPointer(ucontext));
    text.Add(" dump=").Add(dumped ? "yes" : "failed");
    WriteCrashLine(text);
    LeaveCrash();
  }
  // Hands the signal to the handler installed before ours, else ends the process the way the
  // signal does by default.
  gPrevious.PassOn(signal, info, context);
  errno = savedErrno;
}

[[noreturn]] void FatalHook(const char* kind, const char* line) {
  if (EnterCrash()) {
    Text text;
    text.Add(line);
    WriteCrashLine(text);
    WriteDump(kind, 0, nullptr, nullptr);
  }
  ::_exit(3);
}

void AbortHandler(int) { FatalHook("abort", "kind=abort"); }

[[noreturn]] void OnTerminate() { FatalHook("terminate", "kind=terminate"); }

void OnOutOfMemory() {
  // The size is not known to a new-handler.
  if (!tOomReentry) {
    tOomReentry = true;
    Text text;
    text.Add("kind=oom bytes=0");
    WriteCrashLine(text);
    tOomReentry = false;
  }
  throw std::bad_alloc();
}

// Fills the caches the handlers read; called outside any handler.
void Prime() {
  if (gPrimed.exchange(true)) return;
  CopyInto(gLogPath, sizeof gLogPath, GetLogFilePath().string());
  CopyInto(gLogFolder, sizeof gLogFolder, GetLogFolder().string());
  CopyInto(gProgram, sizeof gProgram, GetProgramBaseName() + " " + GetProgramVersion());
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) gUtcOffset = local.tm_gmtoff;
  void* frames[4];
  (void)::backtrace(frames, 4);  // loads the unwinder now, not inside a handler
}

}  // namespace

// The C++ run time calls this for a pure virtual call; ours takes the place of the default.
extern "C" void __cxa_pure_virtual() {
  if (!gInstalled.load()) std::abort();
  FatalHook("purecall", "kind=purecall");
}

void InstallThreadCrashHandlers() {
  std::set_terminate(OnTerminate);
  (void)platform::EnsureThreadAltStack(platform::kFaultHandlerStackBytes);
}

void InstallCrashHandlers() {
  if (gInstalled.exchange(true)) return;
  Prime();
  InstallThreadCrashHandlers();
  (void)gPrevious.Install(platform::kHardwareFaultSignals, FaultHandler);
  struct sigaction abortAction {};
  abortAction.sa_handler = AbortHandler;
  abortAction.sa_flags = SA_ONSTACK;
  sigemptyset(&abortAction.sa_mask);
  ::sigaction(SIGABRT, &abortAction, nullptr);
  std::set_new_handler(OnOutOfMemory);
}

std::string WriteDumpNow() {
  Prime();
  if (!EnterCrash()) return {};
  const bool ok = WriteDump("request", 0, nullptr, nullptr);
  LeaveCrash();
  return ok ? std::string(gLastDump) : std::string();
}

bool MakeCrashDumpPath(char* buffer, std::size_t capacity, int sequence) {
  if (buffer == nullptr || capacity == 0 || gLogFolder[0] == '\0') return false;
  const Civil now = LocalNow();
  Text name;
  name.Add("/crash-").Dec(now.year, 4).Dec(now.month, 2).Dec(now.day, 2).Add("-")
      .Dec(now.hour, 2).Dec(now.minute, 2).Dec(now.second, 2);
  if (sequence > 1) name.Add("-").Dec(static_cast<std::uint64_t>(sequence));
  name.Add(".dmp");
  const std::size_t folder = std::strlen(gLogFolder);
  if (folder + name.size() + 1 > capacity) return false;
  std::memcpy(buffer, gLogFolder, folder);
  std::memcpy(buffer + folder, name.data(), name.size() + 1);
  return true;
}

std::string DescribeCodeAddress(const void* address) {
  Text text;
  DescribeInto(text, reinterpret_cast<std::uintptr_t>(address));
  return std::string(text.data(), text.size());
}

std::vector<std::filesystem::path> ListCrashDumps() {
  const auto folder = GetLogFolder();
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
  if (folder.empty()) return {};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entryError;
    if (name.rfind("crash-", 0) != 0 || name.size() < 10 || name.compare(name.size() - 4, 4, ".dmp") != 0 ||
        !it->is_regular_file(entryError)) {
      continue;
    }
    found.emplace_back(it->last_write_time(entryError), it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

std::filesystem::path GetNewestCrashDump() {
  auto dumps = ListCrashDumps();
  return dumps.empty() ? std::filesystem::path() : dumps.front();
}

bool HasCrashDumps() { return !GetNewestCrashDump().empty(); }

void DeleteCrashDumps() {
  for (const auto& dump : ListCrashDumps()) {
    std::error_code ec;
    std::filesystem::remove(dump, ec);
  }
}

}  // namespace support
