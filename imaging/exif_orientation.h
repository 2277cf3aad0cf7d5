// EXIF orientations: what a turn or flip makes of one, and drawing a picture as its
// orientation asks.
#pragma once

#include "imaging/kit/image.h"

namespace imaging {

// The orientation after an operation on the shown picture: 1 and 2 turn right, 3 half
// turn, 4 and 5 turn left, 6 mirror, 7 flip. Orientation 0 counts as 1; an orientation
// above 8 or another operation is answered unchanged.
int ComposeOrientation(int op, int orientation);

// A top-down box, right and bottom exclusive.
struct DrawBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const DrawBox&) const = default;
};

inline constexpr int kDrawFill = 0x10;

// Draws `bitmap` into `target`'s box (left, top, right, bottom) as the orientation in the
// low 4 bits of `flags` shows it, centred; fitted without enlarging, or with kDrawFill to
// the box's size. Answers the box drawn into (empty for an orientation above 8).
DrawBox DrawBitmapOriented(imgkit::Image& target, const imgkit::Image& bitmap, int left, int top, int right,
                           int bottom, int flags);

}  // namespace imaging
