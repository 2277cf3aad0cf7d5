// File-URL guard of the preview hosts.
#include "gui/preview/preview_guard.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace gui {
namespace {

QMutex& GuardLock() {
  static QMutex lock;
  return lock;
}

QString& AllowedHostSlot() {
  static QString host;
  return host;
}

}  // namespace

QString UncHostOf(const QString& path) {
  const bool unc = path.size() > 2 && ((path[0] == '/' && path[1] == '/') || (path[0] == '\\' && path[1] == '\\'));
  if (!unc) return {};
  qsizetype end = 2;
  while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
  return path.mid(2, end - 2).toLower();
}

bool PathToFileUrl(const QString& path, QUrl& url) {
  url.clear();
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (!info.exists()) return false;
  url = QUrl::fromLocalFile(info.absoluteFilePath());
  return true;
}

bool IsBlockedFileUrl(const QUrl& url, const QString& allowedHost) {
  if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return false;
  // A host in the URL is a share; so is a path that starts with two slashes.
  QString host = url.host().toLower();
  if (host.isEmpty()) host = UncHostOf(url.path());
  if (host.isEmpty()) return false;
  return host != allowedHost.toLower();
}

bool IsBlockedFileUrl(const QUrl& url) { return IsBlockedFileUrl(url, AllowedUncHost()); }

void SetAllowedUncHost(const QString& host) {
  QMutexLocker locker(&GuardLock());
  AllowedHostSlot() = host.toLower();
}

QString AllowedUncHost() {
  QMutexLocker locker(&GuardLock());
  return AllowedHostSlot();
}

bool IsAllowedPreviewRequest(const QUrl& url, bool subFrame) {
  if (subFrame) return false;
  if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return false;
  return !IsBlockedFileUrl(url);
}

}  // namespace gui
