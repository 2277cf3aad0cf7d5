// Crash capture: children that die in each way leave their dump file and "crash" line.
#include "support/crash_capture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/fault_guard.h"
#include "support/diagnostic_log.h"
#include "testing/self_child.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

using namespace support;

// Outside the anonymous namespace, so the compiler cannot see every overrider and must
// make the virtual call during construction for real.
namespace crashtest {

struct Base;
Base* volatile gConstructing = nullptr;
void CallHookOfConstructing();

struct Base {
  Base() {
    gConstructing = this;
    CallHookOfConstructing();  // during construction the call reaches the pure function
  }
  virtual ~Base() = default;
  virtual void Hook() = 0;
};

__attribute__((noinline)) void CallHookOfConstructing() { gConstructing->Hook(); }

struct Derived : Base {
  void Hook() override;
};

void Derived::Hook() { std::fputs("derived hook\n", stderr); }

}  // namespace crashtest

namespace {

// Child side: points the log at the folder the parent gave and installs the hooks.
void InstallInChild() {
  const char* log = std::getenv("FNRY_CRASH_LOG");
  if (log == nullptr) std::_Exit(90);
  SetLogFilePathForTesting(log);
  InstallCrashHandlers();
}

// A page that may not be touched, so the fault is a real one on every build.
TEST(CrashChild, DISABLED_Segfault) {
  InstallInChild();
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  std::thread([page] {
    InstallThreadCrashHandlers();
    *static_cast<volatile int*>(page) = 1;
  }).join();
}

// The fault guard installed after the crash handlers recovers its own fault without a dump
// and passes the next, unguarded one on to them.
TEST(CrashChild, DISABLED_GuardedThenUnguarded) {
  InstallInChild();
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  std::uint32_t code = 0;
  const bool completed = platform::RunFaultGuarded([page] { *static_cast<volatile int*>(page) = 1; }, &code);
  if (completed || code != platform::kExceptionAccessViolation || HasCrashDumps()) std::_Exit(7);
  *static_cast<volatile int*>(page) = 2;
}

TEST(CrashChild, DISABLED_Abort) {
  InstallInChild();
  std::abort();
}

TEST(CrashChild, DISABLED_Terminate) {
  InstallInChild();
  std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
}

TEST(CrashChild, DISABLED_PureVirtual) {
  InstallInChild();
  crashtest::Derived derived;
}

TEST(CrashChild, DISABLED_OutOfMemory) {
  InstallInChild();
  static volatile std::size_t huge = static_cast<std::size_t>(1) << 62;
  try {
    void* volatile block = ::operator new(huge);
    ::operator delete(block);
  } catch (const std::bad_alloc&) {
    std::_Exit(0);
  }
  std::_Exit(1);
}

TEST(CrashChild, DISABLED_TwoDumps) {
  InstallInChild();
  const std::string first = WriteDumpNow();
  const std::string second = WriteDumpNow();
  std::_Exit(!first.empty() && !second.empty() && first != second ? 0 : 1);
}

struct ChildCase {
  const char* name;
  const char* filter;
  int exitCode;  // -1: killed by `signal`
  int signal;
  const char* line;  // the crash line's text starts with this
  bool dump;
  bool sanitizerSafe;
};

// The case's name stands for it in test names.
void PrintTo(const ChildCase& c, std::ostream* out) { *out << c.name; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const ChildCase kChildCases[] = {
    {"Segfault", "CrashChild.DISABLED_Segfault", -1, SIGSEGV, "code=0xC0000005 at=support_tests+0x", true, true},
    {"AfterGuardedFault", "CrashChild.DISABLED_GuardedThenUnguarded", -1, SIGSEGV, "code=0xC0000005 at=support_tests+0x",
     true, true},
    {"Abort", "CrashChild.DISABLED_Abort", 3, 0, "kind=abort", true, true},
    {"Terminate", "CrashChild.DISABLED_Terminate", 3, 0, "kind=terminate", true, true},
    {"PureVirtual", "CrashChild.DISABLED_PureVirtual", 3, 0, "kind=purecall", true, true},
    {"OutOfMemory", "CrashChild.DISABLED_OutOfMemory", 0, 0, "kind=oom bytes=0", false, false},
};

class CrashCapture : public ::testing::TestWithParam<ChildCase> {};

// The child ends as expected and leaves one dump and one "crash" line in the log folder.
TEST_P(CrashCapture, ChildLeavesDumpAndLine) {
  const ChildCase& c = GetParam();
  if (kSanitized && !c.sanitizerSafe) GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
  fnrytest::TempFolder folder;
  const auto log = folder / "kestrelvin.log";
  const pid_t child = fnrytest::SpawnSelf(
      c.filter, {{"FNRY_CRASH_LOG", log.string()},
                 {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0:allocator_may_return_null=1"}});
  ASSERT_GT(child, 0);
  const int status = fnrytest::WaitChild(child);
  if (c.exitCode >= 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << "status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
  }

  const std::string text = fnrytest::ReadFile(log);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << text;
  EXPECT_NE(text.find(" | crash | " + std::string(c.line)), std::string::npos) << text;
  EXPECT_EQ(text.find(" | crash | "), text.rfind(" | crash | ")) << "one line only: " << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

  SetLogFilePathForTesting(log);
  const auto dumps = ListCrashDumps();
  if (!c.dump) {
    EXPECT_TRUE(dumps.empty());
    return;
  }
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  EXPECT_EQ(name.size(), std::string("crash-20261219-031500.dmp").size()) << name;
  const std::string dump = fnrytest::ReadFile(dumps[0]);
  EXPECT_NE(dump.find("Fennary crash dump"), std::string::npos);
  EXPECT_NE(dump.find("backtrace:\n"), std::string::npos);
  EXPECT_NE(dump.find("memory map:\n"), std::string::npos);
  EXPECT_NE(dump.find("support_tests"), std::string::npos);  // the map names the executable
  if (c.signal == SIGSEGV) {
    EXPECT_NE(text.find("dump=yes"), std::string::npos);
    EXPECT_NE(dump.find("signal: 11 (SIGSEGV)"), std::string::npos);
    EXPECT_NE(dump.find("fault address: 0x"), std::string::npos);
    EXPECT_EQ(dump.find("fault address: 0x0000000000000000"), std::string::npos);
    EXPECT_NE(dump.find("registers:\n  rip 0x"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Children, CrashCapture, ::testing::ValuesIn(kChildCases));

// Two dumps in the same second get two files, the later one with a "-2" suffix.
TEST(CrashCaptureDumps, TwoInOneSecondKeepBoth) {
  fnrytest::TempFolder folder;
  const auto log = folder / "kestrelvin.log";
  const pid_t child = fnrytest::SpawnSelf("CrashChild.DISABLED_TwoDumps", {{"FNRY_CRASH_LOG", log.string()}});
  ASSERT_GT(child, 0);
  const int status = fnrytest::WaitChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  SetLogFilePathForTesting(log);
  const auto dumps = ListCrashDumps();
  ASSERT_EQ(dumps.size(), 2u);
  std::string names[] = {dumps[0].filename().string(), dumps[1].filename().string()};
  std::sort(std::begin(names), std::end(names), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // the plain name first
  });
  const std::string stamp = names[0].substr(0, std::string("crash-20261219-031500").size());
  EXPECT_EQ(names[0], stamp + ".dmp");
  if (names[1].rfind(stamp, 0) == 0) {
    EXPECT_EQ(names[1], stamp + "-2.dmp");  // same second: the suffix keeps both
  } else {
    EXPECT_EQ(names[1].size(), names[0].size()) << names[1];  // the clock moved on between them
  }
}

// Listing is newest first, leaves other files alone, and deleting removes only dumps.
TEST(CrashCaptureDumps, ListAndDelete) {
  fnrytest::TempFolder folder;
  SetLogFilePathForTesting(folder / "kestrelvin.log");
  const auto older = folder.Write("crash-20200101-000000.dmp", "a");
  const auto newer = folder.Write("crash-20190101-000000.dmp", "b");
  folder.Write("crash-notes.txt", "c");
  folder.Write("kestrelvin.log", "d");
  std::filesystem::create_directory(folder / "crash-dir.dmp");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(older, now - std::chrono::hours(2));
  std::filesystem::last_write_time(newer, now - std::chrono::hours(1));
  EXPECT_EQ(ListCrashDumps(), (std::vector<std::filesystem::path>{newer, older}));
  EXPECT_TRUE(HasCrashDumps());
  EXPECT_EQ(GetNewestCrashDump(), newer);
  DeleteCrashDumps();
  EXPECT_FALSE(HasCrashDumps());
  EXPECT_TRUE(std::filesystem::exists(folder / "crash-notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "kestrelvin.log"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "crash-dir.dmp"));
  SetLogFilePathForTesting({});
}

// Code addresses name their module and offset; others are shown as the bare address.
TEST(CrashCaptureDumps, DescribeCodeAddress) {
  const std::string here = DescribeCodeAddress(reinterpret_cast<const void*>(&InstallInChild));
  EXPECT_EQ(here.rfind("support_tests+0x", 0), 0u) << here;
  EXPECT_EQ(DescribeCodeAddress(nullptr), "0x0000000000000000");
  int local = 0;
  EXPECT_EQ(DescribeCodeAddress(&local).rfind("0x", 0), 0u);
}

}  // namespace
