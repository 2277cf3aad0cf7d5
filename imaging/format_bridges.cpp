// Format bridges. Converters see only file names inside the bridge folder, never a
// user's path (which could begin with "-"), and every name is claimed with mkstemps.
#include "imaging/format_bridges.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include <libraw/libraw.h>

#include "imaging/bridge_log.h"
#include "imaging/exif_carry_over.h"
#include "imaging/heic_exif.h"
#include "imaging/image_type.h"
#include "imaging/kit/codecs.h"
#include "imaging/psd_reader.h"
#include "platform/file_read.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

// 250 MiB, handed to LibRaw's open_file as its limit for buffered reading.
constexpr int64_t kLibRawBufferedLimit = 262'144'000;

// An empty path, meaning no name was claimed, is ignored, so cleanup code can call this without
// testing. A failed unlink is ignored too.
void Remove(const fs::path& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// A private copy of `source` under a claimed name; empty when it cannot be made.
fs::path CopyToTemp(const fs::path& folder, const fs::path& source, const char* prefix, const char* extension) {
  const fs::path copy = ReserveTempName(folder, prefix, extension);
  if (copy.empty()) return {};
  std::error_code ec;
  // Claiming the name has already created the file, so without overwrite_existing the copy would
  // fail.
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    Remove(copy);
    return {};
  }
  return copy;
}

// Loads a converter's output (when it wrote one) and deletes it.
bool LoadOutput(const fs::path& out, imgkit::Image& image, ImageType format) {
  // Without output the caller's image stays as it was. Once there is output, the old picture is
  // gone even if loading fails, and the file is deleted either way.
  if (!HasOutput(out)) return false;
  image.Destroy();
  const bool ok = image.Load(out, format) && image.IsValid();
  Remove(out);
  return ok;
}

// heif-convert names the pictures of a multi-picture file "<stem>-1<ext>", "<stem>-2<ext>"...
// (and auxiliary pictures "<stem>-<something>"). The first is the one shown; all go.
fs::path TakeNumberedOutputs(const fs::path& out) {
  // For "heicXoutAb.jpg" this keeps "heicXoutAb-1.jpg" and deletes "heicXoutAb-2.jpg". The dash
  // belongs to the prefix, so the claimed file itself does not match and stays for the caller.
  const std::string stem = out.stem().string() + "-";
  const std::string first = stem + "1" + out.extension().string();
  fs::path kept;
  std::error_code ec;
  for (auto it = fs::directory_iterator(out.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, stem.size(), stem) != 0) continue;
    if (name == first && kept.empty()) {
      kept = it->path();
      continue;
    }
    Remove(it->path());
  }
  return kept;
}

// One heif-convert or thumbnailer attempt into a claimed name with `extension`.
bool HeifAttempt(const BridgeTools& tools, const fs::path& folder, const fs::path& copy, bool thumbnail,
                 const char* extension, imgkit::Image& image, std::vector<uint8_t>* exif, bool& ran) {
  const fs::path out = ReserveTempName(folder, "heicXout", extension);
  if (out.empty()) return false;
  std::vector<std::string> args;
  // The extension decides everything about the format: the quality arguments, whether EXIF can be
  // taken from the result, and the decoder.
  const bool jpeg = std::string_view(extension) == ".jpg";
  if (jpeg) args = {"-q", "100"};
  args.push_back(copy.filename().string());
  args.push_back(out.filename().string());
  ran = RunCommand(tools, thumbnail ? "heif-thumbnailer" : "heif-convert", args);
  fs::path written = out;
  const fs::path numbered = TakeNumberedOutputs(out);
  // The numbered file is used only when nothing was written under the claimed name.
  // TakeNumberedOutputs has to run before this in either case, as it also clears the extra
  // pictures away.
  if (!HasOutput(out) && !numbered.empty()) written = numbered;
  bool ok = false;
  if (ran && HasOutput(written)) {
    // Only a fallback: EXIF already read from the HEIF file itself is kept. A failure here leaves
    // `exif` empty and does not fail the attempt.
    if (jpeg && exif && exif->empty()) {
      std::vector<uint8_t> bytes;
      if (platform::ReadWholeFile(written, 64 * 1024 * 1024 - 1, bytes) == platform::FileReadStatus::kOk &&
          bytes.size() >= 5)
        FindExifInJpeg(bytes, *exif);
    }
    image.Destroy();
    ok = image.Load(written, jpeg ? imgkit::kFormatJpeg : imgkit::kFormatPng) && image.IsValid();
  }
  WriteRawLog("heif2image: %s attempt exists=%d out='%s'", jpeg ? "jpg" : "png", HasOutput(written) ? 1 : 0,
              written.c_str());
  // Both names go whichever was loaded, so this must stay behind the last use of `written`.
  Remove(out);
  Remove(numbered);
  return ok;
}

