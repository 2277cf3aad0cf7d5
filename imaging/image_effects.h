// The effects step: orientation, grey, stretch, colour depth, text and logo watermarks.
#pragma once

#include <string>

#include "imaging/effect_settings.h"
#include "imaging/kit/image.h"

namespace imaging {

// Applies the effects of `settings` in place; scaleX/scaleY < 1 shrink the watermarks for a
// picture shown smaller than its size (1 and 1 leave them as set).
void ApplyImageEffects(imgkit::Image& image, const EffectSettings& settings, double scaleX, double scaleY);

// True when the step does to a picture decoded shrunk what it does to the full one, up to
// the resample after it: flips and grey only; no turn, histogram stretch or watermark (a
// watermark's size is in the picture's pixels).
bool EffectsIndependentOfScale(const EffectSettings& settings);

// Width and height of a possibly multi-line text in `font`: the longest line (most
// characters, split at CR) is measured; the height is (lines + 2) line heights.
bool MeasureWatermarkText(const std::string& text, const WatermarkFont& font, int& width, int& height);

// Offsets that Mix takes to place a logo of lw x lh on a W x H picture at `position`.
void LogoOffsets(int position, int lw, int lh, int W, int H, double sx, double sy, int offsetX, int offsetY,
                 int& ox, int& oy);

// Top-left corner of a tw x th text at `position` on a W x H picture (before offsets).
void TextPosition(int position, int tw, int th, int W, int H, int& x, int& y);

bool IsGrayColor(imgkit::Color c);
bool IsBlackColor(imgkit::Color c);

}  // namespace imaging
