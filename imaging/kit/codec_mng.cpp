// MNG and JNG: the first frame through libmng; writing wraps one PNG in an MNG stream.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <zlib.h>

#include <libmng.h>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Decodes by letting libmng play the stream into a memory canvas through callbacks, and encodes by
// wrapping the PNG encoder's output in MNG chunks. This struct is the user data of the handle:
// ReadData feeds bytes from it, ProcessHeader sizes the canvas and CanvasLine hands out its rows.
// When mng_readdisplay comes back, DecodeMng copies the canvas into the picture, flipping the
// rows. Memory for libmng goes through Alloc and Free, which record it in the current thread's
// arena.
struct MngState {
  std::span<const uint8_t> data;
  size_t pos = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> canvas;  // BGRA, rows top first
  bool tooLarge = false;
  bool overPixelLimit = false;
};

MngState* State(mng_handle h) { return static_cast<MngState*>(mng_get_userdata(h)); }

// libmng drops some row buffers when a stream ends inside an image. Every block it takes
// during one decode is tracked, and what it leaves behind is freed after its clean-up.
struct MngArena {
  std::unordered_set<void*> live;
  // The arena that was current before this one, put back by the destructor so that decodes can
  // nest on a thread.
  MngArena* outer;
  MngArena();
  ~MngArena();
};
// The allocation callbacks receive no handle or user data, so the current arena is found through
// the thread.
thread_local MngArena* tArena = nullptr;
MngArena::MngArena() : outer(tArena) { tArena = this; }
MngArena::~MngArena() {
  for (void* p : live) std::free(p);
  tArena = outer;
}

// libmng expects zeroed memory, hence calloc.
mng_ptr MNG_DECL Alloc(mng_size_t n) {
  void* p = std::calloc(1, n);
  if (p && tArena) tArena->live.insert(p);
  return p;
}
void MNG_DECL Free(mng_ptr p, mng_size_t) {
  // Forgotten before it is freed, or the arena's destructor would free it a second time.
  if (p && tArena) tArena->live.erase(p);
  std::free(p);
}
mng_bool MNG_DECL Open(mng_handle) { return MNG_TRUE; }
mng_bool MNG_DECL Close(mng_handle) { return MNG_TRUE; }

