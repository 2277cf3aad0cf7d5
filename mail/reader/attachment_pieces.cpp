// The choice between reading an attachment whole and in pieces.
#include "mail/reader/attachment_pieces.h"

#include <algorithm>

namespace harrowin {

AttachmentRoute ChooseAttachmentRoute(uint64_t declared, uint64_t streamFrom, uint64_t heldBytes) {
  if (streamFrom == 0) return declared < kWholeAttachmentLimit ? AttachmentRoute::kWhole : AttachmentRoute::kTooLarge;
  const uint64_t from = std::min(streamFrom, kWholeAttachmentLimit);
  if (declared >= from || heldBytes + declared > from * 8) return AttachmentRoute::kPieces;
  return AttachmentRoute::kWhole;
}

}  // namespace harrowin
