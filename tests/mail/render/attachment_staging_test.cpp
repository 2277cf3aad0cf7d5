// Staging of the listed attachments while a page renders: once per job, kept or dropped by
// what was written, by the base64 text's own size and by the room on the volume.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mail/render/attachment_staging.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_list.h"
#include "mail/render/render_test_support.h"
#include "mail/render/staged_attachment.h"

namespace morrick {
namespace {

using namespace render_test;

struct Staged {
  StagedAttachment record;
  bool fileLeft = false;  // a file is left in the staging folder
  std::string content;    // of the staged file
};

// Stages attachment 0 of `parsedText` (listed from the parser or from the raw walk) with
// `rawText` as the loaded text; `tweak` may change the descriptor first.
Staged StageFirst(const std::string& parsedText, const std::string& rawText, bool fromRaw,
                  void (*tweak)(AttachmentDescriptor&) = nullptr, std::int32_t messageNumber = 0) {
  ScratchFolder folder;
  EmlMessage message;
  message.Parse(parsedText);
  std::vector<AttachmentDescriptor> list;
  ListAttachments(message, &rawText, "", list, fromRaw);
  EXPECT_FALSE(list.empty());
  AttachmentFiles files;
  files.stagingRoot = folder.path() / "att";
  files.folder.outputPath = folder.path() / "doc.pdf";
  StagingContext ctx;
  ctx.files = &files;
  ctx.rawText = &rawText;
  Staged out;
  out.record.messageNumber = messageNumber;
  out.record.descriptor = list.empty() ? AttachmentDescriptor() : list[0];
  if (tweak) tweak(out.record.descriptor);
  StageAttachmentCallback(&ctx, message, &out.record);
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(files.stagingRoot, ec)) out.fileLeft |= e.is_regular_file();
  if (!out.record.stagedPath.empty()) out.content = ReadFile(out.record.stagedPath);
  return out;
}

TEST(AttachmentStaging, KeptOrDroppedTable) {
  const std::string good = MakeMessage("s", "body", {{"a.txt", "text/plain", "hello world"}});
  const std::string empty = MakeMessage("s", "body", {{"e.bin", "application/octet-stream", ""}});
  // The same message whose raw text holds a longer base64 body than the parser decoded.
  std::string longer = good;
  longer.replace(longer.find(Base64("hello world")), Base64("hello world").size(), Base64("hello world, and more"));
  const struct {
    const char* what;
    std::string parsed;
    std::string raw;
    bool fromRaw;
    void (*tweak)(AttachmentDescriptor&);
    std::optional<std::string> freeSpaceMb;
    AttachmentFileState state;
    std::int64_t size;
  } cases[] = {
      {"parsed attachment kept", good, good, false, nullptr, std::nullopt, AttachmentFileState::Kept, 11},
      {"raw part kept", good, good, true, nullptr, std::nullopt, AttachmentFileState::Kept, 11},
      {"known as 1,000 bytes, 0 written: dropped", empty, empty, false,
       [](AttachmentDescriptor& d) { d.size = 1000; d.sizeExact = true; }, std::nullopt, AttachmentFileState::Dropped, -1},
      {"base64 text decodes to more than was written: dropped", good, longer, false, nullptr, std::nullopt,
       AttachmentFileState::Dropped, -1},
      {"no room on the volume: dropped (parsed)", good, good, false, nullptr, "1", AttachmentFileState::Dropped, -1},
      {"no room on the volume: dropped (raw)", good, good, true, nullptr, "1", AttachmentFileState::Dropped, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard space("MORRICK_FREE_SPACE_MB", c.freeSpaceMb);
    const Staged s = StageFirst(c.parsed, c.raw, c.fromRaw, c.tweak);
    EXPECT_EQ(s.record.status, c.state);
    EXPECT_EQ(s.fileLeft, c.state == AttachmentFileState::Kept);
    if (c.state == AttachmentFileState::Kept) {
      EXPECT_EQ(s.record.size, c.size);
      EXPECT_EQ(s.content, "hello world");
    } else {
      EXPECT_FALSE(s.record.linked);
      EXPECT_EQ(s.record.link, "");
    }
  }
}

TEST(AttachmentStaging, NegativeMessageNumberIsLeftAlone) {
  const std::string good = MakeMessage("s", "body", {{"a.txt", "text/plain", "hello"}});
  const Staged s = StageFirst(good, good, false, nullptr, -1);
  EXPECT_EQ(s.record.status, AttachmentFileState::New);
  EXPECT_TRUE(s.record.stagedPath.empty());
  EXPECT_FALSE(s.fileLeft);
}

// A page rendered twice (after a revalidation) stages each attachment once and gets the same
// outcome both times.
TEST(AttachmentStaging, SecondRenderingStagesNothingAgain) {
  ScratchFolder folder;
  const std::string text = MakeMessage("s", "body", {{"a.txt", "text/plain", "one"}, {"b.txt", "text/plain", "two"}});
  EmlMessage message;
  message.Parse(text);
  std::vector<AttachmentDescriptor> list;
  ListAttachments(message, &text, "", list, true);
  ASSERT_EQ(list.size(), 2u);
  AttachmentFiles files;
  files.stagingRoot = folder.path() / "att";
  files.folder.outputPath = folder.path() / "doc.pdf";
  StagingContext ctx;
  ctx.files = &files;
  ctx.rawText = &text;
  std::vector<StagedAttachment> first, second;
  for (std::vector<StagedAttachment>* round : {&first, &second}) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      StagedAttachment r;
      r.attachmentIndex = static_cast<std::int32_t>(i);
      r.descriptor = list[i];
      StageAttachmentCallback(&ctx, message, &r);
      round->push_back(r);
    }
    // Between the rounds the staged file is replaced: a second write would restore it.
    if (round == &first) WriteFile(first[0].stagedPath, "ONE");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(second[i].status, AttachmentFileState::Kept);
    EXPECT_EQ(second[i].status, first[i].status);
    EXPECT_EQ(second[i].stagedPath, first[i].stagedPath);
    EXPECT_EQ(second[i].size, first[i].size);
  }
  EXPECT_EQ(ReadFile(first[0].stagedPath), "ONE");
  EXPECT_EQ(ReadFile(first[1].stagedPath), "two");
}

}  // namespace
}  // namespace morrick
