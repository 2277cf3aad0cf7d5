// PSD reader. Sizes are 64-bit, the sample buffer stays within the kit's pixel budget
// (Linux overcommits, so a failed allocation is no guard), and every decoded row stays
// inside its own slot.
#include "imaging/psd_reader.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/kit/codecs.h"
#include "imaging/tiff_bytes.h"

namespace imaging {

// Turns the merged picture of a PSD file, or one of its layers, into 24-bit RGB. Open walks the
// file in order: header, palette block, a skipped block, layer records, then the merged samples,
// which fill data_ channel after channel before ConvertToRgb makes rgb_ from them. SelectLayer
// depends on an earlier Open for the open file, the layer list and layerDataStart_, and refills
// the same buffers at the layer's size. File supplies the big-endian reads, which fail on short
// input. LoadPsd is the one-call route into an Image.
struct PsdReader::File {
  std::FILE* f = nullptr;
  bool Read(void* to, size_t n) { return n == 0 || std::fread(to, 1, n, f) == n; }
  size_t ReadSome(void* to, size_t n) { return n == 0 ? 0 : std::fread(to, 1, n, f); }
  bool Seek(uint64_t pos) { return ::fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }
  uint64_t Tell() { return static_cast<uint64_t>(::ftello(f)); }
  bool U16(uint32_t& v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    v = ReadU16BE(b);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = ReadU32BE(b);
    return true;
  }
};

namespace {

// Exclusive limit: a side of 29999 is the largest accepted, for the picture and for a layer.
constexpr uint32_t kMaxSide = 30000;
// PackBits writes at most 128 bytes from 2 coded ones.
constexpr uint64_t kBestPackBitsRatio = 64;

int DefaultChannels(int mode) {
  switch (mode) {
    case 1: case 2: case 8: return 1;
    case 4: return 4;
    default: return 3;
  }
}

// Decodes one PackBits row from `in` into exactly `out` (short rows leave zeros).
void UnpackBitsRow(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
  size_t i = 0, o = 0;
  while (i < inLength && o < outLength) {
    // Below 128, n announces n + 1 literal bytes; above 128, the next byte is repeated 257 - n
    // times, so FE 41 gives three bytes of 41. Both runs are clamped to the room left in the row,
    // and literals also to the input left.
    const uint8_t n = in[i++];
    if (n >= 128) {
      if (n == 128 || i >= inLength) continue;  // 128 is a no-op
      const size_t run = std::min<size_t>(257 - n, outLength - o);
      std::memset(out + o, in[i++], run);
      o += run;
    } else {
      const size_t run = std::min<size_t>({size_t{n} + 1, inLength - i, outLength - o});
      std::memcpy(out + o, in + i, run);
      i += run;
      o += run;
    }
  }
}

// Applies the sRGB transfer curve to a linear value: a straight line up to 0.0031308, a power law
// above it, with the result capped at 1 before scaling.
uint8_t LabChannel(double v) {
  v = v > 0.0031308 ? 1.055 * std::pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
  return static_cast<uint8_t>(255 * std::fabs(std::min(v, 1.0)));
}

// Undoes the cube-root step of CIE Lab, with a straight line near black: f = 16/116, which
// lightness 0 produces, comes out as 0.
double LabInverse(double f) {
  const double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (f - 16.0 / 116) / 7.787;
}

}  // namespace

// Open calls this first, so one reader can take several files in turn. Since clear() keeps a
// vector's capacity, shrink_to_fit asks for the memory back.
void PsdReader::Close() {
  if (file_) {
    if (file_->f) std::fclose(file_->f);
    delete file_;
    file_ = nullptr;
  }
  data_.clear();
  data_.shrink_to_fit();
  rgb_.clear();
  rgb_.shrink_to_fit();
}

bool PsdReader::Allocate(uint64_t channels, uint64_t width, uint64_t height) {
  const uint64_t bytesPerSample = depth_ == 16 ? 2 : 1;
  // Callers keep channels at 24 or fewer and sides below 30000, so the product stays under 4.4e10:
  // too large for 32 bits, far from overflowing 64. A 1-bit picture also gets a byte per sample,
  // more than its packed rows fill.
  const uint64_t bytes = channels * width * height * bytesPerSample;
  // The RGB result is checked here along with the samples, since ConvertToRgb allocates it later
  // without a check of its own.
  if (bytes > imgkit::kMaxPixelBytes || imgkit::Rgb24Bytes(width, height) > imgkit::kMaxPixelBytes ||
      !imgkit::PlausibleSize(bytes, fileSize_, kBestPackBitsRatio))
    return false;
  // Zero filling matters: samples a short file does not supply are read as 0.
  data_.assign(bytes, 0);
  bytesRead_ = 0;
  return true;
}

int PsdReader::Open(const std::filesystem::path& path) {
  Close();
  done_ = false;
  cancel_ = false;
  layers_.clear();
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return result_ = kRecoverReadFailed;
  file_ = new File{f};
  struct stat st {};
  // A regular file is required because its size bounds the block lengths below and goes into the
  // check in Allocate.
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return result_ = kRecoverReadFailed;
  fileSize_ = static_cast<uint64_t>(st.st_size);

  uint8_t h[26];
  if (!file_->Read(h, sizeof h)) return result_ = kRecoverReadFailed;
  channels_ = ReadU16BE(h + 12);
  height_ = ReadU32BE(h + 14);
  width_ = ReadU32BE(h + 18);
  depth_ = ReadU16BE(h + 22);
  mode_ = ReadU16BE(h + 24);
  // A mode not listed is treated as 3, where the first three channels are red, green and blue.
  if (mode_ != 0 && mode_ != 1 && mode_ != 2 && mode_ != 3 && mode_ != 4 && mode_ != 7 && mode_ != 8 && mode_ != 9)
    mode_ = 3;
  // Must come after the mode is settled, because the replacement count depends on it.
  if (channels_ == 0 || channels_ > 24) channels_ = DefaultChannels(mode_);
  if (width_ >= kMaxSide || height_ >= kMaxSide || width_ == 0 || height_ == 0) return result_ = kRecoverReadFailed;
  if (depth_ != 1 && depth_ != 8 && depth_ != 16) depth_ = 8;
  if (!Allocate(channels_, width_, height_)) return result_ = kRecoverReadFailed;

  uint32_t length = 0;
  if (!file_->U32(length)) return result_ = kRecoverReadFailed;
  // Tested before the palette is sized, so a damaged length cannot ask for up to 4 GiB.
  if (length > fileSize_) return result_ = kRecoverFormatError;
  paletteLength_ = length;
  // At least 768 bytes, zero past the file's data: an index reads inside it whatever L is.
  palette_.assign(std::max<size_t>(768, length), 0);
  if (!file_->Read(palette_.data(), length)) return result_ = kRecoverReadFailed;

  if (!file_->U32(length)) return result_ = kRecoverReadFailed;
  if (length > fileSize_) return result_ = kRecoverFormatError;
  if (!file_->Seek(file_->Tell() + length)) return result_ = kRecoverReadFailed;

  if (!file_->U32(length)) return result_ = kRecoverReadFailed;
  if (length > fileSize_) return result_ = kRecoverFormatError;
  // Bad layer records are not fatal. The partial list is dropped, and the merged picture can still
  // be read because ReadLayerInfo leaves the file at the end of the section.
  if (length != 0 && !ReadLayerInfo(length)) layers_.clear();

  uint32_t compression = 0;
  if (!file_->U16(compression)) return result_ = kRecoverReadFailed;
  compression_ = static_cast<int>(compression);
  // The rows of all channels are stored one channel after another, so 3 channels of 100 rows make
  // 300 coded rows with a 600-byte count table. Missing data is not an error here; the samples
  // concerned stay 0.
  if (compression_ == 0) ReadRawData(data_.size());
  else if (compression_ == 1) ReadRleData(static_cast<uint32_t>(channels_) * height_, file_->Tell());
  else return result_ = kRecoverFormatError;
  if (cancel_) return result_ = kRecoverCancelled;

  const int converted = ConvertToRgb();
  if (converted != kRecoverOk) return result_ = converted;
  done_ = true;
  return result_ = kRecoverOk;
}

void PsdReader::ReadRawData(uint64_t bytes) {
  bytesRead_ = file_->ReadSome(data_.data(), std::min<uint64_t>(bytes, data_.size()));
}

void PsdReader::ReadRleData(uint32_t rows, uint64_t start) {
  if (!file_->Seek(start)) return;
  std::vector<uint8_t> table(uint64_t{rows} * 2);
  if (!file_->Read(table.data(), table.size())) return;
  // The largest row count sizes one buffer that serves every row.
  uint32_t largest = 0;
  for (uint32_t r = 0; r < rows; ++r) largest = std::max<uint32_t>(largest, ReadU16BE(&table[r * 2]));
  std::vector<uint8_t> coded(largest);
  // Packed 1-bit rows round up to whole bytes: a width of 10 takes (10 + 7) / 8 = 2.
  const uint64_t rowBytes = depth_ == 1 ? (uint64_t{width_} + 7) / 8 : uint64_t{width_} * (depth_ == 16 ? 2 : 1);
  for (uint32_t r = 0; r < rows; ++r) {
    if (cancel_) return;
    const uint32_t count = ReadU16BE(&table[r * 2]);
    // A short read ends the decoding but keeps the rows already done.
    if (!file_->Read(coded.data(), count)) break;
    // Each row's place comes from its number, not from what earlier rows produced, so a row that
    // decodes short does not shift the next ones.
    const uint64_t at = uint64_t{r} * rowBytes;
    if (at + rowBytes > data_.size()) break;
    UnpackBitsRow(coded.data(), count, data_.data() + at, rowBytes);
    bytesRead_ = at + rowBytes;
  }
}

uint8_t PsdReader::GetSample(uint32_t x, uint32_t y, int c) const {
  if (data_.empty() || c < 0 || c >= channels_) return 0;
  // Channels lie one after another as full planes. In a 4 x 2 picture, x = 1, y = 1, c = 1 is
  // sample 1 + 8 + 4 = 13. With 16-bit samples that is byte 26, the high byte of a big-endian
  // value, which serves as the 8-bit result.
  const uint64_t index = x + uint64_t{width_} * height_ * c + uint64_t{y} * width_;
  const uint64_t at = index * (depth_ == 16 ? 2 : 1);
  return at < data_.size() ? data_[at] : 0;
}

int PsdReader::ConvertToRgb() {
  if (mode_ == 2 && paletteLength_ == 0) return kRecoverFormatError;
  std::vector<uint8_t> rgb(uint64_t{width_} * height_ * 3);
  const uint64_t bitmapRow = (uint64_t{width_} + 7) / 8;
  const uint32_t L = paletteLength_;
  for (uint32_t y = 0; y < height_; ++y) {
    if (cancel_) return kRecoverCancelled;
    uint8_t* out = rgb.data() + uint64_t{y} * width_ * 3;
    for (uint32_t x = 0; x < width_; ++x, out += 3) {
      uint8_t r = 0, g = 0, b = 0;
      switch (mode_) {
        case 0: {
          // Bits run from the most significant down and a set bit is black: x = 10 lies in byte 1
          // of its row, at shift 7 - 2 = 5.
          const uint64_t at = uint64_t{y} * bitmapRow + x / 8;
          const bool set = at < data_.size() && (data_[at] >> (7 - x % 8) & 1);
          r = g = b = set ? 0 : 255;
          break;
        }
        case 1: case 8:
          r = g = b = GetSample(x, y, 0);
          break;
        case 2: {
          const uint8_t i = GetSample(x, y, 0);
          // The palette holds all reds, then all greens, then all blues, each L / 3 long. With L =
          // 768, index 5 reads bytes 5, 261 and 517.
          r = palette_[i];
          g = palette_[i + L / 3];
          b = palette_[i + 2 * L / 3];
          break;
        }
        case 4: {
          // The stored values count upwards from full ink, so 255 in a colour and in k is white. A
          // colour of 200 with k = 128 gives 200 * 128 / 255 = 100.
          const unsigned k = GetSample(x, y, 3);
          r = static_cast<uint8_t>(GetSample(x, y, 0) * k / 255);
          g = static_cast<uint8_t>(GetSample(x, y, 1) * k / 255);
          b = static_cast<uint8_t>(GetSample(x, y, 2) * k / 255);
          break;
        }
        case 9: {
          // Integer division makes lightness a whole number from 0 to 100: a sample of 128 gives
          // 50. The other two channels are centred on 128, where they add no colour.
          const double lightness = GetSample(x, y, 0) * 100 / 255;
          const double fy = (lightness + 16) / 116;
          const double fx = (GetSample(x, y, 1) - 128) / 500.0 + fy;
          const double fz = fy - (GetSample(x, y, 2) - 128) / 200.0;
          // Scales by the D65 white point; the matrix below then gives linear sRGB, which
          // LabChannel encodes.
          const double X = LabInverse(fx) * 95.047 / 100, Y = LabInverse(fy) * 100 / 100,
                       Z = LabInverse(fz) * 108.883 / 100;
          r = LabChannel(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
          g = LabChannel(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
          b = LabChannel(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
          break;
        }
        default:
          r = GetSample(x, y, 0);
          g = GetSample(x, y, 1);
          b = GetSample(x, y, 2);
          break;
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
    }
  }
  // Swapped in only when complete, so a cancelled conversion leaves the previous rgb_ in place.
  rgb_.swap(rgb);
  return kRecoverOk;
}

bool PsdReader::ReadLayerInfo(uint32_t sectionLength) {
  const uint64_t start = file_->Tell();
  // Every way out goes through this, which moves to the end of the section, where Open expects the
  // compression code, however far the parsing got.
  auto finish = [&](bool ok) {
    file_->Seek(start + sectionLength);
    return ok;
  };
  uint32_t length = 0;
  if (!file_->U32(length)) return finish(false);
  if (length == 0) {
    uint32_t word = 0;
    if (!file_->U32(word)) return finish(false);
    // Two zero words mean there are no layer records; the section is then accepted if an "8BIM"
    // tag follows, with layers_ left empty.
    if (word == 0) {
      char block[8];
      return finish(file_->Read(block, 8) && std::memcmp(block, "8BIM", 4) == 0);
    }
  }
  uint32_t rawCount = 0;
  if (!file_->U16(rawCount)) return finish(false);
  // A negative count says the first alpha channel holds the merged transparency.
  const int count = std::abs(static_cast<int16_t>(rawCount));
  for (int i = 0; i < count; ++i) {
    uint8_t rect[18];
    if (!file_->Read(rect, sizeof rect)) return finish(false);
    PsdLayer layer;
    layer.top = static_cast<int32_t>(ReadU32BE(rect));
    layer.left = static_cast<int32_t>(ReadU32BE(rect + 4));
    layer.bottom = static_cast<int32_t>(ReadU32BE(rect + 8));
    layer.right = static_cast<int32_t>(ReadU32BE(rect + 12));
    const int channels = ReadU16BE(rect + 16);
    // The same limit as for the header count, which keeps the size computed in Allocate within
    // range for layers too.
    if (channels > 24) return finish(false);
    for (int c = 0; c < channels; ++c) {
      uint8_t e[6];
      if (!file_->Read(e, 6)) return finish(false);
      // The id is signed, and SelectLayer leaves out channels with a negative one. The length
      // includes the two-byte compression code that precedes the channel's data.
      layer.channels.push_back({static_cast<int16_t>(ReadU16BE(e)), ReadU32BE(e + 2)});
    }
    uint8_t tail[16];
    if (!file_->Read(tail, sizeof tail)) return finish(false);
    std::memcpy(layer.blendSignature, tail, 4);
    std::memcpy(layer.blendKey, tail + 4, 4);
    layer.opacity = tail[8];
    layer.clipping = tail[9];
    layer.flags = tail[10];
    layer.extraLength = ReadU32BE(tail + 12);
    if (layer.extraLength > sectionLength || !file_->Seek(file_->Tell() + layer.extraLength)) return finish(false);
    layers_.push_back(std::move(layer));
  }
  // Channel data follows the last record directly, in record order; SelectLayer counts its offsets
  // from here.
  layerDataStart_ = file_->Tell();
  return finish(true);
}

bool PsdReader::SelectLayer(int index) {
  if (!file_ || index < 0 || index >= LayerCount()) return false;
  // Offsets are not stored, so the channel lengths of all earlier layers are added up: after one
  // layer with channels of 100 and 150 bytes, layer 1 starts 250 bytes in.
  uint64_t pos = layerDataStart_;
  for (int i = 0; i < index; ++i)
    for (const auto& c : layers_[i].channels) pos += c.length;
  const PsdLayer& layer = layers_[index];
  // Widened first, because the difference of two 32-bit sides taken from the file may not fit in
  // 32 bits.
  const int64_t w = int64_t{layer.right} - layer.left, h = int64_t{layer.bottom} - layer.top;
  if (w <= 0 || h <= 0 || w >= kMaxSide || h >= kMaxSide) return false;
  int colour = 0;
  for (const auto& c : layer.channels) colour += c.id >= 0 ? 1 : 0;
  if (colour == 0) return false;
  const uint32_t oldW = width_, oldH = height_;
  const int oldChannels = channels_;
  width_ = static_cast<uint32_t>(w);
  height_ = static_cast<uint32_t>(h);
  channels_ = colour;
  done_ = false;
  // Puts back the size that matches rgb_, which still holds the earlier picture; done_ stays
  // false.
  auto fail = [&] {
    width_ = oldW;
    height_ = oldH;
    channels_ = oldChannels;
    return false;
  };
  if (!Allocate(colour, width_, height_)) return fail();
  const uint64_t plane = uint64_t{width_} * height_ * (depth_ == 16 ? 2 : 1);
  // ReadRleData writes from the start of data_, so data_ serves as scratch for one channel at a
  // time and the finished planes gather here.
  std::vector<uint8_t> merged(data_.size());
  for (const auto& c : layer.channels) {
    const uint64_t here = pos;
    // Advanced before the skip below, so that an ignored channel still moves the position to the
    // next one.
    pos += c.length;
    // Ids at or above the channel count have no plane in merged; copying one would run past its
    // end.
    if (c.id < 0 || c.id >= colour) continue;
    uint32_t code = 0;
    if (!file_->Seek(here) || !file_->U16(code)) return fail();
    // Clears the previous channel's samples, which would otherwise show through where this one is
    // short.
    std::fill(data_.begin(), data_.end(), 0);
    if (code == 0) {
      file_->ReadSome(data_.data(), plane);
    } else if (code == 1) {
      // Each layer channel has its own table of height_ row counts, right after its two-byte code.
      ReadRleData(height_, here + 2);
    } else {
      return fail();
    }
    std::memcpy(merged.data() + c.id * plane, data_.data(), plane);
  }
  data_.swap(merged);
  if (ConvertToRgb() != kRecoverOk) return fail();
  done_ = true;
  return true;
}

bool LoadPsd(const std::filesystem::path& path, imgkit::Image& image) {
  PsdReader reader(path);
  // Emptied before the check, so a failed load does not leave the old picture behind.
  image.Destroy();
  if (!reader.Done()) return false;
  const int w = reader.Width(), h = reader.Height();
  std::vector<uint8_t> bgr(reader.Rgb());
  // The image is built from blue, green, red triples, so the outer two bytes of each pixel change
  // places in a copy. Rows are w * 3 bytes with no padding.
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  if (!image.CreateFromArray(bgr.data(), w, h, 24, w * 3, true)) return false;
  image.SetType(imgkit::kFormatPsd);
  image.sourcePath = path;
  return image.IsValid();
}

}  // namespace imaging
