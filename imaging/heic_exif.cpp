// HEIF box walk for the EXIF item. Every read is bounded by the box that holds it.
#include "imaging/heic_exif.h"

#include <cstring>
#include <string_view>

#include "imaging/bridge_log.h"
#include "imaging/tiff_bytes.h"
#include "platform/file_read.h"

namespace imaging {
namespace {

struct Box {
  uint64_t start = 0;    // of the header
  uint64_t content = 0;  // of the contents
  uint64_t end = 0;
  char type[5] = {};
};

// Reads the box header at `pos` inside [pos, limit); false when it does not fit.
bool ReadBox(std::span<const uint8_t> d, uint64_t pos, uint64_t limit, Box& box) {
  if (limit > d.size() || pos + 8 > limit) return false;
  uint64_t size = ReadU32BE(&d[pos]);
  uint64_t header = 8;
  if (size == 1) {
    if (pos + 16 > limit) return false;
    size = ReadUIntBE(&d[pos + 8], 8);
    header = 16;
  } else if (size == 0) {
    size = limit - pos;
  }
  if (size < header || size > limit - pos) return false;
  box.start = pos;
  box.content = pos + header;
  box.end = pos + size;
  std::memcpy(box.type, &d[pos + 4], 4);
  return true;
}

bool Is(const Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

// A bounded big-endian reader over one box's contents.
struct Span {
  std::span<const uint8_t> d;
  bool Fits(uint64_t at, uint64_t n) const { return at <= d.size() && n <= d.size() - at; }
  uint64_t Num(uint64_t at, int bytes, bool& ok) const {
    if (!Fits(at, static_cast<uint64_t>(bytes))) {
      ok = false;
      return 0;
    }
    return ReadUIntBE(d.data() + at, bytes);
  }
};

bool FindExifItem(Span iinf, uint32_t& item) {
  bool ok = true;
  const int version = static_cast<int>(iinf.Num(0, 1, ok));
  const uint64_t count = version == 0 ? iinf.Num(4, 2, ok) : iinf.Num(4, 4, ok);
  uint64_t pos = version == 0 ? 6 : 8;
  for (uint64_t i = 0; ok && i < count && pos + 8 <= iinf.d.size(); ++i) {
    const uint64_t size = iinf.Num(pos, 4, ok);
    if (!ok || size < 8 || size > iinf.d.size() - pos) return false;
    const Span e{iinf.d.subspan(pos, size)};
    if (std::memcmp(e.d.data() + 4, "infe", 4) == 0) {
      const int v = static_cast<int>(e.Num(8, 1, ok));
      uint64_t id = 0;
      uint64_t typeAt = 0;
      if (v == 2) {
        id = e.Num(12, 2, ok);
        typeAt = 16;
      } else if (v == 3) {
        id = e.Num(12, 4, ok);
        typeAt = 18;
      }
      if (ok && typeAt != 0 && e.Fits(typeAt, 4) && std::memcmp(e.d.data() + typeAt, "Exif", 4) == 0) {
        item = static_cast<uint32_t>(id);
        return true;
      }
    }
    pos += size;
  }
  return false;
}

bool FindExtent(Span iloc, uint32_t item, uint64_t& offset, uint64_t& length) {
  bool ok = true;
  const int version = static_cast<int>(iloc.Num(0, 1, ok));
  const int b4 = static_cast<int>(iloc.Num(4, 1, ok));
  const int b5 = static_cast<int>(iloc.Num(5, 1, ok));
  const int offsetSize = b4 >> 4, lengthSize = b4 & 15, baseSize = b5 >> 4;
  const int indexSize = (version == 1 || version == 2) ? (b5 & 15) : 0;
  const uint64_t count = version < 2 ? iloc.Num(6, 2, ok) : iloc.Num(6, 4, ok);
  uint64_t pos = version < 2 ? 8 : 10;
  for (uint64_t i = 0; ok && i < count; ++i) {
    const int idSize = version < 2 ? 2 : 4;
    const uint64_t id = iloc.Num(pos, idSize, ok);
    pos += idSize;
    int method = 0;
    if (version == 1 || version == 2) {
      method = static_cast<int>(iloc.Num(pos, 2, ok) & 15);
      pos += 2;
    }
    pos += 2;  // data-reference index
    const uint64_t base = iloc.Num(pos, baseSize, ok);
    pos += baseSize;
    const uint64_t extents = iloc.Num(pos, 2, ok);
    pos += 2;
    for (uint64_t e = 0; ok && e < extents; ++e) {
      pos += indexSize;
      const uint64_t off = iloc.Num(pos, offsetSize, ok);
      pos += offsetSize;
      const uint64_t len = iloc.Num(pos, lengthSize, ok);
      pos += lengthSize;
      if (ok && id == item && e == 0 && method == 0) {
        offset = base + off;
        length = len;
        return offset >= base;  // no wrap-around
      }
    }
    if (!ok || id == item) return false;
  }
  return false;
}

}  // namespace

bool ReadHeicExifFromBytes(std::span<const uint8_t> d, std::vector<uint8_t>& block, const char* name) {
  if (d.size() < 16) return false;
  Box meta;
  uint64_t pos = 0;
  for (;;) {
    Box b;
    if (!ReadBox(d, pos, d.size(), b)) return false;
    if (Is(b, "meta")) {
      meta = b;
      break;
    }
    pos = b.end;
    if (pos >= d.size()) return false;
  }
  const uint64_t children = meta.content + 4;
  if (children > meta.end) return false;
  const uint64_t metaLength = meta.end - children;
  if (metaLength <= 8 || metaLength > 33'554'432) return false;
  Span iinf, iloc;
  for (uint64_t p = children; p + 8 <= meta.end;) {
    Box b;
    if (!ReadBox(d, p, meta.end, b)) break;
    if (Is(b, "iinf")) iinf.d = d.subspan(b.content, b.end - b.content);
    if (Is(b, "iloc")) iloc.d = d.subspan(b.content, b.end - b.content);
    p = b.end;
  }
  uint32_t item = 0;
  uint64_t offset = 0, length = 0;
  if (iinf.d.empty() || iloc.d.empty() || !FindExifItem(iinf, item) || !FindExtent(iloc, item, offset, length))
    return false;
  if (length < 12 || length > 67'108'864 || offset > d.size() || length > d.size() - offset) return false;
  const uint8_t* extent = d.data() + offset;
  const uint64_t tiffAt = uint64_t{ReadU32BE(extent)} + 4;
  if (tiffAt + 8 > length) return false;
  static const uint8_t kII[4] = {0x49, 0x49, 0x2A, 0x00}, kMM[4] = {0x4D, 0x4D, 0x00, 0x2A};
  if (std::memcmp(extent + tiffAt, kII, 4) != 0 && std::memcmp(extent + tiffAt, kMM, 4) != 0) return false;
  block.assign({'E', 'x', 'i', 'f', 0, 0});
  block.insert(block.end(), extent + tiffAt, extent + length);
  WriteRawLog("heic exif '%s': item=%u extent=%llu+%llu app1=%zu", name, item,
              static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length), block.size());
  return true;
}

bool ReadHeicExif(const std::filesystem::path& path, std::vector<uint8_t>& block) {
  std::vector<uint8_t> bytes;
  // A HEIF picture within the kit's pixel budget is far below this ceiling.
  if (platform::ReadWholeFile(path, uint64_t{1} << 30, bytes) != platform::FileReadStatus::kOk) return false;
  return ReadHeicExifFromBytes(bytes, block, path.c_str());
}

}  // namespace imaging
