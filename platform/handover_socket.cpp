// Unix-socket hand-over between two copies of the program.
#include "platform/handover_socket.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr std::size_t kMaxBytes = kHandoverMaxUnits * 2;

std::string ErrnoText(int error) { return std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool FillAddress(const std::filesystem::path& socket, sockaddr_un& address, std::string& error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = socket.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    error = "The hand-over socket path is too long: " + text + ".";
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

// Reads to the end of the connection, at most one byte over the limit, within the timeout;
// gives up at once when `wakeFd` turns readable (the server is stopping).
bool ReadConnection(int fd, int wakeFd, std::chrono::milliseconds timeout, std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[kMaxBytes + 1];
  while (bytes.size() <= kMaxBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(waits, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (waits[1].revents & (POLLIN | POLLHUP)) != 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer - bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return false;  // longer than a path can be
}

}  // namespace

std::filesystem::path DefaultHandoverSocket(std::string& error) {
  const auto root = RuntimeRoot(error);
  if (root.empty()) return {};
  return root / "fennary.sock";
}

bool EncodeHandoverPath(std::string_view utf8Path, std::string& bytes, std::string& error) {
  if (!IsValidUtf8(utf8Path)) {
    error = "The path is not valid UTF-8 and cannot be handed to the running copy.";
    return false;
  }
  const std::u16string wide = Utf8ToUtf16(utf8Path);
  if (wide.size() > kHandoverMaxUnits) {
    error = "The path is longer than 512 UTF-16 units and cannot be handed to the running copy.";
    return false;
  }
  bytes = Utf16ToLeBytes(wide);
  return true;
}

bool DecodeHandoverPath(std::string_view bytes, std::string& utf8Path) {
  if (bytes.size() % 2 != 0 || bytes.size() > kMaxBytes) return false;
  const std::u16string wide = LeBytesToUtf16(bytes);
  utf8Path = Utf16ToUtf8(wide);
  return Utf8ToUtf16(utf8Path) == wide;  // an unpaired surrogate would not come back
}

bool SendHandoverPath(const std::filesystem::path& socket, std::string_view utf8Path,
                      const HandoverTimings& timings, std::string& error) {
  error.clear();
  std::string bytes;
  if (!EncodeHandoverPath(utf8Path, bytes, error)) return false;
  sockaddr_un address;
  if (!FillAddress(socket, address, error)) return false;

  const auto pause = [&timings](std::chrono::milliseconds wait) {
    if (timings.sleep) {
      timings.sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  };
  pause(timings.firstWait);
  int lastError = 0;
  for (int attempt = 0; attempt < timings.attempts; ++attempt) {
    if (attempt > 0) pause(timings.retryWait);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
      lastError = errno;
      continue;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      lastError = errno;
      continue;
    }
    if (!PeerIsSameUser(fd.get())) {
      error = "The hand-over socket " + socket.string() + " belongs to another user.";
      return false;
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "Cannot send the path to the running copy: " + ErrnoText(errno) + ".";
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  error = "The running copy did not answer on " + socket.string() + " (" +
          ErrnoText(lastError != 0 ? lastError : ECONNREFUSED) + ").";
  return false;
}

struct HandoverServer::State {
  Fd listener;
  Fd wakeRead;
  Fd wakeWrite;
  std::filesystem::path socket;
  PathCallback callback;
  HandoverTimings timings;
  std::thread thread;

  void Serve() {
    for (;;) {
      pollfd waits[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
      const int ready = ::poll(waits, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (waits[1].revents & (POLLIN | POLLHUP)) != 0) return;
      if ((waits[0].revents & POLLIN) == 0) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      if (!PeerIsSameUser(client.get())) continue;
      std::string bytes;
      std::string path;
      if (!ReadConnection(client.get(), wakeRead.get(), timings.readTimeout, bytes)) continue;
      if (bytes.empty() || !DecodeHandoverPath(bytes, path)) continue;
      callback(std::move(path));
    }
  }
};

HandoverServer::HandoverServer() = default;

HandoverServer::~HandoverServer() { Stop(); }

bool HandoverServer::Start(const std::filesystem::path& socket, PathCallback callback, std::string& error,
                           const HandoverTimings& timings) {
  error.clear();
  Stop();
  auto state = std::make_unique<State>();
  sockaddr_un address;
  if (!FillAddress(socket, address, error)) return false;
  state->listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (state->listener.get() < 0) {
    error = "Server - can not create a socket: " + ErrnoText(errno) + ".";
    return false;
  }
  // Only the holder of the single-instance lock gets here, so a socket file left over is stale.
  struct stat st {};
  if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "Server - can not bind " + socket.string() + ": " + ErrnoText(errno) + ".";
    return false;
  }
  if (::chmod(socket.c_str(), 0600) != 0 || ::listen(state->listener.get(), 8) != 0) {
    error = "Server - can not listen on " + socket.string() + ": " + ErrnoText(errno) + ".";
    ::unlink(socket.c_str());
    return false;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "Server - can not create a wake-up pipe: " + ErrnoText(errno) + ".";
    ::unlink(socket.c_str());
    return false;
  }
  state->wakeRead.Reset(pipeFds[0]);
  state->wakeWrite.Reset(pipeFds[1]);
  state->socket = socket;
  state->callback = std::move(callback);
  state->timings = timings;
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Serve(); });
  state_ = std::move(state);
  return true;
}

void HandoverServer::Stop() {
  if (!state_) return;
  state_->wakeWrite.Reset();  // the read end sees end-of-file
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->socket.c_str());
  state_.reset();
}

}  // namespace platform
