// The per-file step of the image batch and its driver.
#include "imaging/pipeline/image_batch.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "imaging/bridge_log.h"
#include "imaging/exif_carry_over.h"
#include "imaging/format_bridges.h"
#include "imaging/image_effects.h"
#include "imaging/image_type.h"
#include "imaging/kit/codecs.h"
#include "imaging/output_format_rules.h"
#include "imaging/pipeline/memory_gate.h"
#include "imaging/pipeline/working_memory.h"
#include "imaging/psd_reader.h"
#include "imaging/target_file_size.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

int Cut(float v) { return static_cast<int>(v); }

void Resample(imgkit::Image& image, int w, int h, int interpolation) {
  if (w <= 0 || h <= 0 || (image.Width() == w && image.Height() == h)) return;
  (void)image.Resample2(w, h, interpolation, imgkit::kOverflowRepeat, true);  // best-effort
}

// The pixels stay as stored when nothing turns or flips them (auto-rotate is off here).
bool PixelsAsStored(const EffectSettings& e) {
  return !e.autoRotate && e.rotateAngle == 0 && !e.flipVertical && !e.mirrorHorizontal && e.freeAngle == 0;
}

// A JPEG then decodes at 1/2, 1/4 or 1/8 of its size.
void SetDecodeHint(imgkit::Image& image, const BatchSettings& s) {
  int width, height;
  DecodeMinimumSize(s, width, height);
  image.SetDecodeMinimumSize(width, height);
}

// The JPEG quality search, when the target-size mode asks for it.
void FitIfAsked(imgkit::Image& image, const BatchSettings& s) {
  if (s.targetFileSizeMode && s.targetFileSizeKB > 0)
    FitJpegToFileSize(image, int64_t{s.targetFileSizeKB} * 1024, 60, s.size.interpolation);
}

// Save steps that carry EXIF (JPEG only) and the input's file times onto the new file.
imgkit::SaveSteps CarryOver(const fs::path& input, const fs::path& output, const std::vector<uint8_t>* exif,
                            int dpi, bool keepOrientation) {
  imgkit::SaveSteps steps;
  if (exif && !exif->empty())
    steps.edit = [exif, dpi, keepOrientation, output](std::vector<uint8_t>& bytes) {
      InjectExif(bytes, *exif, dpi, keepOrientation, output);
    };
  steps.finish = [input](int fd) { CopyFileTimes(input, fd); };
  return steps;
}

// All pages of a TIFF or GIF, each transformed; written only when every page was read.
bool WritePages(const BatchSettings& s, const fs::path& input, const fs::path& output, ImageType type) {
  imgkit::Image first;
  if (!first.Load(input, type) || !first.IsValid()) return false;
  const int pages = std::max(1, first.NumFrames());
  std::vector<imgkit::Image> copies;
  copies.reserve(static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) {
    imgkit::Image page;
    page.SetFrame(i);
    if (!page.Load(input, type) || !page.IsValid()) return false;
    ApplyImageTransforms(page, s);
    copies.push_back(std::move(page));
  }
  std::vector<uint8_t> bytes;
  if (type == imgkit::kFormatTiff) {
    if (!imgkit::EncodeTiffPages(copies, bytes)) return false;
  } else {
    if (!imgkit::EncodeGifFrames(copies, bytes)) return false;
  }
  int systemError = 0;
  std::string error;
  return imgkit::WriteFileReplacing(output, bytes, [&](int fd) { CopyFileTimes(input, fd); }, systemError, error);
}

// A GIF written as JPEG: its transparent parts become white.
imgkit::Image FlattenOnWhite(const imgkit::Image& picture) {
  imgkit::Image flat;
  if (!flat.Create(picture.Width(), picture.Height(), 24)) return flat;
  const int transparent = picture.TransparentIndex();
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      imgkit::Color c = picture.GetPixelColor(x, y);
      if (transparent >= 0 && picture.Bpp() <= 8 && picture.GetPixelIndex(x, y) == transparent) c.a = 0;
      const auto over = [&](uint8_t v) { return static_cast<uint8_t>((v * c.a + 255 * (255 - c.a) + 127) / 255); };
      flat.SetPixelColor(x, y, {over(c.r), over(c.g), over(c.b), 255});
    }
  flat.SetJpegQuality(picture.JpegQuality());
  flat.SetCodecOption(picture.CodecOption(imgkit::kFormatJpeg), imgkit::kFormatJpeg);
  flat.SetXDPI(picture.XDpi());
  flat.SetYDPI(picture.YDpi());
  return flat;
}

// Pictures take megabytes. glibc raises its mmap threshold to the size of each such block
// freed, so later ones come from the arena of the thread that asked, and every arena keeps
// its high-water mark: the batch's memory would grow with its worker count, not with the
// files converted at once. A fixed threshold returns each picture's memory when it is freed.
void KeepLargeBlocksMapped() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

}  // namespace

