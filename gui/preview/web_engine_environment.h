// What the browser engine needs before the application object exists, and whether it can
// start at all.
#pragma once

#include <cstdint>
#include <string>

namespace gui {

// The engine's command-line flags: `existing` plus --no-sandbox when running as root (the
// engine's sandbox refuses root) and --disable-dev-shm-usage when /dev/shm holds less than
// 512 MiB (containers give 64 MiB), plus `extra`; a flag already present is not repeated.
std::string ChromiumFlagsFor(const std::string& existing, bool isRoot, std::uint64_t shmBytes,
                             const std::string& extra = {});

// Sets Qt::AA_ShareOpenGLContexts and QTWEBENGINE_CHROMIUM_FLAGS for this process. Call
// before the QApplication is made; `extraFlags` (for example --disable-gpu) is added.
void PrepareWebEngineEnvironment(const std::string& extraFlags = {});

// The engine's helper program; empty when it is missing (a view made then ends the process).
std::string FindWebEngineProcess();

// True when FNRY_PREVIEW_TEXT_ONLY is set to a non-empty value other than "0".
bool TextPreviewForced();

}  // namespace gui
