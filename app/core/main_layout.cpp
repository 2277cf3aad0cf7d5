// Main window layout arithmetic.
#include "app/core/main_layout.h"

#include <algorithm>

namespace app {

AnchoredControl RecordAnchor(Anchor anchor, const LayoutRect& c, int clientWidth, int clientHeight) {
  AnchoredControl a;
  a.anchor = anchor;
  a.left = c.x;
  a.top = c.y;
  a.width = c.width;
  a.height = c.height;
  a.toRight = clientWidth - c.right();
  a.toBottom = clientHeight - c.bottom();
  return a;
}

LayoutRect PlaceAnchored(const AnchoredControl& a, int w, int h) {
  switch (a.anchor) {
    case Anchor::kLeftBottom:
      return {a.left, h - a.toBottom - a.height, a.width, a.height};
    case Anchor::kLeftBottomStretch:
    case Anchor::kLeftRightBottom:
      return {a.left, h - a.toBottom - a.height, std::max(0, w - a.toRight - a.left), a.height};
    case Anchor::kRightBottom:
      return {w - a.toRight - a.width, h - a.toBottom - a.height, a.width, a.height};
    case Anchor::kTopRight:
      return {w - a.toRight - a.width, a.top, a.width, a.height};
    case Anchor::kFill:
      return {a.left, a.top, std::max(0, w - a.toRight - a.left), std::max(0, h - a.toBottom - a.top)};
  }
  return {};
}

int PreviewTabWidth(int clientWidth) {
  return std::clamp(clientWidth * 38 / 100, 480, 560);
}

PreviewAreaLayout LayoutPreviewArea(int clientWidth, int clientHeight, const LayoutRect& picture) {
  PreviewAreaLayout out;
  const int tabWidth = PreviewTabWidth(clientWidth);
  const int height = picture.height > 80 ? picture.height : clientHeight - picture.y - 165;
  const int tabX = clientWidth - tabWidth - 5;
  if (height > 80) out.tab = LayoutRect{tabX, picture.y, tabWidth, height};
  const int pictureWidth = tabX - 8 - picture.x;
  if (pictureWidth > 80) out.picture = LayoutRect{picture.x, picture.y, pictureWidth, picture.height};
  return out;
}

std::optional<ProgressView> ExportProgressView(long long done, long long total) {
  if (total <= 0) return std::nullopt;
  ProgressView v;
  v.position = done >= total ? 100 : static_cast<int>(std::max(0LL, done) * 100 / total);
  v.shownDone = static_cast<int>(std::min(done, total));
  v.shownTotal = static_cast<int>(total);
  return v;
}

LayoutRect PreviewWindowRect(int pw, int ph, int sw, int sh) {
  const int w = std::max(pw, 50);
  const int h = std::max(ph, 50);
  if (w < sw && h < sh) return {(sw - w) / 2, (sh - h) / 2, w, h};
  return {0, 0, sw, sh};
}

LayoutRect AspectFitRect(int pw, int ph, int cw, int ch) {
  if (pw <= 0 || ph <= 0 || cw <= 0 || ch <= 0) return {};
  const double r = static_cast<double>(ph) / pw;
  if (r > static_cast<double>(ch) / cw) {
    const int w = static_cast<int>(ch / r);
    return {(cw - w) / 2, 0, w, ch};
  }
  const int h = static_cast<int>(cw * r);
  return {0, (ch - h) / 2, cw, h};
}

}  // namespace app
