// Small format rules the image conversion and the document export ask of the shell; the
// image side owns them.
#pragma once

#include "imaging/output_format_rules.h"

namespace app {

using imaging::DocumentFormatExtension;
using imaging::FileExists;
using imaging::IsSupportedOutputFormat;

}  // namespace app
