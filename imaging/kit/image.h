// The imaging kit's picture: 1, 4, 8 or 24 bits per pixel, palette, alpha plane, codecs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace imgkit {

// The number of a picture format: the kit's decoders and encoders are selected by 1-19;
// 20-23 are the formats the program reads through its own bridges, which the kit knows
// nothing of (Load detects from the data, Save fails). 0 = detect from the data. The
// numbers are stored in settings: never renumber.
enum ImageType : int {
  kFormatUnknown = 0,
  kFormatBmp = 1,
  kFormatGif = 2,
  kFormatJpeg = 3,
  kFormatPng = 4,
  kFormatIco = 5,
  kFormatTiff = 6,
  kFormatTga = 7,
  kFormatPcx = 8,
  kFormatWbmp = 9,
  kFormatWmf = 10,
  kFormatJp2 = 11,
  kFormatJpc = 12,
  kFormatPgx = 13,
  kFormatPnm = 14,
  kFormatRas = 15,
  kFormatMng = 17,
  kFormatSka = 18,
  kFormatRaw = 19,
  kFormatHeic = 20,
  kFormatWebp = 21,
  kFormatPsd = 22,
  kFormatAvif = 23,
};

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

// Resampling methods, numbered as callers pass them (1-18). kBicubic is Keys' cubic with
// a = -1, kBicubicA075 the same with a = -0.75 (less overshoot than kBicubic), kCatrom a = -0.5.
enum Interpolation : int {
  kNearest = 1, kBilinear, kBSpline, kBicubic, kBicubicA075, kLanczos, kBox, kHermite,
  kHamming, kSinc, kBlackman, kBessel, kGaussian, kQuadratic, kMitchell, kCatrom,
  kHanning, kPower,
};

// What a sample outside the picture reads as.
enum Overflow : int {
  kOverflowNull = 0,        // black, transparent
  kOverflowBackground = 1,  // the picture's background colour
  kOverflowTransparent = 2, // the background colour with alpha 0
  kOverflowWrap = 3,
  kOverflowMirror = 4,
  kOverflowRepeat = 5,      // repeat the edge pixels
};

// JPEG encoder flags (SetCodecOption with kFormatJpeg).
inline constexpr uint32_t kJpegBaseline = 0x01;
inline constexpr uint32_t kJpegOptimize = 0x08;
inline constexpr uint32_t kJpegProgressive = 0x10;

// No picture may need more than this many bytes of 24-bit rows (padded to 4 bytes).
inline constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 28;

// Bytes of 24-bit rows padded to 4 bytes for a w x h picture (0 for a non-positive side).
uint64_t Rgb24Bytes(int64_t width, int64_t height);

// Text description for DrawStringEx.
struct TextInfo {
  std::string text;          // UTF-8, lines separated by CR, LF or CR LF
  std::string fontFace = "Arial";
  int fontHeight = -19;      // negative: character height in pixels; positive: cell height
  int fontWeight = 400;
  bool italic = false;
  Color textColor{0, 0, 0, 255};
  int alignment = 0;         // 0 left, 1 right, 2 centre
  bool smooth = false;
  bool opaque = false;       // draw a background box
  Color backgroundColor{255, 255, 255, 255};
  float backgroundOpacity = 0.0f;  // 0..1
};

// Why the last Load failed, in terms a user can act on.
enum class LoadFailure : int {
  kNone,
  kSystemError,     // the file could not be opened or read: LastSystemError() holds errno
  kFolder,          // the path names a folder
  kEmptyFile,
  kNotAPicture,     // no decoder took it: an unknown format or a damaged header
  kOverPixelLimit,  // a decoder took it, but the picture would pass kMaxPixelBytes
};

// What a caller adds to a save: `edit` changes the encoded bytes (EXIF), `finish` acts on
// the complete temporary file (file times). Either may be empty.
struct SaveSteps {
  std::function<void(std::vector<uint8_t>&)> edit;
  std::function<void(int fd)> finish;
};

// Writes `bytes` to a temporary file beside `path` (".partXXXXXX", 0666 less the umask),
// runs `finish` on it and renames it over `path`; nothing is left behind on failure.
// False with `systemError` (errno) and an English `error` on failure.
[[nodiscard]] bool WriteFileReplacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                      const std::function<void(int fd)>& finish, int& systemError, std::string& error);

class Image {
 public:
  Image();
  ~Image();
  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;

  // Path most recently given to Load; EXIF orientation of a decoded JPEG (1 = as stored).
  std::filesystem::path sourcePath;
  int exifOrientation = 1;