// Drops the input copy; a converter that ran and wrote something hands its output on as `png`,
// anything else is removed. False only when no output name could be reserved.
bool TakeBridgeOutput(const fs::path& copy, const fs::path& out, bool ran, fs::path& png) {
  // A true answer with an empty `png` means that the converter failed, so callers have to look at
  // `png` as well. A file named there belongs to the caller, who deletes it.
  Remove(copy);
  if (!ran || !HasOutput(out)) {
    Remove(out);
    return !out.empty();
  }
  png = out;
  return true;
}

}  // namespace

bool ConvertAvifToPng(const fs::path& path, fs::path& png, bool /*thumbnail*/, const BridgeTools& tools) {
  png.clear();
  const fs::path folder = BridgeTempFolder(tools);
  const fs::path copy = CopyToTemp(folder, path, "avi", ".avif");
  if (copy.empty()) return false;
  const fs::path out = ReserveTempName(folder, "avo", ".tmp.png");
  bool ran = false;
  // With no output name the tool is not run, but TakeBridgeOutput is still called because it
  // deletes the input copy. The depth argument asks for 8 bits per channel, also from deeper
  // sources.
  if (!out.empty())
    ran = RunCommand(tools, "avifdec", {"--depth", "8", copy.filename().string(), out.filename().string()});
  return TakeBridgeOutput(copy, out, ran, png);
}

bool LoadAvifViaTool(const fs::path& path, imgkit::Image& image, bool thumbnail, const BridgeTools& tools) {
  fs::path png;
  ConvertAvifToPng(path, png, thumbnail, tools);
  return LoadOutput(png, image, imgkit::kFormatPng);
}

bool heif2image(const fs::path& path, imgkit::Image& image, bool thumbnail, std::vector<uint8_t>* exif,
                const BridgeTools& tools) {
  const fs::path folder = BridgeTempFolder(tools);
  const char* exe = thumbnail ? "heif-thumbnailer" : "heif-convert";
  const fs::path found = tools.find ? tools.find(exe) : fs::path();
  WriteRawLog("heif2image '%s' thumb=%d: exe='%s' exeExists=%d tmpDir='%s'", path.c_str(), thumbnail ? 1 : 0, exe,
              found.empty() ? 0 : 1, folder.c_str());
  // Read from the source before any conversion, so that it takes precedence over the EXIF of the
  // converted JPEG.
  if (exif) ReadHeicExif(path, *exif);
  const fs::path copy = CopyToTemp(folder, path, "heicX", ".heic");
  if (copy.empty()) {
    WriteRawLog("heif2image: CopyFile to '%s' failed err=%d", folder.c_str(), errno);
    return false;
  }
  bool ran = false, ok = false;
  // The thumbnailer writes PNG only; a killed converter is not tried again.
  if (!thumbnail) ok = HeifAttempt(tools, folder, copy, false, ".jpg", image, exif, ran);
  // A full-size load gets here when heif-convert ran but its JPEG was missing or did not load, and
  // tries PNG instead. For a thumbnail this is the first and only attempt.
  if (!ok && (thumbnail || ran)) ok = HeifAttempt(tools, folder, copy, thumbnail, ".png", image, exif, ran);
  Remove(copy);
  // The converter turned the pixels by the rotation boxes and kept the EXIF orientation.
  image.exifOrientation = 1;
  WriteRawLog("heif2image '%s' thumb=%d: result=%d valid=%d", path.c_str(), thumbnail ? 1 : 0, ok ? 1 : 0,
              image.IsValid() ? 1 : 0);
  return ok && image.IsValid();
}

bool ConvertWebpToPng(const fs::path& path, fs::path& png, bool thumbnail, const BridgeTools& tools) {
  png.clear();
  const fs::path folder = BridgeTempFolder(tools);
  const fs::path copy = CopyToTemp(folder, path, "wbp", ".webp");
  if (copy.empty()) return false;
  const fs::path out = ReserveTempName(folder, "wbo", ".tmp.png");
  bool ran = false;
  if (!out.empty()) {
    std::vector<std::string> args = {copy.filename().string(), "-o", out.filename().string()};
    // Width 200 and height 0: dwebp derives the zero side from the proportions.
    if (thumbnail) args.insert(args.end(), {"-resize", "200", "0"});
    ran = RunCommand(tools, "dwebp", args);
  }
  return TakeBridgeOutput(copy, out, ran, png);
}

