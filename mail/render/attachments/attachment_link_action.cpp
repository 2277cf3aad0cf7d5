// URI actions for attachments saved beside the output PDF.
#include "mail/render/attachments/attachment_link_action.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

#include "mail/render/staged_attachment.h"

namespace morrick {

bool SetAttachmentLinkAction(QPDFObjectHandle& annotation, const StagedAttachment& record) {
  if (record.link.empty()) return false;
  try {
    if (!annotation.isDictionary()) return false;
    QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
    action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
    action.replaceKey("/URI", QPDFObjectHandle::newString(record.link));
    annotation.replaceKey("/A", action);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace morrick
