// The reader's embedded-message builder and recovered-message marker.
#include "mail/export/mime/reader_hooks.h"

#include "mail/export/mime/mime_message_builder.h"
#include "mail/export/mime/recovered_message.h"

namespace harrowin {

bool BuildEmbeddedMessageText(const PstEmlSource& source, std::string& text, std::string& error) {
  MimeBuildStats stats;
  return BuildMimeMessage(source, MimeBuildOptions{}, text, stats, error) && !text.empty();
}

ArchiveHooks MimeArchiveHooks() { return {&BuildEmbeddedMessageText, &MarkRecoveredMessageIncomplete}; }

}  // namespace harrowin