mng_bool MNG_DECL ReadData(mng_handle h, mng_ptr buf, mng_uint32 len, mng_uint32p read) {
  MngState* s = State(h);
  // Clamping keeps pos within the data, so the subtraction cannot wrap. At the end fewer bytes, or
  // none, are reported through the count while the call still succeeds.
  const size_t n = std::min<size_t>(len, s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  *read = static_cast<mng_uint32>(n);
  return MNG_TRUE;
}

mng_bool MNG_DECL ProcessHeader(mng_handle h, mng_uint32 width, mng_uint32 height) {
  MngState* s = State(h);
  // Deflate packs at most about 1032 bytes into one.
  if (width == 0 || height == 0 || width > 0x7FFFFFF || height > 0x7FFFFFF ||
      Rgb24Bytes(width, height) > kMaxPixelBytes ||
      !PlausibleSize(static_cast<uint64_t>(width) * height, s->data.size(), 1032)) {
    // Also set for a zero side or an implausible size; overPixelLimit singles out the pixel limit.
    // Returning MNG_FALSE stops the decode before a canvas is allocated.
    s->tooLarge = true;
    s->overPixelLimit = Rgb24Bytes(width, height) > kMaxPixelBytes;
    return MNG_FALSE;
  }
  s->width = static_cast<int>(width);
  s->height = static_cast<int>(height);
  // Starts as transparent black, which is what pixels the stream never paints keep. The style set
  // next must stay at four bytes per pixel, as CanvasLine computes its offsets that way.
  s->canvas.assign(static_cast<size_t>(width) * height * 4, 0);
  mng_set_canvasstyle(h, MNG_CANVAS_BGRA8);
  return MNG_TRUE;
}

mng_ptr MNG_DECL CanvasLine(mng_handle h, mng_uint32 line) {
  MngState* s = State(h);
  if (line >= static_cast<mng_uint32>(s->height)) return nullptr;
  return s->canvas.data() + static_cast<size_t>(line) * s->width * 4;
}

mng_bool MNG_DECL Refresh(mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) { return MNG_TRUE; }
// The clock stands still and SetTimer starts nothing, so an animation stops at its first wait.
mng_uint32 MNG_DECL Ticks(mng_handle) { return 0; }
mng_bool MNG_DECL SetTimer(mng_handle, mng_uint32) { return MNG_TRUE; }

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  PutU32be(out, static_cast<uint32_t>(body.size()));
  // The checksum covers type and body but not the length, so it starts here. An empty body gives a
  // 12-byte chunk.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutU32be(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool DecodeMng(std::span<const uint8_t> data, Image& image) {
  static const uint8_t kMng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kJng[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() < 8 || (std::memcmp(data.data(), kMng, 8) != 0 && std::memcmp(data.data(), kJng, 8) != 0)) {
    image.SetError("MNG: not an MNG or JNG file");
    return false;
  }
  MngState state;
  state.data = data;
  // Destroyed when the function returns, after mng_cleanup, so it frees only what libmng left
  // behind.
  const MngArena arena;
  mng_handle h = mng_initialize(&state, Alloc, Free, MNG_NULL);
  if (!h) return false;
  mng_setcb_openstream(h, Open);
  mng_setcb_closestream(h, Close);
  mng_setcb_readdata(h, ReadData);
  mng_setcb_processheader(h, ProcessHeader);
  mng_setcb_getcanvasline(h, CanvasLine);
  mng_setcb_refresh(h, Refresh);
  mng_setcb_gettickcount(h, Ticks);
  mng_setcb_settimer(h, SetTimer);
  // Displays until the first frame is complete (an animation then waits for its timer).
  const mng_retcode rc = mng_readdisplay(h);
  mng_cleanup(&h);
  // Waiting for the timer counts as success, since the first frame is then drawn. An empty canvas
  // means that no header was accepted.
  if ((rc != MNG_NOERROR && rc != MNG_NEEDTIMERWAIT) || state.canvas.empty()) {
    if (state.overPixelLimit) image.MarkOverPixelLimit();
    image.SetError(state.tooLarge ? "MNG: picture too large" : "MNG: decoding failed");
    return false;
  }
  if (!image.Create(state.width, state.height, 24, kFormatMng)) return false;
  if (!image.AlphaCreate()) return false;
  bool anyAlpha = false;
  for (int yTop = 0; yTop < state.height; ++yTop) {
    const uint8_t* src = state.canvas.data() + static_cast<size_t>(yTop) * state.width * 4;
    const int y = state.height - 1 - yTop;
    for (int x = 0; x < state.width; ++x) {
      const uint8_t* p = src + x * 4;
      image.SetPixelColor(x, y, Color{p[2], p[1], p[0], p[3]}, true);
      anyAlpha |= p[3] != 255;
    }
  }
  // A plane that is opaque throughout carries nothing and is dropped.
  if (!anyAlpha) image.AlphaDelete();
  return true;
}

bool EncodeMng(const Image& image, std::vector<uint8_t>& out) {
  std::vector<uint8_t> png;
  // Anything shorter than the 8-byte PNG signature, which is cut off below, cannot be used.
  if (!EncodePng(image, png) || png.size() < 8) return false;
  static const uint8_t kMng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.insert(out.end(), kMng, kMng + 8);
  // The body is seven 32-bit big-endian fields, 28 bytes in all.
  std::vector<uint8_t> mhdr;
  PutU32be(mhdr, static_cast<uint32_t>(image.Width()));
  PutU32be(mhdr, static_cast<uint32_t>(image.Height()));
  PutU32be(mhdr, 1);  // ticks per second
  PutU32be(mhdr, 1);  // layers
  PutU32be(mhdr, 1);  // frames
  PutU32be(mhdr, 1);  // play time
  PutU32be(mhdr, 1);  // simplicity: a valid MNG-VLC stream
  PutChunk(out, "MHDR", mhdr);
  // The PNG's chunks follow as they are; its IEND ends the embedded image.
  out.insert(out.end(), png.begin() + 8, png.end());
  PutChunk(out, "MEND", {});
  return true;
}

}  // namespace imgkit
