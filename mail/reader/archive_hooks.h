// What an archive calls in the layers above the reader while it reads a message: handed to each
// archive by its owner, so no process-wide state decides how another archive reads.
#pragma once

#include "mail/reader/embedded_message_builder.h"
#include "mail/reader/recovered_message_marker.h"

namespace harrowin {

struct ArchiveHooks {
  // Turns an embedded message into .eml text; empty: embedded messages count as attachments
  // that could not be built.
  EmbeddedMessageBuilder buildEmbeddedMessage;
  // In repair mode, adds the notes a damaged message's flags call for; empty: repair mode
  // only removes duplicate recipients.
  RecoveredMessageMarker markRecoveredMessage;
};

}  // namespace harrowin
