// What the archive reader needs from the MIME builder, handed to each archive: the reader
// sits below the exporter and cannot link it.
#pragma once

#include <string>

#include "mail/reader/archive_hooks.h"

namespace harrowin {

struct PstEmlSource;

// The text of an embedded message: BuildMimeMessage without mbox status lines and without
// skipping attachments.
[[nodiscard]] bool BuildEmbeddedMessageText(const PstEmlSource& source, std::string& text, std::string& error);

// BuildEmbeddedMessageText as the embedded-message builder and MarkRecoveredMessageIncomplete
// as the repair-mode marker: what an archive read for export or preview needs.
ArchiveHooks MimeArchiveHooks();

}  // namespace harrowin
