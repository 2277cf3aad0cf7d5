// The icon of a folder from its display name: inbox, sent, deleted, drafts and junk folders
// in the languages archives come in; root folders and everything else get the plain folder.
#pragma once

#include <QString>

namespace app {

enum FolderIcon { kFolderIconAny = 0, kFolderIconInbox, kFolderIconSent, kFolderIconDeleted,
                  kFolderIconDrafts, kFolderIconJunk };

// Trimmed and lowercased; 0 for an empty or root name and for no match.
int FolderIconForName(const QString& name);

}  // namespace app
