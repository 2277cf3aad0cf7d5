// One-shot picture conversion from the command line: load, effects, size, crop or canvas, save.
#pragma once

#include <filesystem>
#include <string>

#include "imaging/converter_options.h"
#include "imaging/effect_settings.h"
#include "imaging/kit/image.h"

namespace imaging {

struct ConversionResult {
  bool ok = false;
  std::string error;                 // English sentence when !ok
  std::string warning;               // English sentence when the picture was written but is damaged
  std::filesystem::path outputPath;  // where the picture went (or would have gone)
  ConverterSizeSettings written;     // size fields for the settings record
};

// Output path for an input: the -out folder, the input's base name, " " + suffix when set,
// and "." + the first three letters of -outformat when that names a known type, else the
// input's own extension.
std::filesystem::path MakeCommandLineOutputPath(const std::string& input, const ConverterOptions& options);

// Why a Load failed, as the error sentence puts it in parentheses.
std::string LoadFailureReason(const imgkit::Image& image);
// Why a Save failed: the system's text for the output path, else the kit's.
std::string SaveFailureReason(const imgkit::Image& image);
// True when both paths name one existing file (same device and inode; links followed).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Converts one picture. A failure leaves no output file, and the input is never replaced.
// A picture that decodes only in part is written, with a warning. Runs without any display.
ConversionResult RunCommandLineConverter(const ConverterOptions& options, const OutputFormatSettings& output,
                                         const EffectSettings& effects);

}  // namespace imaging
