// Pure arithmetic of the main window's layout: anchored controls, the preview area beside
// the tab host, the minimum window size and the export progress display.
#pragma once

#include <optional>

namespace app {

struct LayoutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool operator==(const LayoutRect&) const = default;
};

// Which edges a control keeps its distance to when the window is resized.
enum class Anchor {
  kLeftBottom,         // left edge, size, distance to the bottom
  kLeftBottomStretch,  // left edge, height, distances to the bottom and right (grows wide)
  kRightBottom,        // size, distances to the right and bottom
  kTopRight,           // top, size, distance to the right
  kLeftRightBottom,    // left edge, height, distances to the right and bottom
  kFill,               // left and top edges, distances to the right and bottom
};

// The distances that hold one control in place, recorded once from the template geometry.
struct AnchoredControl {
  Anchor anchor = Anchor::kFill;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int toRight = 0;   // client width - right edge
  int toBottom = 0;  // client height - bottom edge
};

AnchoredControl RecordAnchor(Anchor anchor, const LayoutRect& control, int clientWidth, int clientHeight);
LayoutRect PlaceAnchored(const AnchoredControl& control, int clientWidth, int clientHeight);

// 38 % of the client width, kept within 480..560.
int PreviewTabWidth(int clientWidth);

struct PreviewAreaLayout {
  std::optional<LayoutRect> tab;      // set when the height is more than 80
  std::optional<LayoutRect> picture;  // set when the picture keeps more than 80 px of width
};
// Places the tab host at the right of the picture control and gives the picture the room
// left of it (8 px gap).
PreviewAreaLayout LayoutPreviewArea(int clientWidth, int clientHeight, const LayoutRect& picture);

inline constexpr int kMinWindowWidth = 1200;
inline constexpr int kMinWindowHeight = 520;

// What the progress bar and the status line show for an export progress report; nothing
// for a total of 0 or less.
struct ProgressView {
  int position = 0;  // 0..100
  int shownDone = 0;
  int shownTotal = 0;
};
std::optional<ProgressView> ExportProgressView(long long done, long long total);

// The size of the picture preview window and where it stands: the picture's size (each at
// least 50), centred when it fits the screen, else the whole screen from its top left.
LayoutRect PreviewWindowRect(int pictureWidth, int pictureHeight, int screenWidth, int screenHeight);
// The canvas inside a client area of width W and height H that keeps the picture's aspect:
// full height centred horizontally at the top, or full width centred vertically.
LayoutRect AspectFitRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight);

}  // namespace app