void ApplyImageTransforms(imgkit::Image& image, const BatchSettings& s) {
  ApplyImageEffects(image, s.effects, 1.0, 1.0);
  if (!s.targetFileSizeMode && image.IsValid()) {
    const ConverterSizeSettings& z = s.size;
    const ResizePageValues& p = s.page;
    const int W = z.newWidth, H = z.newHeight;
    const int w = image.Width(), h = image.Height();
    int tw, th;
    const bool heightLeads = p.heightPriority || (p.switchSides && h > w);
    if (!heightLeads) {
      tw = z.widthInPercent ? static_cast<int>(int64_t{w} * W / 100) : W;
      if (z.heightInPercent) th = static_cast<int>(int64_t{h} * H / 100);
      else if (p.keepAspect) th = Cut(static_cast<float>(h) * W / w);
      else th = H;
    } else {
      th = z.heightInPercent ? static_cast<int>(int64_t{h} * H / 100) : H;
      if (z.widthInPercent) tw = static_cast<int>(int64_t{w} * W / 100);
      else if (p.keepAspect) tw = Cut(static_cast<float>(w) * H / h);
      else tw = W;
    }
    if (p.smartCrop && W > 0 && H > 0) {
      if (static_cast<float>(H) / h > static_cast<float>(W) / w) {
        th = H;
        tw = Cut(static_cast<float>(w) * H / h);
      } else {
        tw = W;
        th = Cut(static_cast<float>(h) * W / w);
      }
    }
    int32_t cw = tw, ch = th;
    ClampResampleTarget(cw, ch);
    tw = cw;
    th = ch;
    if (!p.notSmaller || (tw < w && th < h)) Resample(image, tw, th, z.interpolation);
    const int cwid = image.Width(), chei = image.Height();
    if (p.smartCrop && W > 0 && H > 0) {
      const int left = std::max(0, Cut(static_cast<float>(tw - W) * 0.5f));
      const int top = std::max(0, Cut(static_cast<float>(th - H) * 0.5f));
      (void)image.Crop(left, top, cwid - left, chei - top);  // best-effort
    } else if (z.useCanvas && z.canvasWidth > 0 && z.canvasHeight > 0) {
      int w2 = cwid, h2 = chei;
      if (!(z.canvasWidth >= w2 + 2 && z.canvasHeight >= h2 + 2)) {
        if (static_cast<float>(h2) / z.canvasHeight > static_cast<float>(w2) / z.canvasWidth) {
          Resample(image, Cut(static_cast<float>(w2) * z.canvasHeight / h2), z.canvasHeight, z.interpolation);
        } else {
          Resample(image, z.canvasWidth, Cut(static_cast<float>(h2) * z.canvasWidth / w2), z.interpolation);
        }
        w2 = image.Width();
        h2 = image.Height();
      }
      const int dx = std::max(0, (z.canvasWidth - w2) / 2), dy = std::max(0, (z.canvasHeight - h2) / 2);
      if (dx > 0 || dy > 0) (void)image.Expand(dx, dy, dx, dy, z.canvasColor);  // best-effort
    }
  }
  ApplyOutputSettings(image, s.output);
}

