// Bounds-checked reads and writes of TIFF numbers in a block's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace imaging {

inline uint16_t ReadU16BE(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t ReadU32BE(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// A big-endian unsigned number of 0 to 8 bytes.
inline uint64_t ReadUIntBE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// One TIFF structure's byte order; every access is checked against its length, and an
// access outside it reads 0 and writes nothing.
class TiffBytes {
 public:
  TiffBytes(uint8_t* data, size_t size, bool littleEndian) : data_(data), size_(size), little_(littleEndian) {}
  size_t Size() const { return size_; }
  bool LittleEndian() const { return little_; }
  bool Fits(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
  uint16_t U16(uint64_t at) const {
    if (!Fits(at, 2)) return 0;
    const uint8_t* p = data_ + at;
    return little_ ? static_cast<uint16_t>(p[0] | p[1] << 8) : ReadU16BE(p);
  }
  uint32_t U32(uint64_t at) const {
    if (!Fits(at, 4)) return 0;
    const uint8_t* p = data_ + at;
    return little_ ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
                   : ReadU32BE(p);
  }
  void PutU16(uint64_t at, uint16_t v) {
    if (!Fits(at, 2)) return;
    uint8_t* p = data_ + at;
    p[little_ ? 0 : 1] = static_cast<uint8_t>(v);
    p[little_ ? 1 : 0] = static_cast<uint8_t>(v >> 8);
  }
  void PutU32(uint64_t at, uint32_t v) {
    if (!Fits(at, 4)) return;
    uint8_t* p = data_ + at;
    for (int i = 0; i < 4; ++i) p[little_ ? i : 3 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
  const uint8_t* At(uint64_t at) const { return data_ + at; }

 private:
  uint8_t* data_;
  size_t size_;
  bool little_;
};

}  // namespace imaging