bool ConvertPngToWebp(const fs::path& png, const fs::path& webp, const BridgeTools& tools) {
  const fs::path folder = BridgeTempFolder(tools);
  const fs::path copy = CopyToTemp(folder, png, "wci", ".png");
  if (copy.empty()) return false;
  const fs::path out = ReserveTempName(folder, "wco", ".webp");
  bool ok = false;
  if (!out.empty() && RunCommand(tools, "cwebp", {copy.filename().string(), "-o", out.filename().string()}) &&
      HasOutput(out)) {
    std::vector<uint8_t> bytes;
    int systemError = 0;
    std::string error;
    // The converter writes into the bridge folder, and the user's file is written only once the
    // result has been read completely. A failed conversion therefore leaves an existing `webp`
    // alone.
    ok = platform::ReadWholeFile(out, uint64_t{1} << 31, bytes) == platform::FileReadStatus::kOk &&
         imgkit::WriteFileReplacing(webp, bytes, {}, systemError, error);
  }
  Remove(copy);
  Remove(out);
  return ok;
}

// Decodes the icon's entries one by one and keeps the largest, then brings it to 512 x 512.
bool LoadIconImage(const fs::path& path, imgkit::Image& image) {
  std::vector<uint8_t> data;
  if (platform::ReadWholeFile(path, 64 * 1024 * 1024, data) != platform::FileReadStatus::kOk) return false;
  imgkit::Image best, entry;
  entry.sourcePath = path;
  // The real count is known only after a decode, so the loop starts with one. A failed decode may
  // still have reported a count, which is why a damaged first entry need not end the search; 256
  // bounds it in any case.
  int frames = 1;
  for (int i = 0; i < frames && i < 256; ++i) {
    entry.SetFrame(i);
    if (!imgkit::DecodeIco(data, entry) || !entry.IsValid()) {
      frames = std::max(frames, entry.NumFrames());
      continue;
    }
    frames = entry.NumFrames();
    const int64_t area = int64_t{entry.Width()} * entry.Height();
    const int64_t bestArea = int64_t{best.Width()} * best.Height();
    // Alpha counts as 8 more bits, so a 24-bit entry with alpha ranks as 32 and beats a plain
    // 24-bit one of the same area. On a full tie the earlier entry stays.
    const int depth = entry.Bpp() + (entry.HasAlpha() ? 8 : 0);
    const int bestDepth = best.Bpp() + (best.HasAlpha() ? 8 : 0);
    if (!best.IsValid() || area > bestArea || (area == bestArea && depth > bestDepth)) best = entry;
  }
  // From here on a failure leaves the caller's image empty, not with its former picture.
  image.Destroy();
  if (!best.IsValid()) return false;
  if (best.Bpp() < 24) (void)best.IncreaseBpp(24);  // best-effort
  if ((best.Width() != 512 || best.Height() != 512) && !best.Resample2(512, 512, imgkit::kBicubicA075))
    return false;
  best.SetType(imgkit::kFormatIco);
  best.sourcePath = path;
  image = std::move(best);
  return image.IsValid();
}

