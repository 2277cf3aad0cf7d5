// Several frames in one GIF: a frame of another palette keeps its colours through its own
// table, as ImageMagick reads them back.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/kit/codecs.h"
#include "imaging/kit/image.h"
#include "imaging/picture_fixtures.h"
#include "imaging/test_folder.h"

namespace {

using imgkit::Color;
using imgkit::Image;

Image Frame(const std::vector<Color>& palette, int shift) {
  Image f;
  EXPECT_TRUE(f.Create(6, 4, 8));
  f.SetPalette(palette);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) f.SetPixelIndex(x, y, static_cast<uint8_t>((x + y + shift) % palette.size()));
  return f;
}

std::string Rgb(const Image& f) {
  std::string s;
  for (int y = f.Height() - 1; y >= 0; --y)
    for (int x = 0; x < f.Width(); ++x) {
      const Color c = f.GetPixelColor(x, y);
      s += {char(c.r), char(c.g), char(c.b)};
    }
  return s;
}

using imagingtest::CommandOutput;

TEST(GifFrames, FrameOfAnotherPaletteKeepsItsColours) {
  const std::vector<Color> warm = {{255, 0, 0, 0}, {255, 128, 0, 0}, {255, 255, 0, 0}, {128, 0, 0, 0}};
  const std::vector<Color> cold = {{0, 0, 255, 0}, {0, 128, 255, 0}, {0, 255, 255, 0}, {0, 0, 128, 0}};
  const std::vector<Image> frames = {Frame(warm, 0), Frame(cold, 1), Frame(warm, 2)};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(imgkit::EncodeGifFrames(frames, bytes));
  imagingtest::ScratchFolder dir("gifframes");
  const auto path = dir.path() / "frames.gif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_EQ(CommandOutput("/usr/bin/identify -format '%p ' '" + path.string() + "'"), "0 1 2 ");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CommandOutput("/usr/bin/convert '" + path.string() + "[" + std::to_string(i) + "]' -depth 8 rgb:-"),
              Rgb(frames[static_cast<size_t>(i)]))
        << "frame " << i;
  // The kit reads every frame back too.
  for (int i = 0; i < 3; ++i) {
    Image back;
    back.SetFrame(i);
    ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatGif));
    EXPECT_EQ(back.NumFrames(), 3);
    EXPECT_EQ(Rgb(back), Rgb(frames[static_cast<size_t>(i)])) << "frame " << i;
  }
  EXPECT_FALSE(imgkit::EncodeGifFrames({}, bytes));
}

}  // namespace
