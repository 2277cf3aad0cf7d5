// PstArchive: one message as an HTML page in a numbered folder of the work folder.
#include "mail/reader/pst_archive.h"

#include "mail/reader/libpff_api.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/preview_attachments.h"
#include "mail/reader/preview_page.h"
#include "mail/render/attachments/attachment_list_html.h"
#include "mail/render/file_utils.h"
#include "mail/render/work_folder.h"
#include "platform/ascii_text.h"

namespace harrowin {
// Reads one message's body and, if asked, its attachments while the item is open, then writes the
// page as preview.html into a newly made numbered directory under the work folder. The three other
// methods check or look up the message and end in RenderPreview, with or without an attachment
// context. A message without a body still gets a page if at least one attachment was listed.
bool PstArchive::RenderPreview(const PstMessageInfo& message, const PreviewAttachmentArgs* context,
                               std::filesystem::path& htmlPath, std::filesystem::path& folderPath,
                               std::string& error) {
  htmlPath.clear();
  folderPath.clear();
  error.clear();
  if (!isOpen) {
    error = "Archive is not open.";
    return false;
  }
  // Lasts to the end of the function, so it spans the writing of the page as well as the reading
  // of the message.
  BusyScope busyScope(*this);
  // These outlive the callback on purpose: the item is used only inside it, and the page is built
  // from these copies.
  std::string body;
  std::string block;
  bool listed = false;
  const bool opened = WithMessage(
      message,
      [&](libpff_item_t* item) {
        PstEmlSource bodies;
        // Has to come before the bodies are read, as it sets the code page for decoding their
        // text.
        SetCodepageFor(item);
        // The HTML body wins and plain text is the fallback; if neither can be read, body stays
        // empty.
        if (FillBodies(item, bodies)) body = bodies.htmlBody.empty() ? bodies.plainBody : bodies.htmlBody;
        if (context == nullptr || !GetLibpffApi().HasAttachments()) return;
        morrick::OpenAttachmentList(block);
        PreviewAttachmentSink sink(*context, platform::AsciiLower(body), block);
        // Attachment data is read only when there is a place for both files and links; otherwise
        // the attachments are listed without their contents.
        const bool withData = context->files != nullptr && context->links != nullptr;
        ReadAttachments(item, [&sink](const ZelqAttachment& a) { sink(a); }, nullptr,
                        {.readData = withData, .reportTooLarge = true});
        morrick::CloseAttachmentList(block, sink.embeddedNote());
        // The block is opened and closed even when nothing is found, so the sink's count, not the
        // block's text, decides whether it goes into the page.
        listed = sink.listed() > 0;
      },
      error);
  if (!opened) return false;
  if (body.empty() && !listed) {
    error = "Message has no HTML or plain text body.";
    return false;
  }

  const std::filesystem::path workDir = morrick::GetProcessWorkDir();
  // Without a work folder htmlPath stays empty, and the write check below turns that into an
  // error.
  if (!workDir.empty()) {
    const std::filesystem::path root = workDir / "pst_preview";
    (void)morrick::EnsureDirectory(root);
    // Every archive object counts from 0, so a number another object used is skipped: a
    // folder is only taken when this call made it.
    std::error_code ec;
    for (int tries = 0; tries < 10000; ++tries) {
      folderPath = root / std::to_string(previewCounter.fetch_add(1));
      // create_directory returns false without an error for a directory that exists, so with 0 and
      // 1 present a counter at 0 goes on to 2. A real error ends the loop at once, since further
      // numbers would not help.
      if (std::filesystem::create_directory(folderPath, ec) || ec) break;
    }
    htmlPath = folderPath / "preview.html";
  }
  std::string page = BuildMessageHtml(message, body);
  if (listed) page = InsertAttachmentsBlock(page, block);
  if (htmlPath.empty() || !morrick::WriteFileBytes(htmlPath, page)) {
    error = "Failed to write preview HTML.";
    return false;
  }
  return true;
}

// Takes the row itself, so the message does not have to be in messages.
bool PstArchive::RenderPreviewForMessage(const PstMessageInfo& message,
                                         std::filesystem::path& htmlPath,
                                         std::filesystem::path& folderPath, std::string& error) {
  return RenderPreview(message, nullptr, htmlPath, folderPath, error);
}

// The paths are cleared here as well because the index check can return before RenderPreview would
// do it.
bool PstArchive::RenderPreviewByIndex(int index, std::filesystem::path& htmlPath,
                                      std::filesystem::path& folderPath, std::string& error) {
  htmlPath.clear();
  folderPath.clear();
  if (!isOpen || index < 0 || index >= static_cast<int>(messages.size())) {
    error = "Invalid message index.";
    return false;
  }
  return RenderPreview(messages[static_cast<size_t>(index)], nullptr, htmlPath, folderPath, error);
}

// Same index rules as RenderPreviewByIndex, but the context makes the page carry the attachment
// list.
bool PstArchive::RenderPreviewWithAttachments(int index, const PreviewAttachmentArgs& context,
                                              std::filesystem::path& htmlPath,
                                              std::filesystem::path& folderPath,
                                              std::string& error) {
  htmlPath.clear();
  folderPath.clear();
  if (!isOpen || index < 0 || index >= static_cast<int>(messages.size())) {
    error = "Invalid message index.";
    return false;
  }
  return RenderPreview(messages[static_cast<size_t>(index)], &context, htmlPath, folderPath, error);
}

}  // namespace harrowin
