// The six folder pictures of the tree (any folder, inbox, sent, deleted, drafts, junk), drawn
// at 24 x 20 logical pixels.
#pragma once

#include <QIcon>

namespace app {

QIcon FolderIconImage(int icon);
inline constexpr int kFolderIconWidth = 24;
inline constexpr int kFolderIconHeight = 20;

}  // namespace app
