// Engine flags and the helper-program check.
#include "gui/preview/web_engine_environment.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>

namespace gui {
namespace {

constexpr std::uint64_t kSmallShm = std::uint64_t{512} << 20;

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::uint64_t ShmBytes() {
  struct statvfs st {};
  if (::statvfs("/dev/shm", &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

}  // namespace

std::string ChromiumFlagsFor(const std::string& existing, bool isRoot, std::uint64_t shmBytes,
                             const std::string& extra) {
  std::vector<std::string> flags = Words(existing);
  auto add = [&flags](const std::string& flag) {
    for (const std::string& f : flags) {
      if (f == flag) return;
    }
    flags.push_back(flag);
  };
  if (isRoot) add("--no-sandbox");
  if (shmBytes < kSmallShm) add("--disable-dev-shm-usage");
  for (const std::string& flag : Words(extra)) add(flag);
  std::string out;
  for (const std::string& f : flags) out += (out.empty() ? "" : " ") + f;
  return out;
}

void PrepareWebEngineEnvironment(const std::string& extraFlags) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  const char* old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags =
      ChromiumFlagsFor(old != nullptr ? old : "", ::geteuid() == 0, ShmBytes(), extraFlags);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

std::string FindWebEngineProcess() {
  if (const char* named = std::getenv("QTWEBENGINEPROCESS_PATH"); named != nullptr && *named != 0) {
    return QFileInfo(QString::fromLocal8Bit(named)).isExecutable() ? std::string(named) : std::string();
  }
  const QString path =
      QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
  return QFileInfo(path).isExecutable() ? path.toStdString() : std::string();
}

bool TextPreviewForced() {
  const char* value = std::getenv("FNRY_PREVIEW_TEXT_ONLY");
  return value != nullptr && *value != 0 && std::string(value) != "0";
}

}  // namespace gui
