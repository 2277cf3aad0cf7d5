// The window's own pictures by resource number, drawn at run time (no image files needed).
#pragma once

#include <QIcon>

namespace app {

// Icon 128: the program's window icon.
QIcon ProgramIcon();
// A button icon by resource number (145 options, 147 start, 150 open, 152 browse, ...);
// a null icon for a number without a picture.
QIcon ButtonIcon(int resource);

}  // namespace app
