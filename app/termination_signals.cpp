// Self-pipe for the termination signals.
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/fd_io.h"

namespace app {
namespace {

// Global because a signal handler receives no object pointer. Index 0 is the read end, index 1 the
// write end.
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Restores errno, since the handler may interrupt code that is about to check it. The signal
// number travels as one byte, for example 15 for SIGTERM.
void OnSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  (void)platform::WriteAll(gPipe[1], std::string_view(&byte, 1));  // full: a wake-up is pending
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // The pipe is created once and reused by a later instance. If creation fails, no handler is
  // installed and installed() stays false.
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

// Reads until the pipe is empty; the non-blocking read end then fails instead of waiting. Each
// byte emits one signal.
void TerminationSignals::OnReadable() {
  unsigned char byte = 0;
  while (::read(gPipe[0], &byte, 1) == 1) emit terminationRequested(byte);
}

}  // namespace app
