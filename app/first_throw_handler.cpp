// Our __cxa_throw: logs the first throw once armed, then hands over to the run time's.
#include "app/first_throw_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <typeinfo>

#include "support/crash_capture.h"
#include "support/diagnostic_log.h"

namespace app {
namespace {

std::atomic<bool> gArmed{false};
std::atomic<bool> gLogged{false};
constexpr int kMaxFrames = 16;

void* ExecutableBase() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&InstallFirstThrowHandler), &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace

void InstallFirstThrowHandler() {
  // backtrace() loads libgcc on its first call; the crash capture primes it, and so do we.
  void* frames[1];
  (void)::backtrace(frames, 1);
  gArmed = true;
}

bool FirstThrowLogged() { return gLogged.load(); }

std::string DescribeThrowFrames(void* const* frames, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += support::DescribeCodeAddress(frames[i]);
    text += ' ';
  }
  char head[64];
  std::snprintf(head, sizeof head, "base=%p frames=%d ", ExecutableBase(), count);
  return head + text;
}

}  // namespace app

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

// Declared by <cxxabi.h>; this definition takes the run time's place in the executable.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* thrown, std::type_info* type, void (*destructor)(void*)) {
  static CxaThrow next = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (app::gArmed.load() && !app::gLogged.exchange(true)) {
    void* frames[app::kMaxFrames];
    const int count = ::backtrace(frames, app::kMaxFrames);
    const std::string text = app::DescribeThrowFrames(frames, count);
    support::Log("ui.throw", text.c_str());
  }
  next(thrown, type, destructor);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
