// How the reader, in repair mode, lets the exporter mark a damaged message as recovered and
// incomplete. The marking lives above the reader (mail/export), so the archive's owner hands it
// in (ArchiveHooks) rather than linking it.
#pragma once

#include <functional>

namespace harrowin {

struct PstEmlSource;

// Adds to `source` whatever notes its damage flags call for.
using RecoveredMessageMarker = std::function<void(PstEmlSource& source)>;

}  // namespace harrowin
