// Photoshop files: the merged picture (or one layer) as 8-bit RGB, from every colour mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/kit/image.h"

namespace imaging {

enum RecoverResult : int {
  kRecoverOk = 0,
  kRecoverCancelled = -2,
  kRecoverConversionFailed = -3,
  kRecoverReadFailed = -4,
  kRecoverFormatError = -5,
};

struct PsdLayerChannel {
  int16_t id = 0;  // negative: a mask
  uint32_t length = 0;
};

struct PsdLayer {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<PsdLayerChannel> channels;
  char blendSignature[4] = {}, blendKey[4] = {};
  uint8_t opacity = 255, clipping = 0, flags = 0;
  uint32_t extraLength = 0;
};

class PsdReader {
 public:
  PsdReader() = default;
  // Runs Open; OpenResult() tells how it went (no exception leaves the reader).
  explicit PsdReader(const std::filesystem::path& path) { result_ = Open(path); }
  ~PsdReader() { Close(); }
  PsdReader(const PsdReader&) = delete;
  PsdReader& operator=(const PsdReader&) = delete;

  // 0 when the merged picture was read and converted, else a RecoverResult.
  int Open(const std::filesystem::path& path);
  int OpenResult() const { return result_; }
  bool Done() const { return done_; }

  int Width() const { return static_cast<int>(width_); }
  int Height() const { return static_cast<int>(height_); }
  int Channels() const { return channels_; }
  int Depth() const { return depth_; }
  int ColorMode() const { return mode_; }
  // R, G, B per pixel, rows top first; empty until converted.
  const std::vector<uint8_t>& Rgb() const { return rgb_; }
  int LayerCount() const { return static_cast<int>(layers_.size()); }
  const std::vector<PsdLayer>& Layers() const { return layers_; }

  // One 8-bit sample of the raw data (the high byte of a 16-bit one); 0 outside it.
  uint8_t GetSample(uint32_t x, uint32_t y, int channel) const;
  // Reads layer `index` as the current picture; false at or above the layer count.
  bool SelectLayer(int index);
  void Close();
  // Set from another thread to stop a read; the read then answers kRecoverCancelled.
  void Cancel() { cancel_ = true; }

 private:
  struct File;
  bool ReadSection(uint32_t& length);
  bool ReadLayerInfo(uint32_t sectionLength);
  void ReadRawData(uint64_t bytes);
  void ReadRleData(uint32_t rows, uint64_t start);
  int ConvertToRgb();
  bool Allocate(uint64_t channels, uint64_t width, uint64_t height);

  File* file_ = nullptr;
  uint64_t fileSize_ = 0;
  uint32_t width_ = 0, height_ = 0;
  int channels_ = 0, depth_ = 8, mode_ = 3;
  std::vector<uint8_t> palette_;
  uint32_t paletteLength_ = 0;
  std::vector<PsdLayer> layers_;
  uint64_t layerDataStart_ = 0;
  int compression_ = 0;
  std::vector<uint8_t> data_;
  uint64_t bytesRead_ = 0;
  std::vector<uint8_t> rgb_;
  bool done_ = false;
  int result_ = kRecoverReadFailed;
  std::atomic<bool> cancel_{false};
};

// Fills `image` with the merged picture of a PSD file as 24-bit; the image is left empty
// when the file cannot be read.
bool LoadPsd(const std::filesystem::path& path, imgkit::Image& image);

}  // namespace imaging
