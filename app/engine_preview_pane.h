// The window's preview host on the browser engine (or its text fallback), and the start-up
// step that makes the window use it.
#pragma once

#include <memory>

#include "app/main_window/preview_pane.h"

namespace app {

// Makes the engine host; null with `error` when neither the engine nor the text host works.
std::unique_ptr<PreviewPane> MakeEnginePreviewPane(QWidget* parent, const QRect& rect, int id, QString& error);

// Sets the engine's process-wide start-up values and installs MakeEnginePreviewPane as the
// window's host factory. Call before the application object is made.
void InstallEnginePreviewHost();

}  // namespace app
