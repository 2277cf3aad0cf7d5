/*
 * Works out the EXIF orientation that results from turning or flipping a picture, and draws a
 * bitmap the way its orientation asks. The two functions are independent and keep no state; both
 * use constant tables indexed by orientation.
 */
#include "imaging/exif_orientation.h"

#include <algorithm>

namespace imaging {

int ComposeOrientation(int op, int orientation) {
  // Rows are operations, columns orientation - 1. Turning right from 1 gives 6, then 3, 8 and 1
  // again.
  static constexpr int kTable[5][8] = {
      {6, 7, 8, 5, 2, 3, 4, 1},  // turn right
      {3, 4, 1, 2, 7, 8, 5, 6},  // half turn
      {8, 5, 6, 7, 4, 1, 2, 3},  // turn left
      {2, 1, 4, 3, 6, 5, 8, 7},  // mirror
      {4, 3, 2, 1, 8, 7, 6, 5},  // flip
  };
  static constexpr int kRowOfOp[8] = {-1, 0, 0, 1, 2, 2, 3, 4};
  if (orientation == 0) orientation = 1;
  if (orientation < 1 || orientation > 8 || op < 1 || op > 7) return orientation;
  return kTable[kRowOfOp[op]][orientation - 1];
}

DrawBox DrawBitmapOriented(imgkit::Image& target, const imgkit::Image& bitmap, int left, int top, int right,
                           int bottom, int flags) {
  const int orientation = flags & 15;
  if (orientation > 8 || !bitmap.IsValid() || !target.IsValid() || right <= left || bottom <= top) return {};
  // Orientations 5 to 8 exchange rows and columns, so the shown width is the stored height.
  const bool swap = orientation >= 5;
  const int64_t w = swap ? bitmap.Height() : bitmap.Width();
  const int64_t h = swap ? bitmap.Width() : bitmap.Height();
  const int64_t rw = right - left, rh = bottom - top;
  int64_t bw = rw, bh = rh;
  if (!(flags & kDrawFill)) {
    bw = w;
    bh = h;
    if (bw > rw || bh > rh) {
      // Shrink by the tighter side, keeping the proportions.
      if (w * rh > h * rw) {
        // A 4000 x 3000 picture in an 800 x 800 box becomes 800 x 600. The minimum of 1 keeps very
        // thin pictures visible.
        bw = rw;
        bh = std::max<int64_t>(1, h * rw / w);
      } else {
        bh = rh;
        bw = std::max<int64_t>(1, w * rh / h);
      }
    }
  }
  const int x0 = int(left + (rw - bw) / 2), y0 = int(top + (rh - bh) / 2);
  const DrawBox box{x0, y0, int(x0 + bw), int(y0 + bh)};
  // Where the bitmap's upper-left, upper-right and lower-left corners land, in unit box
  // coordinates; the bitmap's axes map onto signed unit vectors, so the inverse map is
  // the transpose.
  struct Corners {
    int ulx, uly, urx, ury, llx, lly;
  };
  static constexpr Corners kCorners[9] = {
      {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {1, 0, 0, 0, 1, 1}, {1, 1, 0, 1, 1, 0}, {0, 1, 1, 1, 0, 0},
      {0, 0, 0, 1, 1, 0}, {1, 0, 1, 1, 0, 0}, {1, 1, 1, 0, 0, 1}, {0, 1, 0, 0, 1, 1},
  };
  const Corners& c = kCorners[orientation];
  // For orientation 6, u is (0, 1) and v is (-1, 0), so the box's upper-left pixel reads the
  // bitmap's lower-left one.
  const double ux = c.urx - c.ulx, uy = c.ury - c.uly, vx = c.llx - c.ulx, vy = c.lly - c.uly;
  const int sw = bitmap.Width(), sh = bitmap.Height();
  for (int y = box.top; y < box.bottom; ++y) {
    // The box may reach beyond the target; pixels outside are skipped without shifting the rest.
    if (y < 0 || y >= target.Height()) continue;
    const double b = (y - box.top + 0.5) / double(bh) - c.uly;
    for (int x = box.left; x < box.right; ++x) {
      if (x < 0 || x >= target.Width()) continue;
      const double a = (x - box.left + 0.5) / double(bw) - c.ulx;
      const double s = a * ux + b * uy, t = a * vx + b * vy;
      // Nearest pixel, sampled at pixel centres; the clamp catches rounding at the edges.
      const int sx = std::clamp(int(s * sw), 0, sw - 1), sy = std::clamp(int(t * sh), 0, sh - 1);
      // The target's rows are addressed from the bottom, the bitmap's from the top.
      target.SetPixelColor(x, target.Height() - 1 - y, bitmap.GetPixelColorTopDown(sx, sy));
    }
  }
  return box;
}

}  // namespace imaging
