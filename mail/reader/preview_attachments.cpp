// Listing and staging the attachments of a message page.
#include "mail/reader/preview_attachments.h"

#include "mail/reader/pff_readers.h"

#include "mail/reader/preview_page.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/attachments/attachment_list_html.h"
#include "mail/render/attachments/attachment_names.h"
#include "mail/render/file_utils.h"
#include "platform/ascii_text.h"

namespace harrowin {
namespace {

struct MimeExtension {
  const char* type;
  const char* extension;
};

constexpr MimeExtension kExtensions[] = {
    {"message/rfc822", ".eml"}, {"application/vnd.ms-outlook", ".msg"},
    {"application/pdf", ".pdf"}, {"image/png", ".png"},   {"image/jpeg", ".jpg"},
    {"image/jpg", ".jpg"},      {"image/gif", ".gif"},    {"image/bmp", ".bmp"},
    {"image/tiff", ".tif"},     {"image/webp", ".webp"},  {"text/plain", ".txt"},
    {"text/html", ".html"},     {"text/calendar", ".ics"}, {"text/csv", ".csv"},
    {"application/zip", ".zip"},
};

void MarkFailed(morrick::StagedAttachment& staged, morrick::AttachmentFileRow* row) {
  staged.status = morrick::AttachmentFileState::Dropped;
  staged.linked = false;
  staged.link.clear();
  if (row != nullptr) {
    row->state = morrick::AttachmentFileState::Dropped;
    row->linked = false;
    row->link.clear();
  }
}

// Writes the attachment's bytes to its staging file once per job row.
void StageRow(morrick::AttachmentFiles& files, const PreviewAttachmentArgs& context,
              const ZelqAttachment& attachment, const morrick::AttachmentDescriptor& descriptor,
              morrick::AttachmentFileRow& row) {
  if (row.used) return;
  row.used = true;
  if (attachment.tooLarge) {
    morrick::DropAttachmentRow({}, row);
    return;
  }
  const auto size = static_cast<int64_t>(attachment.data.size());
  const std::filesystem::path path =
      files.StagingPath(context.messageNumber, descriptor.index, size);
  if (!path.empty() && morrick::WriteFileBytes(path, attachment.data)) {
    files.Commit(context.messageNumber, descriptor.index, descriptor.name, path, size, row);
  } else {
    morrick::DropAttachmentRow(path, row);
  }
}

}  // namespace

const char* ExtensionForMimeType(const std::string& lowerMimeType) {
  for (const MimeExtension& entry : kExtensions) {
    if (lowerMimeType == entry.type) return entry.extension;
  }
  return ".bin";
}

morrick::AttachmentDescriptor DescribeAttachment(const ZelqAttachment& attachment, int32_t index) {
  morrick::AttachmentDescriptor descriptor;
  descriptor.index = index;
  descriptor.name = attachment.name;
  descriptor.mimeType = platform::AsciiLower(attachment.mimeType);
  descriptor.contentId = attachment.contentId;
  descriptor.size = attachment.data.empty() ? static_cast<int64_t>(attachment.size)
                                            : static_cast<int64_t>(attachment.data.size());
  descriptor.sizeExact = true;
  if (descriptor.name.empty()) {
    descriptor.name = "attachment_" + std::to_string(index + 1) +
                      ExtensionForMimeType(descriptor.mimeType);
    descriptor.nameMadeUp = true;
  }
  return descriptor;
}

bool StageAttachment(const PreviewAttachmentArgs& context, const ZelqAttachment& attachment,
                     int32_t index, std::string& listHtml) {
  const morrick::AttachmentDescriptor descriptor = DescribeAttachment(attachment, index);
  const std::string sizeText = morrick::FormatByteSize(descriptor.size, descriptor.sizeExact);
  if (context.files == nullptr || context.links == nullptr) {
    morrick::AppendAttachmentItem(listHtml, descriptor.name, sizeText, {}, attachment.tooLarge != 0);
    return false;
  }
  morrick::StagedAttachment staged;
  staged.messageNumber = context.messageNumber;
  staged.attachmentIndex = index;
  staged.descriptor = descriptor;
  morrick::AttachmentFileRow* row = nullptr;
  try {
    row = &context.files->Row(context.messageNumber, index);
    StageRow(*context.files, context, attachment, descriptor, *row);
    morrick::AttachmentFiles::ApplyRow(*row, staged);
  } catch (...) {
    MarkFailed(staged, row);
  }
  const bool dropped = staged.status == morrick::AttachmentFileState::Dropped;
  std::string link;
  if (!dropped) {
    if (context.relativeLinks && staged.status == morrick::AttachmentFileState::Kept &&
        row != nullptr && row->linked) {
      link = row->link;
    } else if (!context.links->jobToken.empty()) {
      link = morrick::MakeAttachmentLinkUrl(*context.links, context.messageNumber, index);
    }
  }
  const bool embeddedOnly = !context.relativeLinks &&
                            staged.status == morrick::AttachmentFileState::Kept && !staged.linked;
  context.links->staged.push_back(std::move(staged));
  morrick::AppendAttachmentItem(listHtml, descriptor.name, sizeText, link, dropped);
  return embeddedOnly;
}

void PreviewAttachmentSink::operator()(const ZelqAttachment& attachment) {
  try {
    if (!attachment.contentId.empty() && HtmlReferencesCid(body_, attachment.contentId)) return;
    const int32_t index = next_++;
    if (StageAttachment(context_, attachment, index, listHtml_)) note_ = true;
  } catch (...) {
    // One unreadable attachment leaves the others listed.
  }
}

}  // namespace harrowin
