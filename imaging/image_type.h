// Picture format codes (the kit's 1-19 and the bridged formats 20-23) typed by extension.
#pragma once

#include <string_view>

#include "imaging/kit/image.h"

namespace imaging {

// One code space for the kit's formats and the bridged ones.
using imgkit::ImageType;

// The RAW extension list, shared with the main window's file filter.
inline constexpr std::string_view kRawExtensions =
    "*.nef;*.crw;*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.raw;*.dng;*.pef;*.x3f;*.arw;*.sr2;*.mef;"
    "*.orf;*.ari;*.dpx; *.srf;*.bay;*.kdc;*.nrw;*.ptx;*.rwl;*.rw2;*.srw";

// Format code of a path (full or bare name, UTF-8) by its extension; 0 when unknown.
// Pure: no file access.
ImageType ImageTypeFromExtension(std::string_view path);

}  // namespace imaging
