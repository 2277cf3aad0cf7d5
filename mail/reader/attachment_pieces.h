// The export's route for large attachments: their data stays in the archive and is read in
// pieces while the message is written, so no message is whole in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "mail/reader/zelq_attachment.h"

namespace harrowin {

// Whole reads stop here: the buffer of one attachment stays below 2 GiB.
inline constexpr uint64_t kWholeAttachmentLimit = uint64_t(1) << 31;
// The export reads attachments of this size and up in pieces.
inline constexpr uint64_t kDefaultStreamAttachmentsFrom = uint64_t(1) << 20;

enum class AttachmentRoute {
  kWhole,     // read into ZelqAttachment::data
  kPieces,    // left in the archive, read while the message is written
  kTooLarge,  // not read at all
};

// `streamFrom`: attachments of this size and up go in pieces (0: none do). `heldBytes`: what
// the message's attachments already hold in memory; beyond 8 times `streamFrom` the rest go in
// pieces too, so many middle-sized attachments do not add up.
AttachmentRoute ChooseAttachmentRoute(uint64_t declared, uint64_t streamFrom, uint64_t heldBytes);

// Receives one attachment's data in order; false stops the reading.
using AttachmentPieceSink = std::function<bool(std::string_view piece)>;

// Reads the streamed attachments of the message being written. Valid only during the walk's
// sink call that hands it out (PstEmlSource::pieces).
class AttachmentPieces {
 public:
  virtual ~AttachmentPieces() = default;
  // Hands exactly `attachment.size` bytes to `sink`; what cannot be read comes as zeros, and
  // the damage goes into the message's flags. False only when the sink stopped.
  [[nodiscard]] virtual bool Read(const ZelqAttachment& attachment,
                                  const AttachmentPieceSink& sink) = 0;
};

}  // namespace harrowin
