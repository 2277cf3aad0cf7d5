// How the reader turns an embedded message into .eml text. The MIME builder lives above the
// reader (mail/export), so the archive's owner hands it in (ArchiveHooks) rather than linking it.
#pragma once

#include <functional>
#include <string>

namespace harrowin {

struct PstEmlSource;

// Builds the complete RFC 822 text of `source` into `text` (CRLF line ends, no mbox status
// headers, attachments kept, the placeholder mail domain). False, or an empty text, means the
// embedded message could not be built.
using EmbeddedMessageBuilder =
    std::function<bool(const PstEmlSource& source, std::string& text, std::string& error)>;

// The file name of an embedded message: its subject ("Attached message" when empty) with
// control bytes and "*/:<>?\\| and the double quote turned into "_", cut to 120 bytes, plus ".eml".
std::string EmbeddedMessageFileName(const std::string& subject);

}  // namespace harrowin
