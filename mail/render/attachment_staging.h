// Staging for the document drivers: the page renderer's per-attachment callback writes each
// listed attachment into its staging file once per job and records the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/render/attachment_descriptor.h"
#include "mail/render/mime/eml_message.h"
#include "mail/render/mime/mime_walk.h"

namespace morrick {

class AttachmentFiles;
struct AttachmentFileRow;
struct StagedAttachment;

// One per message page; the part lists are built on first need.
struct StagingContext {
  AttachmentFiles* files = nullptr;       // null: staging off
  const std::string* rawText = nullptr;   // the .eml as loaded
  std::vector<RawPartSpan> parts;         // top-level attachment parts of rawText
  bool partsListed = false;
  bool partsMatch = false;                // parts[n] is attachment n of the parsed message
  std::vector<RawLeafPart> leafParts;     // every attachment-like leaf of rawText
  bool leafPartsListed = false;
};

// The renderer's callback (HtmlRenderOptions::onAttachment); `data` is a StagingContext.
// Never throws: any failure leaves the record (and its row) dropped.
void StageAttachmentCallback(void* data, const EmlMessage& message, StagedAttachment* record);

void StageParsedAttachment(StagingContext& ctx, const EmlMessage& message, const AttachmentDescriptor& d,
                           std::int32_t messageNumber, std::int32_t attachmentNumber, AttachmentFileRow& row);
void StageRawPartAttachment(StagingContext& ctx, const AttachmentDescriptor& d, std::int32_t messageNumber,
                            std::int32_t attachmentNumber, AttachmentFileRow& row);

}  // namespace morrick