  // --- life cycle
  // Allocates a blank picture (palette pictures get a grey ramp). Fails when a side is not
  // positive, bpp is not 1, 4, 8 or 24, or the picture would exceed kMaxPixelBytes.
  [[nodiscard]] bool Create(int width, int height, int bpp, ImageType format = kFormatUnknown);
  // Drops the pixels; sourcePath and exifOrientation stay.
  void Destroy();
  [[nodiscard]] bool IsValid() const { return width_ > 0 && !pixels_.empty(); }
  // Copies another picture; orientation is copied too.
  void Copy(const Image& source, bool copyPixels = true, bool copyAlpha = true);
  // Builds a 24- or 32-bit picture from caller rows in BGR(A) order; flip = rows come top first.
  [[nodiscard]] bool CreateFromArray(const uint8_t* data, int width, int height, int bpp, int bytesPerRow,
                                     bool flip);

  // --- geometry and format
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Bpp() const { return bpp_; }
  ImageType Type() const { return format_; }
  void SetType(ImageType format) { format_ = format; }
  int Stride() const { return stride_; }
  int NumFrames() const { return numFrames_; }
  // Frame or page that the next Decode takes (0 = first).
  void SetFrame(int frame) { frame_ = frame; }
  int Frame() const { return frame_; }
  int XDpi() const { return xDpi_; }
  int YDpi() const { return yDpi_; }
  void SetXDPI(int dpi) { xDpi_ = dpi > 0 ? dpi : 96; }
  void SetYDPI(int dpi) { yDpi_ = dpi > 0 ? dpi : 96; }
  const std::string& LastError() const { return error_; }
  LoadFailure LastLoadFailure() const { return loadFailure_; }
  // errno of the last failed file operation of Load or Save; 0 when the failure was not
  // the system's.
  int LastSystemError() const { return systemError_; }
  // True when the decoder ran out of data and only part of the picture is real; the rest
  // is the decoder's fill. Set by decoders, cleared by Create and Destroy.
  [[nodiscard]] bool IsPartial() const { return partial_; }
  void MarkPartial() { partial_ = true; }
  // Decoders call this when a header asks for more than kMaxPixelBytes (Create calls it
  // itself), so that Load can tell "too large" from "not a picture".
  void MarkOverPixelLimit() const { overPixelLimit_ = true; }

  // --- pixels; y counts from the bottom row (0) upwards
  uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  [[nodiscard]] bool IsInside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  uint8_t GetPixelIndex(int x, int y) const;
  void SetPixelIndex(int x, int y, uint8_t index);
  // Colour with the alpha plane's value (255 without one); black outside the picture.
  Color GetPixelColor(int x, int y) const;
  // Palette pictures take the nearest palette entry; alpha goes to the plane when present.
  void SetPixelColor(int x, int y, Color c, bool setAlpha = false);
  // Top-down addressing, for codecs and tests.
  Color GetPixelColorTopDown(int x, int yTop) const { return GetPixelColor(x, height_ - 1 - yTop); }

  // --- palette and transparency
  [[nodiscard]] bool IsGrayScale() const;
  const std::vector<Color>& Palette() const { return palette_; }
  void SetPalette(const std::vector<Color>& palette);
  void SetGrayPalette();
  uint8_t NearestIndex(Color c) const;
  int TransparentIndex() const { return transIndex_; }
  void SetTransparentIndex(int index) { transIndex_ = index; }
  Color TransparentColor() const { return transColor_; }
  void SetTransparentColor(Color c) { transColor_ = c; }
  Color BackgroundColor() const { return background_; }
  void SetBackgroundColor(Color c) { background_ = c; }

  // --- alpha plane (one byte per pixel, bottom-up like the pixels)
  [[nodiscard]] bool HasAlpha() const { return !alpha_.empty(); }
  [[nodiscard]] bool AlphaCreate();  // opaque plane
  void AlphaDelete() { alpha_.clear(); }
  void AlphaSet(uint8_t level);
  uint8_t AlphaGet(int x, int y) const;
  void AlphaSetPixel(int x, int y, uint8_t level);
  std::vector<uint8_t>& AlphaPlane() { return alpha_; }
  const std::vector<uint8_t>& AlphaPlane() const { return alpha_; }

  // --- loading and saving
  // Reads the file and decodes it with `format`; when that fails (or the format is not
  // one the kit knows), tries automatic detection. False when the file cannot be read.
  [[nodiscard]] bool Load(const std::filesystem::path& path, ImageType format = kFormatUnknown);
  // Decodes a buffer. Format 0 tries every decoder in turn, the RAW route last.
  [[nodiscard]] bool Decode(std::span<const uint8_t> data, ImageType format);
  // A decoder that can shrink while decoding (JPEG, by 1/2, 1/4 or 1/8) may deliver the
  // picture down to this size instead of its full size; 0 x 0 asks for the full size.
  void SetDecodeMinimumSize(int width, int height) {
    decodeMinWidth_ = width;
    decodeMinHeight_ = height;
  }
  int DecodeMinimumWidth() const { return decodeMinWidth_; }
  int DecodeMinimumHeight() const { return decodeMinHeight_; }
  // Encodes to a buffer. False with LastError() set on failure.
  [[nodiscard]] bool Encode(std::vector<uint8_t>& out, ImageType format) const;
  // Encodes and writes the file in one go; a failed encode creates no file.
  [[nodiscard]] bool Save(const std::filesystem::path& path, ImageType format) const;
  // The same with the caller's steps on the encoded bytes and on the written temporary
  // file before it takes the target's name.
  [[nodiscard]] bool Save(const std::filesystem::path& path, ImageType format, const struct SaveSteps& steps) const;

