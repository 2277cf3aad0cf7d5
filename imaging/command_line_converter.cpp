// Command-line converter.
#include "imaging/command_line_converter.h"

#include <algorithm>
#include <cstring>

#include "imaging/image_effects.h"
#include "imaging/image_type.h"
#include "imaging/kit/image.h"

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

ConversionResult RunCommandLineConverter(const ConverterOptions& o, const OutputFormatSettings& output,
                                         const EffectSettings& effects) {
  ConversionResult r;
  const std::string input = o.InputPath();
  r.outputPath = MakeCommandLineOutputPath(input, o);

  // An empty folder would put the picture at the file system's root.
  if (o.OutputFolder().empty()) return Fail(r, "No output folder was given.");
  if (SameFile(input, r.outputPath))
    return Fail(r, "The output " + r.outputPath.string() +
                       " is the input picture itself; choose another folder, a -suffix or an -outformat.");
  imgkit::Image image;
  if (!image.Load(input, ImageTypeFromExtension(input)))
    return Fail(r, "Cannot load the picture " + input + " (" + LoadFailureReason(image) + ").");
  if (image.IsPartial()) r.warning = input + ": only part of the picture could be read.";
  const int imgW = image.Width(), imgH = image.Height();

  ConverterSizeSettings& s = r.written;
  s.smartCrop = o.smartCrop;
  s.notSmaller = o.notSmaller;
  int32_t W = ReadInteger(o.w), H = ReadInteger(o.h);
  if (W == 0 && H != 0) W = o.aspect ? H : imgW;
  else if (W != 0 && H == 0) H = o.aspect ? W : imgH;
  else if (W == 0 && H == 0) H = imgH;
  s.newWidth = W;
  s.newHeight = H;
  s.interpolation = ReadInteger(o.interpolation);

  s.canvasWidth = ReadInteger(o.cw);
  s.canvasHeight = ReadInteger(o.ch);
  s.useCanvas = s.canvasWidth >= 1 && s.canvasHeight >= 1;
  s.canvasColor = imgkit::Color{255, 255, 255, 255};
  if (!o.cc.empty() && o.cc.front() == '#') {
    // Bytes that the value does not give stay at white's 255.
    const auto bytes = ParseHexBytes(std::string_view(o.cc).substr(1));
    if (bytes.size() > 0) s.canvasColor.r = bytes[0];
    if (bytes.size() > 1) s.canvasColor.g = bytes[1];
    if (bytes.size() > 2) s.canvasColor.b = bytes[2];
  }
  if (s.useCanvas && !WithinPixelBudget(s.canvasWidth, s.canvasHeight))
    return Fail(r, "The canvas is too large.");

  ApplyImageEffects(image, effects, 1.0, 1.0);
  s.widthInPercent = false;
  s.heightInPercent = false;

  float fW = static_cast<float>(s.newWidth), fH = static_cast<float>(s.newHeight);
  if (o.switchSides && ((imgH > imgW && fW > fH) || (imgH < imgW && fH > fW))) std::swap(fW, fH);
  float tw, th;
  if (!o.heightPriority) {
    tw = fW;
    th = o.aspect ? static_cast<float>(imgH) * fW / static_cast<float>(imgW) : fH;
  } else {
    th = fH;
    tw = o.aspect ? static_cast<float>(imgW) * fH / static_cast<float>(imgH) : fW;
  }
  if (o.smartCrop) {
    if (fH / static_cast<float>(imgH) > fW / static_cast<float>(imgW)) {
      th = fH;
      tw = static_cast<float>(imgW) * fH / static_cast<float>(imgH);
    } else {
      tw = fW;
      th = static_cast<float>(imgH) * fW / static_cast<float>(imgW);
    }
  }

  const bool skip = o.notSmaller ? (tw >= imgW || th >= imgH) : (tw == imgW && th == imgH);
  if (!skip) {
    // Judged before truncation: a side beyond the int range would not convert.
    if (tw >= 1 && th >= 1 && !WithinPixelBudget(tw, th)) return Fail(r, "The target size is too large.");
    const int rw = TruncatedSide(tw), rh = TruncatedSide(th);
    // A zero or negative side is refused by the kit and leaves the picture as it is.
    (void)image.Resample2(rw, rh, s.interpolation, imgkit::kOverflowRepeat, true);  // best-effort
  }

  if (o.smartCrop) {
    const int left = TruncatedSide((tw - fW) * 0.5f);
    const int top = TruncatedSide((th - fH) * 0.5f);
    (void)image.Crop(left, top, image.Width() - left, image.Height() - top);  // best-effort
  } else if (s.useCanvas) {
    const int cW = s.canvasWidth, cH = s.canvasHeight;
    int w = image.Width(), h = image.Height();
    if (cW - w < 2 || cH - h < 2) {
      int nw, nh;
      if (static_cast<double>(h) / cH > static_cast<double>(w) / cW) {
        nw = static_cast<int>(static_cast<double>(cH) * w / h);
        nh = cH;
      } else {
        nw = cW;
        nh = static_cast<int>(static_cast<double>(cW) * h / w);
      }
      (void)image.Resample2(nw, nh, s.interpolation, imgkit::kOverflowRepeat, true);  // best-effort
      w = image.Width();
      h = image.Height();
    }
    const int dx = std::max(0, (cW - w) / 2), dy = std::max(0, (cH - h) / 2);
    (void)image.Expand(dx, dy, dx, dy, s.canvasColor);  // best-effort
  }

  image.SetJpegQuality(output.jpegQuality);
  image.SetCodecOption(output.tiffCompression, imgkit::kFormatTiff);
  image.SetCodecOption(output.gifCompression, imgkit::kFormatGif);
  image.SetCodecOption(output.jpegFlags, imgkit::kFormatJpeg);
  image.SetCodecOption(output.pngInterlace, imgkit::kFormatPng);
  image.SetXDPI(output.xDpi);
  image.SetYDPI(output.yDpi);
  if (!image.Save(r.outputPath, ImageTypeFromExtension(r.outputPath.string())))
    return Fail(r, "Cannot write " + r.outputPath.string() + " (" + SaveFailureReason(image) + ").");
  r.ok = true;
  return r;
}

}  // namespace imaging
