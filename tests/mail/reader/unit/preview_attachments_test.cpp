// Listing and staging of a page's attachments: made-up names, too-large marks, relative
// links, the embedded-only answer and the skipping of inline pictures.
#include "mail/reader/preview_attachments.h"

#include <gtest/gtest.h>

#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace {

using harrowin::ZelqAttachment;

ZelqAttachment Make(std::string name, std::string type, std::string data, std::string cid = {}) {
  ZelqAttachment a;
  a.name = std::move(name);
  a.mimeType = std::move(type);
  a.contentId = std::move(cid);
  a.size = data.size();
  a.data = std::move(data);
  return a;
}

TEST(PreviewAttachments, MadeUpNames) {
  const struct {
    const char* type;
    int index;
    const char* name;
  } cases[] = {
      {"application/pdf", 2, "attachment_3.pdf"}, {"Image/JPEG", 0, "attachment_1.jpg"},
      {"image/jpg", 0, "attachment_1.jpg"},       {"message/rfc822", 4, "attachment_5.eml"},
      {"text/calendar", 0, "attachment_1.ics"},   {"application/x-foo", 0, "attachment_1.bin"},
      {"", 9, "attachment_10.bin"},
  };
  for (const auto& c : cases) {
    const morrick::AttachmentDescriptor d = harrowin::DescribeAttachment(Make("", c.type, "x"), c.index);
    EXPECT_EQ(d.name, c.name) << c.type;
    EXPECT_TRUE(d.nameMadeUp);
  }
  const morrick::AttachmentDescriptor named = harrowin::DescribeAttachment(Make("a.txt", "TEXT/Plain", "abc"), 0);
  EXPECT_EQ(named.name, "a.txt");
  EXPECT_EQ(named.mimeType, "text/plain");
  EXPECT_EQ(named.size, 3);
  EXPECT_FALSE(named.nameMadeUp);
}

// Without a job nothing is staged: the name and size are listed, a too-large one marked.
TEST(PreviewAttachments, ListOnlyWithoutAJob) {
  std::string block;
  harrowin::PreviewAttachmentArgs context;
  ZelqAttachment big = Make("big.iso", "application/octet-stream", "");
  big.size = 3221225472ULL;
  big.tooLarge = 1;
  EXPECT_FALSE(harrowin::StageAttachment(context, Make("", "application/pdf", "12345"), 2, block));
  EXPECT_FALSE(harrowin::StageAttachment(context, big, 3, block));
  EXPECT_NE(block.find("attachment_3.pdf <span style=\"color:#888;\">(5 B)</span>"), std::string::npos) << block;
  EXPECT_NE(block.find("big.iso <span style=\"color:#888;\">(3.0 GB)</span> <span style=\"color:#a00;\">(could not be saved)</span>"),
            std::string::npos)
      << block;
  EXPECT_EQ(block.find("href"), std::string::npos);
}

struct Job {
  fnrytest::TempFolder temp{"fnry-stage"};
  morrick::AttachmentFiles files;
  morrick::AttachmentLinkTable links;
  Job() {
    files.stagingRoot = temp / "staging";
    files.folder.outputPath = temp / "doc.html";
    links.jobToken = std::string(32, 'b');
  }
};

TEST(PreviewAttachments, StagingForTheDocumentExport) {
  {  // Embedded only: staged, placeholder link, the note is asked for.
    Job job;
    std::string block;
    harrowin::PreviewAttachmentArgs context{&job.files, &job.links, false, 4};
    EXPECT_TRUE(harrowin::StageAttachment(context, Make("a.txt", "text/plain", "hello"), 0, block));
    ASSERT_EQ(job.links.staged.size(), 1u);
    const morrick::StagedAttachment& s = job.links.staged[0];
    EXPECT_EQ(s.status, morrick::AttachmentFileState::Kept);
    EXPECT_EQ(fnrytest::ReadFile(s.stagedPath), "hello");
    EXPECT_NE(block.find("href=\"https://"), std::string::npos) << block;
    EXPECT_NE(block.find("/4/0"), std::string::npos) << block;
  }
  {  // Relative links: saved beside the document, the row's own link, no note.
    Job job;
    job.files.allToFolder = true;
    std::string block;
    harrowin::PreviewAttachmentArgs context{&job.files, &job.links, true, 0};
    EXPECT_FALSE(harrowin::StageAttachment(context, Make("r\xC3\xA9sum\xC3\xA9.pdf", "application/pdf", "%PDF"), 0, block));
    ASSERT_EQ(job.links.staged.size(), 1u);
    EXPECT_TRUE(job.links.staged[0].linked);
    EXPECT_NE(block.find("href=\"./doc_attachments/r%C3%A9sum%C3%A9.pdf\""), std::string::npos) << block;
  }
  {  // Too large: dropped without a file, no link, marked.
    Job job;
    std::string block;
    ZelqAttachment big = Make("big.bin", "", "");
    big.size = 1;
    big.tooLarge = 1;
    harrowin::PreviewAttachmentArgs context{&job.files, &job.links, false, 0};
    EXPECT_FALSE(harrowin::StageAttachment(context, big, 0, block));
    ASSERT_EQ(job.links.staged.size(), 1u);
    EXPECT_EQ(job.links.staged[0].status, morrick::AttachmentFileState::Dropped);
    EXPECT_EQ(block.find("href"), std::string::npos);
    EXPECT_NE(block.find("(could not be saved)"), std::string::npos);
  }
  {  // A row handled before is not written again.
    Job job;
    std::string block;
    harrowin::PreviewAttachmentArgs context{&job.files, &job.links, false, 0};
    job.files.Row(0, 0).used = true;
    EXPECT_FALSE(harrowin::StageAttachment(context, Make("a", "", "x"), 0, block));
    EXPECT_TRUE(job.links.staged[0].stagedPath.empty());
  }
}

// Inline pictures that the body shows are not listed, and the numbering skips them.
TEST(PreviewAttachments, SinkSkipsReferencedInlinePictures) {
  std::string block;
  harrowin::PreviewAttachmentArgs context;
  harrowin::PreviewAttachmentSink sink(context, "<img src=\"cid:logo\"><img src=\"cid:logo2x\">", block);
  sink(Make("logo.png", "image/png", "p", "logo"));
  sink(Make("", "image/png", "p", "logo2"));  // "cid:logo2x" is no reference to logo2
  sink(Make("", "application/pdf", "d"));
  EXPECT_EQ(sink.listed(), 2);
  EXPECT_EQ(block.find("logo.png"), std::string::npos);
  EXPECT_NE(block.find("attachment_1.png"), std::string::npos);
  EXPECT_NE(block.find("attachment_2.pdf"), std::string::npos);
  EXPECT_FALSE(sink.embeddedNote());
}

}  // namespace
