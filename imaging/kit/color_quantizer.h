// Colour reduction of a 24-bit picture to a palette, for encoders of palette formats (GIF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/kit/image.h"

namespace imgkit {

struct QuantizedColors {
  std::vector<Color> palette;    // at most the asked number of entries, alpha 255
  std::vector<uint8_t> indices;  // one palette index per pixel, in the input's order
};

// Reduces the pixels of `rgb` (R G B bytes per pixel) to at most `maxColors` (1-256) entries
// on the full 8-bit values: the colours are cut into boxes (median cut, each box split
// where its two halves' squared error is least), each entry is the mean of its box, and
// every pixel takes its nearest entry. No dithering, so flat areas stay flat. A picture
// with no more colours than `maxColors` keeps them exactly.
QuantizedColors QuantizeColors(std::span<const uint8_t> rgb, int maxColors);

}  // namespace imgkit
