// Command-line converter.
#include "imaging/command_line_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/image_effects.h"
#include "imaging/image_type.h"
#include "imaging/kit/codecs.h"
#include "imaging/kit/image.h"
#include "imaging/picture_head.h"

namespace imaging {
namespace {

bool WithinPixelBudget(double w, double h) {
  return imgkit::Rgb24Bytes(static_cast<int64_t>(std::min(w, 1e12)), static_cast<int64_t>(std::min(h, 1e12))) <=
         imgkit::kMaxPixelBytes;
}

// Truncation toward zero; a non-positive side stays non-positive for the kit to refuse.
int TruncatedSide(float v) { return v >= 1 ? static_cast<int>(std::min(v, 2.0e9f)) : (v <= -1 ? -1 : 0); }

ConversionResult Fail(ConversionResult r, std::string error) {
  r.ok = false;
  r.error = std::move(error);
  return r;
}

}  // namespace

std::string LoadFailureReason(const imgkit::Image& image) {
  switch (image.LastLoadFailure()) {
    case imgkit::LoadFailure::kSystemError:
      return std::strerror(image.LastSystemError());
    case imgkit::LoadFailure::kFolder:
      return "is a folder";
    case imgkit::LoadFailure::kEmptyFile:
      return "the file is empty";
    case imgkit::LoadFailure::kOverPixelLimit:
      return "larger than the 256 MiB pixel limit";
    case imgkit::LoadFailure::kNone:
    case imgkit::LoadFailure::kNotAPicture:
      break;
  }
  return "not a picture this program reads";
}

std::string SaveFailureReason(const imgkit::Image& image) {
  if (image.LastSystemError() != 0) return std::strerror(image.LastSystemError());
  if (image.LastError() == "Encode: Unknown format") return "this program does not write that format";
  return image.LastError();
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Device and inode after following links; false when either does not exist.
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::filesystem::path MakeCommandLineOutputPath(const std::string& input, const ConverterOptions& options) {
  const std::filesystem::path in(input);
  const std::string name = in.filename().string();
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string out = options.OutputFolder();
  if (out.empty() || out.back() != '/') out += '/';
  out += base;
  if (!options.suffix.empty()) out += " " + options.suffix;
  const std::string fmt = "." + options.outformat;
  out += ImageTypeFromExtension(fmt) != 0 ? fmt.substr(0, 4) : ext;
  return out;
}

namespace {

// Refuses an output that has no folder or that would replace the input; empty when it may go ahead.
std::string OutputPathRefusal(const ConverterOptions& options, const std::string& input,
                              const std::filesystem::path& outputPath) {
  // An empty folder would put the picture at the file system's root.
  if (options.OutputFolder().empty()) return "No output folder was given.";
  if (SameFile(input, outputPath))
    return "The output " + outputPath.string() +
           " is the input picture itself; choose another folder, a -suffix or an -outformat.";
  return {};
}

// The size and canvas fields of the settings record. A missing side follows the other one
// (with -aspect) or the picture's own side; without either side the height is the picture's.
ConverterSizeSettings ReadSizeSettings(const ConverterOptions& options, int pictureWidth, int pictureHeight) {
  ConverterSizeSettings size;
  size.smartCrop = options.smartCrop;
  size.notSmaller = options.notSmaller;
  int32_t width = ReadInteger(options.w), height = ReadInteger(options.h);
  if (width == 0 && height != 0) width = options.aspect ? height : pictureWidth;
  else if (width != 0 && height == 0) height = options.aspect ? width : pictureHeight;
  else if (width == 0 && height == 0) height = pictureHeight;
  size.newWidth = width;
  size.newHeight = height;
  size.interpolation = ReadInteger(options.interpolation);

  size.canvasWidth = ReadInteger(options.cw);
  size.canvasHeight = ReadInteger(options.ch);
  size.useCanvas = size.canvasWidth >= 1 && size.canvasHeight >= 1;
  size.canvasColor = imgkit::Color{255, 255, 255, 255};
  if (!options.cc.empty() && options.cc.front() == '#') {
    // Bytes that the value does not give stay at white's 255.
    const auto bytes = ParseHexBytes(std::string_view(options.cc).substr(1));
    if (bytes.size() > 0) size.canvasColor.r = bytes[0];
    if (bytes.size() > 1) size.canvasColor.g = bytes[1];
    if (bytes.size() > 2) size.canvasColor.b = bytes[2];
  }
  size.widthInPercent = false;
  size.heightInPercent = false;
  return size;
}

// The sides asked for (after -switchsides) and the sides the picture is resampled to.
struct ResampleTarget {
  float askedWidth = 0, askedHeight = 0;
  float width = 0, height = 0;
};

// Fits the asked sides to the picture: one side as asked and the other by the picture's
// proportions (-aspect), the height first with -heightpriority; a smart crop covers the
// asked box and crops the overhang afterwards.
ResampleTarget FitResampleTarget(const ConverterOptions& options, const ConverterSizeSettings& size,
                                 int pictureWidth, int pictureHeight) {
  const float pw = static_cast<float>(pictureWidth), ph = static_cast<float>(pictureHeight);
  ResampleTarget t;
  t.askedWidth = static_cast<float>(size.newWidth);
  t.askedHeight = static_cast<float>(size.newHeight);
  const bool portrait = pictureHeight > pictureWidth, landscape = pictureHeight < pictureWidth;
  if (options.switchSides &&
      ((portrait && t.askedWidth > t.askedHeight) || (landscape && t.askedHeight > t.askedWidth)))
    std::swap(t.askedWidth, t.askedHeight);
  if (!options.heightPriority) {
    t.width = t.askedWidth;
    t.height = options.aspect ? ph * t.askedWidth / pw : t.askedHeight;
  } else {
    t.height = t.askedHeight;
    t.width = options.aspect ? pw * t.askedHeight / ph : t.askedWidth;
  }
  if (options.smartCrop) {
    if (t.askedHeight / ph > t.askedWidth / pw) {
      t.height = t.askedHeight;
      t.width = pw * t.askedHeight / ph;
    } else {
      t.width = t.askedWidth;
      t.height = ph * t.askedWidth / pw;
    }
  }
  return t;
}

// -notsmaller leaves a picture alone when the target is no smaller on either side; otherwise
// only a target of the picture's own size is left alone.
bool ResampleNeeded(bool notSmaller, const ResampleTarget& t, int pictureWidth, int pictureHeight) {
  if (notSmaller) return !(t.width >= pictureWidth || t.height >= pictureHeight);
  return !(t.width == pictureWidth && t.height == pictureHeight);
}

// Cuts the overhang of a smart-crop resample evenly from both sides, down to the asked box.
void CropToAskedBox(imgkit::Image& image, const ResampleTarget& t) {
  const int left = TruncatedSide((t.width - t.askedWidth) * 0.5f);
  const int top = TruncatedSide((t.height - t.askedHeight) * 0.5f);
  (void)image.Crop(left, top, image.Width() - left, image.Height() - top);  // best-effort
}

// Centres the picture on the canvas, first shrinking (or growing) it to fit when it would not
// leave at least two pixels of canvas on each axis.
void PlaceOnCanvas(imgkit::Image& image, const ConverterSizeSettings& size) {
  const int canvasWidth = size.canvasWidth, canvasHeight = size.canvasHeight;
  int width = image.Width(), height = image.Height();
  if (canvasWidth - width < 2 || canvasHeight - height < 2) {
    int fitWidth, fitHeight;
    if (static_cast<double>(height) / canvasHeight > static_cast<double>(width) / canvasWidth) {
      fitWidth = static_cast<int>(static_cast<double>(canvasHeight) * width / height);
      fitHeight = canvasHeight;
    } else {
      fitWidth = canvasWidth;
      fitHeight = static_cast<int>(static_cast<double>(canvasWidth) * height / width);
    }
    (void)image.Resample2(fitWidth, fitHeight, size.interpolation, imgkit::kOverflowRepeat, true);  // best-effort
    width = image.Width();
    height = image.Height();
  }
  const int marginX = std::max(0, (canvasWidth - width) / 2), marginY = std::max(0, (canvasHeight - height) / 2);
  (void)image.Expand(marginX, marginY, marginX, marginY, size.canvasColor);  // best-effort
}

// A JPEG to be shrunk to half its size or less decodes at 1/2, 1/4 or 1/8 straight from
// its DCT blocks (see the README). Planned from the header, with the picture's full sides
// throughout, so the target is the one a full decode gives; only where nothing before the
// resample sees the scale.
struct DecodePlan {
  int fullWidth = 0, fullHeight = 0;
  unsigned denominator = 1;
};

DecodePlan PlanScaledDecode(const ConverterOptions& options, const EffectSettings& effects, const std::string& input,
                            imgkit::Image& image) {
  DecodePlan plan;
  if (!EffectsIndependentOfScale(effects)) return plan;
  const PictureHead head = ReadPictureHead(input);
  if (head.kind != PictureHead::kJpeg) return plan;
  const int w = static_cast<int>(head.width), h = static_cast<int>(head.height);
  const ResampleTarget target = FitResampleTarget(options, ReadSizeSettings(options, w, h), w, h);
  if (!ResampleNeeded(options.notSmaller, target, w, h) || !(target.width >= 1 && target.height >= 1) ||
      !WithinPixelBudget(target.width, target.height))
    return plan;
  const int minWidth = static_cast<int>(std::ceil(target.width)), minHeight = static_cast<int>(std::ceil(target.height));
  plan.denominator = imgkit::JpegScaleDenominator(head.width, head.height, minWidth, minHeight);
  if (plan.denominator == 1) return plan;
  plan.fullWidth = w;
  plan.fullHeight = h;
  image.SetDecodeMinimumSize(minWidth, minHeight);
  return plan;
}

// True when the decoded picture is the planned shrink of the header's picture.
bool DecodedAsPlanned(const imgkit::Image& image, const DecodePlan& plan) {
  const auto side = [&](int full) { return static_cast<int>((int64_t{full} + plan.denominator - 1) / plan.denominator); };
  return image.Width() == side(plan.fullWidth) && image.Height() == side(plan.fullHeight);
}

}  // namespace

ConversionResult RunCommandLineConverter(const ConverterOptions& options, const OutputFormatSettings& output,
                                         const EffectSettings& effects) {
  ConversionResult result;
  const std::string input = options.InputPath();
  result.outputPath = MakeCommandLineOutputPath(input, options);
  if (std::string refusal = OutputPathRefusal(options, input, result.outputPath); !refusal.empty())
    return Fail(result, std::move(refusal));

  imgkit::Image image;
  DecodePlan plan = PlanScaledDecode(options, effects, input, image);
  bool loaded = image.Load(input, ImageTypeFromExtension(input));
  if (loaded && plan.denominator > 1 && !DecodedAsPlanned(image, plan)) {
    // The file changed after its header was read: decode it whole.
    plan = DecodePlan{};
    image.SetDecodeMinimumSize(0, 0);
    loaded = image.Load(input, ImageTypeFromExtension(input));
  }
  if (!loaded) return Fail(result, "Cannot load the picture " + input + " (" + LoadFailureReason(image) + ").");
  if (image.IsPartial()) result.warning = input + ": only part of the picture could be read.";
  // Sizes are judged on the picture's own sides, also when it was decoded shrunk.
  const int pictureWidth = plan.denominator > 1 ? plan.fullWidth : image.Width();
  const int pictureHeight = plan.denominator > 1 ? plan.fullHeight : image.Height();

  result.written = ReadSizeSettings(options, pictureWidth, pictureHeight);
  const ConverterSizeSettings& size = result.written;
  if (size.useCanvas && !WithinPixelBudget(size.canvasWidth, size.canvasHeight))
    return Fail(result, "The canvas is too large.");

  ApplyImageEffects(image, effects, 1.0, 1.0);

  const ResampleTarget target = FitResampleTarget(options, size, pictureWidth, pictureHeight);
  if (ResampleNeeded(options.notSmaller, target, pictureWidth, pictureHeight)) {
    // Judged before truncation: a side beyond the int range would not convert.
    if (target.width >= 1 && target.height >= 1 && !WithinPixelBudget(target.width, target.height))
      return Fail(result, "The target size is too large.");
    // A zero or negative side is refused by the kit and leaves the picture as it is.
    (void)image.Resample2(TruncatedSide(target.width), TruncatedSide(target.height), size.interpolation,
                          imgkit::kOverflowRepeat, true);  // best-effort
  }

  if (options.smartCrop) CropToAskedBox(image, target);
  else if (size.useCanvas) PlaceOnCanvas(image, size);

  ApplyOutputSettings(image, output);
  if (!image.Save(result.outputPath, ImageTypeFromExtension(result.outputPath.string())))
    return Fail(result, "Cannot write " + result.outputPath.string() + " (" + SaveFailureReason(image) + ").");
  result.ok = true;
  return result;
}

}  // namespace imaging
