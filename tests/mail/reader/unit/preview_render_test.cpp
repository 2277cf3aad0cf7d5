// Preview pages of real archives: every message of every fixture renders into a folder of
// its own, and Python's html.parser finds nothing active or remote in any page. Document
// mode stages attachment bytes equal to libpff's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "mail/reader/libpff_api.h"
#include "mail/reader/preview_attachments.h"
#include "mail/reader/pst_archive.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/file_utils.h"
#include "mail/render/work_folder.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
const fs::path kPstDir = fs::path(FNRY_FIXTURES_DIR) / "pst";
const fs::path kChecker = fs::path(FNRY_SOURCE_DIR) / "tests/mail/reader/scripts/check_preview_pages.py";

class PreviewRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path loaded;
    std::string error;
    ASSERT_TRUE(harrowin::LoadLibpff(loaded, error)) << error;
  }

  static void OpenAll(harrowin::PstArchive& archive, const fs::path& file) {
    std::string error;
    ASSERT_TRUE(archive.Open(file, error, true)) << file << ": " << error;
    for (size_t row = 0; row < archive.folders.size(); ++row) {
      ASSERT_TRUE(archive.LoadAllMessages(static_cast<int>(row), error)) << error;
    }
  }

  // The checker's output; empty when every page passes.
  static std::string CheckPages(const std::vector<fs::path>& pages, const fs::path& list) {
    std::ofstream out(list);
    for (const fs::path& page : pages) out << page.string() << "\n";
    out.close();
    const std::string command = "python3 '" + kChecker.string() + "' '" + list.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run python3";
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    return status == 0 ? std::string() : text;
  }
};

TEST_F(PreviewRenderTest, EveryFixtureMessageGivesASafePage) {
  fnrytest::TempFolder temp("fnry-preview");
  std::vector<fs::path> pages;
  std::set<fs::path> folders;
  int messages = 0;
  for (const auto& entry : fs::directory_iterator(kPstDir)) {
    if (entry.path().extension() != ".pst") continue;
    harrowin::PstArchive archive;
    OpenAll(archive, entry.path());
    for (const harrowin::PstMessageInfo& row : archive.messages) {
      ++messages;
      fs::path html;
      fs::path folder;
      std::string error;
      if (!archive.RenderPreviewForMessage(row, html, folder, error)) {
        EXPECT_EQ(error, "Message has no HTML or plain text body.") << entry.path().filename();
        continue;
      }
      EXPECT_EQ(html, folder / "preview.html");
      EXPECT_EQ(folder.parent_path().filename(), "pst_preview");
      EXPECT_TRUE(folders.insert(folder).second) << "folder used twice: " << folder;
      pages.push_back(html);
    }
  }
  EXPECT_EQ(messages, 18);  // the e-mail messages of the fixtures README
  EXPECT_GE(pages.size(), 15u);
  EXPECT_EQ(CheckPages(pages, temp / "pages.txt"), "");
  for (const fs::path& folder : folders) morrick::DeleteWorkDir(folder);
}

TEST_F(PreviewRenderTest, TwoRendersTwoFoldersAndTheErrorSentences) {
  harrowin::PstArchive archive;
  fs::path html;
  fs::path folder;
  std::string error;
  EXPECT_FALSE(archive.RenderPreviewForMessage(harrowin::PstMessageInfo{}, html, folder, error));
  EXPECT_EQ(error, "Archive is not open.");
  EXPECT_FALSE(archive.RenderPreviewByIndex(0, html, folder, error));
  EXPECT_EQ(error, "Invalid message index.");

  OpenAll(archive, kPstDir / "sample1.pst");
  ASSERT_EQ(archive.messages.size(), 1u);
  fs::path html2;
  fs::path folder2;
  ASSERT_TRUE(archive.RenderPreviewByIndex(0, html, folder, error)) << error;
  ASSERT_TRUE(archive.RenderPreviewByIndex(0, html2, folder2, error)) << error;
  EXPECT_NE(folder, folder2);
  EXPECT_EQ(fnrytest::ReadFile(html), fnrytest::ReadFile(html2));
  EXPECT_FALSE(archive.RenderPreviewByIndex(1, html, folder, error));
  EXPECT_EQ(error, "Invalid message index.");
  EXPECT_TRUE(html.empty() && folder.empty());

  harrowin::PstMessageInfo missing = archive.messages[0];
  missing.indexInSource = 999;
  EXPECT_FALSE(archive.RenderPreviewForMessage(missing, html, folder, error));
  EXPECT_EQ(error, "Message not found in folder.");
  missing.folderRow = 999;
  EXPECT_FALSE(archive.RenderPreviewForMessage(missing, html, folder, error));
  EXPECT_EQ(error, "Folder item unavailable.");
  morrick::DeleteWorkDir(folder2.parent_path());
}

// Document mode: each listed attachment is staged with libpff's bytes, listed with a
// placeholder link, and the block ends with the embedded-only note.
TEST_F(PreviewRenderTest, DocumentModeStagesAttachmentBytes) {
  fnrytest::TempFolder temp("fnry-preview-doc");
  harrowin::PstArchive archive;
  OpenAll(archive, kPstDir / "outlook.pst");
  int index = -1;
  for (size_t i = 0; i < archive.messages.size(); ++i) {
    if (archive.messages[i].hasAttachments) index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0);
  std::vector<std::string> expected;
  std::string error;
  ASSERT_TRUE(archive.ReadMessageAttachments(
      archive.messages[index], [&](const harrowin::ZelqAttachment& a) { expected.push_back(a.data); },
      error));
  ASSERT_FALSE(expected.empty());

  morrick::AttachmentFiles files;
  files.stagingRoot = temp / "staging";
  files.folder.outputPath = temp / "out.pdf";
  morrick::AttachmentLinkTable links;
  links.jobToken = std::string(32, 'a');
  harrowin::PreviewAttachmentArgs context{&files, &links, false, 3};
  fs::path html;
  fs::path folder;
  ASSERT_TRUE(archive.RenderPreviewWithAttachments(index, context, html, folder, error)) << error;
  const std::string page = fnrytest::ReadFile(html);
  ASSERT_EQ(links.staged.size(), expected.size());  // no inline picture referenced by this body
  for (size_t a = 0; a < expected.size(); ++a) {
    const morrick::StagedAttachment& staged = links.staged[a];
    EXPECT_EQ(staged.messageNumber, 3);
    EXPECT_EQ(staged.status, morrick::AttachmentFileState::Kept);
    EXPECT_EQ(fnrytest::ReadFile(staged.stagedPath), expected[a]) << a;
  }
  EXPECT_NE(page.find("https://"), std::string::npos);
  EXPECT_NE(page.find("The files are embedded in this PDF."), std::string::npos);
  EXPECT_LT(page.find("class=\"att\""), page.find("</body>"));
  EXPECT_EQ(CheckPages({html}, temp / "pages.txt"), "");
  morrick::DeleteWorkDir(folder);
}

}  // namespace
