// Attachment staging for the document drivers.
#include "mail/render/attachment_staging.h"

#include <exception>

#include "mail/render/attachments/attachment_body_writers.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/render_log.h"
#include "mail/render/staged_attachment.h"

namespace morrick {
namespace {

void MarkDropped(StagedAttachment& record) {
  record.status = AttachmentFileState::Dropped;
  record.linked = false;
  record.link.clear();
}

bool Written(const AttachmentWriteStats& stats) { return stats.written != kNotMeasured; }

}  // namespace

void StageAttachmentCallback(void* data, const EmlMessage& message, StagedAttachment* record) {
  auto* ctx = static_cast<StagingContext*>(data);
  if (!ctx || !record || record->messageNumber < 0 || record->attachmentIndex < 0 || !ctx->files) return;
  AttachmentFileRow* row = nullptr;
  try {
    row = &ctx->files->Row(record->messageNumber, record->attachmentIndex);
    if (!row->used) {
      row->used = true;
      StageParsedAttachment(*ctx, message, record->descriptor, record->messageNumber, record->attachmentIndex, *row);
    }
    AttachmentFiles::ApplyRow(*row, *record);
  } catch (const std::exception&) {
    MarkDropped(*record);
    if (row) {
      row->used = true;
      row->state = AttachmentFileState::Dropped;
      row->linked = false;
    }
  }
}

void StageParsedAttachment(StagingContext& ctx, const EmlMessage& message, const AttachmentDescriptor& d,
                           std::int32_t messageNumber, std::int32_t attachmentNumber, AttachmentFileRow& row) {
  row.state = AttachmentFileState::Dropped;
  if (d.fromRawPart) {
    StageRawPartAttachment(ctx, d, messageNumber, attachmentNumber, row);
    return;
  }
  if (!ctx.partsListed) {
    if (ctx.rawText) {
      ListRawAttachmentParts(*ctx.rawText, ctx.parts);
      ctx.partsMatch = ctx.parts.size() == message.AttachmentCount();
    }
    ctx.partsListed = true;
  }
  const std::filesystem::path path = ctx.files->StagingPath(messageNumber, attachmentNumber, d.size);
  if (path.empty()) {
    DropAttachmentRow({}, row);
    return;
  }
  const std::string_view raw = ctx.rawText ? std::string_view(*ctx.rawText) : std::string_view();
  std::string name;
  AttachmentWriteStats stats;
  const bool ok = WriteAttachmentFromMessage(message, static_cast<std::size_t>(d.index < 0 ? 0 : d.index), raw,
                                             ctx.parts, ctx.partsMatch, path, name, stats);
  bool good = ok && !stats.writeFailed && Written(stats);
  if (good && d.sizeExact && d.size > 0 && stats.written == 0) good = false;
  const std::size_t index = static_cast<std::size_t>(d.index < 0 ? 0 : d.index);
  if (good && ctx.partsMatch && index < ctx.parts.size() && ctx.parts[index].base64 && !stats.rawCopy &&
      !Base64FitsStagedSize(raw, ctx.parts[index].bodyOffset, ctx.parts[index].bodyLength,
                            static_cast<std::int64_t>(stats.written))) {
    good = false;
  }
  if (!good) {
    DropAttachmentRow(path, row);
    return;
  }
  ctx.files->Commit(messageNumber, attachmentNumber, d.name, path, static_cast<std::int64_t>(stats.written), row);
}

void StageRawPartAttachment(StagingContext& ctx, const AttachmentDescriptor& d, std::int32_t messageNumber,
                            std::int32_t attachmentNumber, AttachmentFileRow& row) {
  row.state = AttachmentFileState::Dropped;
  if (!ctx.leafPartsListed) {
    if (ctx.rawText) WalkRawMimeParts(*ctx.rawText, ctx.leafParts);
    ctx.leafPartsListed = true;
  }
  if (!ctx.rawText || d.index < 0 || static_cast<std::size_t>(d.index) >= ctx.leafParts.size()) {
    DropAttachmentRow({}, row);
    return;
  }
  const std::filesystem::path path = ctx.files->StagingPath(messageNumber, attachmentNumber, d.size);
  if (path.empty()) {
    DropAttachmentRow({}, row);
    return;
  }
  const RawLeafPart& leaf = ctx.leafParts[static_cast<std::size_t>(d.index)];
  AttachmentWriteStats stats;
  const bool ok = WriteRawLeafPart(*ctx.rawText, leaf, path, stats);
  bool good = ok && Written(stats);
  if (good && leaf.encoding == TransferEncodingKind::kBase64 &&
      !Base64FitsStagedSize(*ctx.rawText, leaf.bodyOffset, leaf.bodyLength,
                            static_cast<std::int64_t>(stats.written))) {
    good = false;
  }
  if (!good) {
    if (!stats.error.empty()) {
      LogPrintf("morrick: attachment %d/%d not staged: %s", static_cast<int>(messageNumber),
                static_cast<int>(attachmentNumber), stats.error.c_str());
    }
    DropAttachmentRow(path, row);
    return;
  }
  ctx.files->Commit(messageNumber, attachmentNumber, d.name, path, static_cast<std::int64_t>(stats.written), row);
}

}  // namespace morrick
