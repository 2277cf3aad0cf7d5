// The URL guard of the HTML preview: which file addresses the shown page may reach.
#pragma once

#include <QString>
#include <QUrl>

namespace gui {

// Server of a network-share path ("//server/..." or "\\server\..."), lower-cased; empty
// for any other path.
QString UncHostOf(const QString& path);

// The file URL of an existing file (made absolute); false when the path is empty or the file
// does not exist.
bool PathToFileUrl(const QString& path, QUrl& url);

// True when `url` is a file URL whose path lies on a server other than `allowedHost`
// (compared ignoring case; empty allows none). Other schemes are not this test's concern.
bool IsBlockedFileUrl(const QUrl& url, const QString& allowedHost);

// The same against the process-wide allowed host (the shown page's server, or none).
bool IsBlockedFileUrl(const QUrl& url);
void SetAllowedUncHost(const QString& host);
QString AllowedUncHost();

// Whether the preview may load `url` as a resource of the shown page: file URLs only, not
// blocked, and never into a sub-frame.
bool IsAllowedPreviewRequest(const QUrl& url, bool subFrame);

}  // namespace gui