// Tries the embedded preview first if a thumbnail is wanted, and develops the full picture if that
// was not asked for or did not work. LibRaw objects are large, hence the heap.
bool raw2image(const fs::path& path, imgkit::Image& image, bool thumbnail) {
  auto processor = std::make_unique<LibRaw>();
  const int rc = processor->open_file(path.c_str(), kLibRawBufferedLimit);
  if (rc != LIBRAW_SUCCESS) {
    WriteRawLog("raw2image '%s' thumb=%d: open_file failed rc=%d", path.c_str(), thumbnail ? 1 : 0, rc);
    return false;
  }
  bool ok = false;
  if (thumbnail && processor->unpack_thumb() == LIBRAW_SUCCESS) {
    int error = 0;
    libraw_processed_image_t* thumb = processor->dcraw_make_mem_thumb(&error);
    if (thumb) {
      // Borrows LibRaw's memory, so decoding or copying must be finished before dcraw_clear_mem.
      const std::span<const uint8_t> bytes(thumb->data, thumb->data_size);
      image.Destroy();
      if (thumb->type == LIBRAW_IMAGE_JPEG) {
        ok = image.Decode(bytes, imgkit::kFormatJpeg);
      } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8 &&
                 uint64_t{thumb->width} * thumb->height * 3 <= thumb->data_size) {
        std::vector<uint8_t> bgr(bytes.begin(), bytes.begin() + int64_t{thumb->width} * thumb->height * 3);
        // LibRaw delivers red first, while the image is built from blue-first pixels.
        for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
        ok = image.CreateFromArray(bgr.data(), thumb->width, thumb->height, 24, thumb->width * 3, true);
      }
      LibRaw::dcraw_clear_mem(thumb);
      ok = ok && image.IsValid();
    }
  }
  if (!ok) {
    // Checked from the header's dimensions before unpack, so an oversized picture is refused
    // before its pixels are allocated.
    if (imgkit::Rgb24Bytes(processor->imgdata.sizes.width, processor->imgdata.sizes.height) >
        imgkit::kMaxPixelBytes) {
      WriteRawLog("raw full '%s': %dx%d over the pixel budget", path.c_str(), processor->imgdata.sizes.width,
                  processor->imgdata.sizes.height);
      processor->recycle();
      return false;
    }
    // These parameters must be set before dcraw_process, which reads them.
    processor->imgdata.params.output_bps = 8;
    processor->imgdata.params.use_camera_wb = 1;
    const int unpacked = processor->unpack();
    if (unpacked != LIBRAW_SUCCESS) {
      WriteRawLog("raw full '%s': unpack failed rc=%d", path.c_str(), unpacked);
      processor->recycle();
      return false;
    }
    processor->dcraw_process();
    int error = 0;
    libraw_processed_image_t* mem = processor->dcraw_make_mem_image(&error);
    if (mem && mem->type == LIBRAW_IMAGE_BITMAP && mem->colors == 3 && mem->width > 0 && mem->height > 0) {
      const uint64_t samples = uint64_t{mem->width} * mem->height * 3;
      const int bytesPer = mem->bits == 16 ? 2 : 1;
      bool made = false;
      // The copy loop trusts `samples`, so a buffer shorter than the dimensions promise is refused
      // here.
      if (samples * bytesPer <= mem->data_size) {
        std::vector<uint8_t> bgr(samples);
        for (uint64_t i = 0; i < samples; ++i) {
          // Mirrors the index within its pixel to turn RGB into BGR: samples 3, 4, 5 are read from
          // 5, 4, 3. For 16-bit samples the second byte is taken, the high one on a little-endian
          // machine.
          const uint64_t from = i - i % 3 + (2 - i % 3);
          bgr[i] = bytesPer == 1 ? mem->data[from] : mem->data[from * 2 + 1];
        }
        image.Destroy();
        made = image.CreateFromArray(bgr.data(), mem->width, mem->height, 24, mem->width * 3, true);
      }
      WriteRawLog("raw full '%s': type=%d colors=%d bits=%d %dx%d size=%u ok=%d valid=%d", path.c_str(),
                  static_cast<int>(mem->type), mem->colors, mem->bits, mem->width, mem->height, mem->data_size,
                  made ? 1 : 0, image.IsValid() ? 1 : 0);
      ok = made && image.IsValid();
    } else {
      WriteRawLog("raw full '%s': make_mem_image fail im=%p type=%d colors=%d", path.c_str(),
                  static_cast<void*>(mem), mem ? static_cast<int>(mem->type) : -1, mem ? mem->colors : -1);
    }
    // Frees the buffer for both branches, and only after the log lines have read its fields.
    if (mem) LibRaw::dcraw_clear_mem(mem);
  }
  processor->recycle();
  if (ok) {
    image.SetType(imgkit::kFormatRaw);
    image.sourcePath = path;
  }
  return ok;
}

// Picks a loader by the type derived from the path and judges success by the image it leaves, not
// by the loader's answer. HEIC, AVIF, RAW and WebP are asked for a thumbnail, so the picture can
// be smaller than the original.
bool LoadImageByType(const fs::path& path, imgkit::Image& image, const BridgeTools& tools) {
  if (path.empty()) return false;
  const ImageType type = ImageTypeFromExtension(path.string());
  switch (type) {
    case imgkit::kFormatUnknown:
      return false;
    case imgkit::kFormatHeic:
      heif2image(path, image, true, nullptr, tools);
      break;
    case imgkit::kFormatAvif:
      LoadAvifViaTool(path, image, true, tools);
      break;
    case imgkit::kFormatIco:
      LoadIconImage(path, image);
      break;
    case imgkit::kFormatPsd:
      LoadPsd(path, image);
      break;
    case imgkit::kFormatRaw:
      raw2image(path, image, true);
      break;
    case imgkit::kFormatWebp: {
      fs::path png;
      if (ConvertWebpToPng(path, png, true, tools)) LoadOutput(png, image, imgkit::kFormatPng);
      // LoadOutput deletes the file only if it found output in it; this covers the other case, and
      // a second unlink does no harm.
      Remove(png);
      break;
    }
    default:
      (void)image.Load(path, type);  // checked
      break;
  }
  return image.IsValid() && image.Width() != 0;
}

}  // namespace imaging
