// The attachment list of a message page and the staging of its files for the document
// export. The preview itself lists no attachments.
#pragma once

#include <cstdint>
#include <string>

#include "mail/reader/zelq_attachment.h"
#include "mail/render/attachment_descriptor.h"

namespace morrick {
class AttachmentFiles;
struct AttachmentLinkTable;
}  // namespace morrick

namespace harrowin {

// The attachment options of a render; any member may be null.
struct PreviewAttachmentArgs {
  morrick::AttachmentFiles* files = nullptr;
  morrick::AttachmentLinkTable* links = nullptr;
  bool relativeLinks = false;  // link to the row's own relative link (HTML output)
  int32_t messageNumber = 0;
};

// The descriptor of one listed attachment; an unnamed one gets "attachment_<index + 1>" and
// an extension by its MIME type.
morrick::AttachmentDescriptor DescribeAttachment(const ZelqAttachment& attachment, int32_t index);

// The extension of a made-up name for the lower-cased MIME type (".bin" for the unknown).
const char* ExtensionForMimeType(const std::string& lowerMimeType);

// Lists one attachment in `listHtml`, staging its bytes when the job and the link table are
// given. True when the file is only embedded (the block then ends with the embedded note).
bool StageAttachment(const PreviewAttachmentArgs& context, const ZelqAttachment& attachment,
                     int32_t index, std::string& listHtml);

// Handles the attachments of one message in turn: skips inline pictures that the body shows,
// numbers the rest and stages them. Exceptions of one attachment skip that attachment.
class PreviewAttachmentSink {
 public:
  PreviewAttachmentSink(const PreviewAttachmentArgs& context, std::string lowercasedBody,
                        std::string& listHtml)
      : context_(context), body_(std::move(lowercasedBody)), listHtml_(listHtml) {}

  void operator()(const ZelqAttachment& attachment);

  int32_t listed() const { return next_; }
  bool embeddedNote() const { return note_; }

 private:
  const PreviewAttachmentArgs& context_;
  std::string body_;
  std::string& listHtml_;
  int32_t next_ = 0;
  bool note_ = false;
};

}  // namespace harrowin