  // --- encoder options
  void SetJpegQuality(int quality) { jpegQuality_ = quality < 1 ? 1 : (quality > 100 ? 100 : quality); }
  int JpegQuality() const { return jpegQuality_; }
  void SetCodecOption(uint32_t option, ImageType format);
  uint32_t CodecOption(ImageType format) const;

  // --- transformations (operation.cpp files by concern)
  [[nodiscard]] bool Flip();   // top to bottom
  [[nodiscard]] bool Mirror();  // left to right
  [[nodiscard]] bool RotateLeft();
  [[nodiscard]] bool RotateRight();
  [[nodiscard]] bool Rotate180();
  // Free rotation by `angle` degrees (positive = clockwise as seen); pixels outside the
  // source take `fill` when given, else the overflow method's colour.
  [[nodiscard]] bool Rotate2(float angle, int interpolation, int overflow, const Color* fill,
                             bool optimizeRightAngles, bool keepSize);
  [[nodiscard]] bool Crop(int left, int top, int right, int bottom);  // top-down rectangle, right/bottom exclusive
  [[nodiscard]] bool Expand(int left, int top, int right, int bottom, Color canvas);
  [[nodiscard]] bool Thumbnail(int maxWidth, int maxHeight, Color canvas);
  // Resampling. Resample: mode 1 bilinear-like fast, 2 nearest, otherwise bicubic.
  [[nodiscard]] bool Resample(int newWidth, int newHeight, int mode = 1);
  [[nodiscard]] bool Resample2(int newWidth, int newHeight, int interpolation = kBicubicA075,
                               int overflow = kOverflowRepeat, bool disableAveraging = true);
  // One sample at a fractional position (pixel centres at integers), y from the bottom.
  Color GetPixelColorInterpolated(float x, float y, int interpolation, int overflow) const;

  // --- colour
  [[nodiscard]] bool GrayScale();
  [[nodiscard]] bool HistogramStretch(int method = 0);
  [[nodiscard]] bool IncreaseBpp(int bpp);
  [[nodiscard]] bool DecreaseBpp(int bpp);
  // Mixes `src` into this picture: this(x, y) takes src(x + ox, y + oy), bottom-up.
  // op 9 blends by the source's alpha.
  void Mix(const Image& src, int op, int offsetX, int offsetY, bool mixAlpha = false);
  // Draws text whose box has its left edge at x and its lower edge at yBottom, counted
  // from the top row; setAlpha makes the drawn pixels opaque in the alpha plane.
  [[nodiscard]] bool DrawStringEx(int x, int yBottom, const TextInfo& info, bool setAlpha);
  // Width and height of `text` drawn with the font of `info` (no drawing).
  [[nodiscard]] static bool MeasureText(const TextInfo& info, const std::string& text, int& width, int& height);

  void SetError(std::string error) const { error_ = std::move(error); }

 private:
  void CopyFrom(const Image& other);
  Color OverflowColor(int& x, int& y, int overflow, bool& use) const;

  int width_ = 0;
  int height_ = 0;
  int bpp_ = 0;
  int stride_ = 0;
  ImageType format_ = kFormatUnknown;
  int frame_ = 0;
  int numFrames_ = 0;
  int xDpi_ = 96;
  int yDpi_ = 96;
  int transIndex_ = -1;
  Color transColor_{0, 0, 0, 0};
  Color background_{0, 0, 0, 255};
  int jpegQuality_ = 90;
  int decodeMinWidth_ = 0;
  int decodeMinHeight_ = 0;
  uint32_t codecOptions_[24] = {};
  std::vector<uint8_t> pixels_;
  std::vector<Color> palette_;
  std::vector<uint8_t> alpha_;
  mutable std::string error_;
  LoadFailure loadFailure_ = LoadFailure::kNone;
  mutable int systemError_ = 0;
  bool partial_ = false;
  mutable bool overPixelLimit_ = false;

  friend class ImageAccess;
};

// Codecs and pixel operations reach the picture's storage through this narrow door.
class ImageAccess {
 public:
  static void SetNumFrames(Image& image, int frames) { image.numFrames_ = frames; }
  // Moves the pixels, palette and alpha of `from` into `to`; `to` keeps its other state.
  static void TakePixels(Image& to, Image& from) {
    std::swap(to.pixels_, from.pixels_);
    std::swap(to.palette_, from.palette_);
    std::swap(to.alpha_, from.alpha_);
    to.width_ = from.width_;
    to.height_ = from.height_;
    to.bpp_ = from.bpp_;
    to.stride_ = from.stride_;
  }
};

}  // namespace imgkit
