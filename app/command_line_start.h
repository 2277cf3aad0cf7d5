// Start-up before any window: the command line's verdict, the usage text, the converter job.
#pragma once

#include <string>

#include "app/core/app_settings.h"
#include "app/core/command_line_options.h"
#include "imaging/command_line_converter.h"

namespace app {

enum class StartMode {
  kNormal,   // no option at all
  kUsage,    // -help, or an option while -in or -out is missing: the usage, then the window
  kConvert,  // -in and -out, no -help
};

StartMode ChooseStartMode(const CommandLineOptions& options);

// The usage text with the program's file name filled in, lines ending in "\n".
std::string UsageText(const std::string& programName);

// The converter's inputs taken from the option map and the settings record.
imaging::ConverterOptions ConverterOptionsFrom(const CommandLineOptions& options);
imaging::OutputFormatSettings OutputSettingsFrom(const AppSettings& settings);
imaging::EffectSettings EffectSettingsFrom(const AppSettings& settings);
// Stores the size fields that a conversion leaves in the settings record.
void StoreConverterSizes(const imaging::ConverterSizeSettings& sizes, AppSettings& settings);

// Runs the converter on the settings record; returns the process exit code (0 on success).
int RunCommandLineConversion(const CommandLineOptions& options, AppSettings& settings);

}  // namespace app