static bool ProcessOneFileWriting(ImageBatch& batch, const fs::path& input, const fs::path& output, bool& wrote) {
  const BatchSettings& s = batch.settings;
  const ImageType inType = ImageTypeFromExtension(input.filename().string());
  const ImageType outType = ImageTypeFromExtension(output.filename().string());
  const int dpi = s.output.xDpi != 0 ? s.output.xDpi : 72;

  // A: every page of a TIFF or GIF.
  if ((inType == imgkit::kFormatTiff && outType == imgkit::kFormatTiff) ||
      (inType == imgkit::kFormatGif && outType == imgkit::kFormatGif)) {
    const ImageType t = GetOutputImageType(input, s.naming);
    if (t != outType) return false;
    wrote = WritePages(s, input, output, t);
    return wrote;
  }

  // B: JPEG to JPEG without auto-rotation keeps the pixels' orientation and the EXIF block.
  if (inType == imgkit::kFormatJpeg && outType == imgkit::kFormatJpeg && !s.effects.autoRotate) {
    imgkit::Image image;
    SetDecodeHint(image, s);
    if (!image.Load(input, imgkit::kFormatJpeg) || !image.IsValid()) return true;
    ApplyImageTransforms(image, s);
    if (s.targetFileSizeMode && s.targetFileSizeKB != 0) FitIfAsked(image, s);
    std::vector<uint8_t> exif;
    ReadExifBlock(input, exif);
    wrote = image.Save(output, imgkit::kFormatJpeg, CarryOver(input, output, &exif, dpi, PixelsAsStored(s.effects)));
    return true;
  }

  // C: every other case.
  fs::path working = input, temporary;
  if (inType == imgkit::kFormatWebp && ConvertWebpToPng(input, temporary, false, batch.tools) && !temporary.empty())
    working = temporary;
  else if (inType == imgkit::kFormatAvif && ConvertAvifToPng(input, temporary, false, batch.tools) && !temporary.empty())
    working = temporary;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{temporary};

  imgkit::Image image;
  std::vector<uint8_t> exif;
  bool decoded;
  const ImageType workType = ImageTypeFromExtension(working.filename().string());
  switch (workType) {
    case imgkit::kFormatHeic:
      heif2image(working, image, false, &exif, batch.tools);
      decoded = true;
      break;
    case imgkit::kFormatIco:
      LoadIconImage(working, image);
      decoded = true;
      break;
    case imgkit::kFormatPsd:
      LoadPsd(working, image);
      decoded = true;
      break;
    case imgkit::kFormatRaw:
      decoded = raw2image(working, image, false);
      break;
    default:
      SetDecodeHint(image, s);
      decoded = image.Load(working, workType);
      break;
  }
  if (!image.IsValid()) {
    WriteRawLog("ProcessOneFile '%s': decode failed (ret=%d valid=0), skip save", working.c_str(), decoded ? 1 : 0);
    return decoded;
  }
  ApplyImageTransforms(image, s);
  if (exif.empty()) ReadExifBlock(input, exif);
  // The type follows the input, not the bridge's temporary PNG.
  const ImageType t = GetOutputImageType(input, s.naming);
  if (t == imgkit::kFormatWebp) {
    const fs::path folder = BridgeTempFolder(batch.tools);
    const fs::path png = ReserveTempName(folder, "wcp", ".png");
    if (!png.empty()) {
      if (image.Save(png, imgkit::kFormatPng)) wrote = ConvertPngToWebp(png, output, batch.tools);
      ::unlink(png.c_str());
    }
    if (wrote) CopyFileTimes(input, output);
    return decoded;
  }
  imgkit::Image flat;
  imgkit::Image* picture = &image;
  if (t == imgkit::kFormatJpeg && workType == imgkit::kFormatGif) {
    flat = FlattenOnWhite(image);
    picture = &flat;
  } else if (t == imgkit::kFormatJpeg) {
    FitIfAsked(image, s);
  }
  wrote = picture->Save(output, t, CarryOver(input, output, t == imgkit::kFormatJpeg ? &exif : nullptr, dpi, false));
  return decoded;
}

bool ProcessOneFile(ImageBatch& batch, const fs::path& input, const fs::path& output) {
  bool wrote = false;
  return ProcessOneFileWriting(batch, input, output, wrote);
}

int ConvertOneFileWorker(ImageBatch& batch, const fs::path& input) {
  fs::path output = BuildOutputPath(input, batch.settings.naming);
  const bool exists = FileExists(output);
  int choice = kOverwrite;
  if (exists) {
    std::lock_guard<std::mutex> guard(batch.promptLock);
    if (!batch.applyToAll) {
      batch.choice = batch.stop || !batch.prompt ? kSkip : batch.prompt(output);
      // Set while the lock is held, so the next worker sees it before it would prompt.
      if (batch.choice == kOverwriteAll || batch.choice == kRenameAll || batch.choice == kSkipAll)
        batch.applyToAll = true;
    }
    choice = batch.choice;
  }
  bool claimed = false;
  if (exists) {
    if (choice == kSkip || choice == kSkipAll) return 0;
    if (choice == kRename || choice == kRenameAll) {
      output = MakeAutoRenamePath(output);
      if (output.empty()) return 1;
      claimed = true;
    }
  }
  bool wrote = false;
  try {
    ProcessOneFileWriting(batch, input, output, wrote);
  } catch (...) {
    wrote = false;
  }
  if (claimed && !wrote) ::unlink(output.c_str());
  return wrote ? 0 : 1;
}

BatchResult RunImageBatch(ImageBatch& batch, const std::vector<fs::path>& inputs, const std::function<void()>& endStep,
                          unsigned workers) {
  {
    std::lock_guard<std::mutex> guard(batch.promptLock);
    batch.applyToAll = false;
    batch.choice = kOverwrite;
  }
  batch.tools.stop = &batch.stop;
  KeepLargeBlocksMapped();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned count = std::min<unsigned>(workers > 0 ? workers : cores, static_cast<unsigned>(inputs.size()));
  MemoryGate gate(batch.memoryBudget > 0 ? batch.memoryBudget : DefaultBatchMemoryBudget());
  std::atomic<size_t> next{0};
  std::atomic<int> succeeded{0}, failed{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < count; ++i)
    threads.emplace_back([&] {
      for (size_t k; !batch.stop && (k = next++) < inputs.size();) {
        const MemoryShare share(gate, EstimateWorkingBytes(inputs[k], batch.settings));
        if (batch.stop) break;
        (ConvertOneFileWorker(batch, inputs[k]) == 0 ? succeeded : failed)++;
      }
    });
  for (auto& t : threads) t.join();
  if (endStep) endStep();
  return {succeeded, failed};
}

}  // namespace imaging
