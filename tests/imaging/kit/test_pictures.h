// Small asymmetric test pictures shared by the kit's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "imaging/kit/image.h"

namespace kittest {

// Colour of top-down pixel (x, y) of the reference pattern: every pixel differs from its
// neighbours and from its mirror images.
inline imgkit::Color PatternColor(int x, int y) {
  return imgkit::Color{static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(y * 53 + 7),
                       static_cast<uint8_t>((x + 1) * (y + 3) * 5), 255};
}

// A 24-bit picture of the pattern (optionally with a varying alpha plane).
inline imgkit::Image Pattern24(int w, int h, bool alpha = false) {
  imgkit::Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  if (alpha) {
    EXPECT_TRUE(image.AlphaCreate());
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      imgkit::Color c = PatternColor(x, y);
      c.a = static_cast<uint8_t>(alpha ? (x * 40 + y * 9) % 256 : 255);
      image.SetPixelColor(x, h - 1 - y, c, alpha);
    }
  return image;
}

// A palette picture: index (x + 2y) mod 2^bpp, palette entries all distinct.
inline imgkit::Image PatternIndexed(int w, int h, int bpp) {
  imgkit::Image image;
  EXPECT_TRUE(image.Create(w, h, bpp));
  std::vector<imgkit::Color> pal;
  const int n = 1 << bpp;
  for (int i = 0; i < n; ++i)
    pal.push_back(imgkit::Color{static_cast<uint8_t>(i * 255 / (n - 1)), static_cast<uint8_t>((i * 91) % 256),
                                static_cast<uint8_t>(255 - (i * 47) % 256), 255});
  image.SetPalette(pal);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixelIndex(x, h - 1 - y, static_cast<uint8_t>((x + 2 * y) % n));
  return image;
}

// The indexed pattern in black and white.
inline imgkit::Image PatternBw(int w, int h) {
  imgkit::Image image = PatternIndexed(w, h, 1);
  image.SetPalette({imgkit::Color{0, 0, 0, 255}, imgkit::Color{255, 255, 255, 255}});
  return image;
}

// Largest channel difference between two pictures of equal size (256 when sizes differ);
// with alpha, fully transparent pixels only compare their alpha.
inline int MaxDifference(const imgkit::Image& a, const imgkit::Image& b, bool withAlpha = false) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 256;
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const imgkit::Color p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
      if (withAlpha && p.a == 0 && q.a == 0) continue;  // the colour of an invisible pixel is free
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      if (withAlpha) worst = std::max(worst, std::abs(p.a - q.a));
    }
  return worst;
}

}  // namespace kittest
