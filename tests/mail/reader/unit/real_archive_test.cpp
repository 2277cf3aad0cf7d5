// The reader over real archives from other programs, cross-checked against the reference
// counts of the fixtures and against pffexport's folder tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/embedded_message_builder.h"
#include "mail/reader/libpff_api.h"
#include "mail/reader/pst_archive.h"
#include "testing/temp_folder.h"

namespace {

const std::filesystem::path kPstDir = std::filesystem::path(FNRY_FIXTURES_DIR) / "pst";

struct Reference {
  const char* file;
  int messages;
  int attachments = 0;  // of the messages themselves (an embedded message's are inside it)
  int embedded = 0;
};

// From the fixtures' README (e-mail items, attachments and embedded messages per archive).
const Reference kReferences[] = {
    {"outlook.pst", 2, 22},      {"dist-list.pst", 0},      {"passworded.pst", 0},
    {"sample1.pst", 1, 1},       {"sample2.pst", 1, 1},     {"submessage.pst", 1, 0, 1},
    {"test_ansi.pst", 0},        {"test_unicode.pst", 0},   {"testPST_variousBodyTypes.pst", 4},
    {"attachAndInline.pst", 1, 2}, {"msgInMsg.pst", 1, 1, 1}, {"200 recipients.pst", 1},
    {"user1@test.lab.pst", 6, 1, 1}, {"32-bit.pst", 0},     {"Empty.pst", 0},
};

class RealArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::path loaded;
    std::string error;
    ASSERT_TRUE(harrowin::LoadLibpff(loaded, error)) << error;
  }

  // Opens and loads every folder's rows; the e-mail rows of the whole archive.
  static int LoadAll(harrowin::PstArchive& archive) {
    int total = 0;
    for (size_t row = 0; row < archive.folders.size(); ++row) {
      std::string error;
      EXPECT_TRUE(archive.LoadAllMessages(static_cast<int>(row), error)) << error;
      total += static_cast<int>(archive.folders[row].messageIndices.size());
    }
    return total;
  }

  static std::vector<harrowin::PstEmlSource> Sources(harrowin::PstArchive& archive) {
    std::vector<harrowin::PstEmlSource> sources;
    for (size_t row = 0; row < archive.folders.size(); ++row) {
      std::string error;
      EXPECT_TRUE(archive.ForEachMessage(
          static_cast<int>(row), nullptr,
          [&sources](const harrowin::PstMessageInfo&, harrowin::PstEmlSource& source) {
            sources.push_back(std::move(source));
            return true;
          },
          error))
          << error;
    }
    return sources;
  }
};

TEST_F(RealArchiveTest, MessageCountsMatchTheReference) {
  for (const Reference& reference : kReferences) {
    harrowin::PstArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(kPstDir / reference.file, error, true)) << reference.file << ": " << error;
    EXPECT_EQ(LoadAll(archive), reference.messages) << reference.file;
    // The walk of an export sees the same messages as the list.
    EXPECT_EQ(static_cast<int>(Sources(archive).size()), reference.messages) << reference.file;
  }
}

// pffexport writes each item into a folder such as "Message00001".
bool IsItemFolderName(const std::string& name) {
  if (name.size() < 6) return false;
  const size_t digits = name.size() - 5;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    const bool letter = (name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z');
    if (i < digits ? !letter : !digit) return false;
  }
  return true;
}

// Folder directories of a pffexport tree, relative to its root; item folders are skipped.
std::set<std::string> PffexportFolders(const std::filesystem::path& pst, const std::filesystem::path& work) {
  const std::string target = (work / "x").string();
  const std::string command = "pffexport -q -f all -t '" + target + "' '" + pst.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::set<std::string> folders;
  const std::filesystem::path root = work / "x.export";
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    if (IsItemFolderName(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    folders.insert(std::filesystem::relative(it->path(), root).string());
  }
  return folders;
}

// With embedded messages turned into .eml files, as the application reads them: the
// attachments and embedded messages of the reference, and no damage flags on sound archives.
TEST_F(RealArchiveTest, AttachmentCountsMatchTheReference) {
  for (const Reference& reference : kReferences) {
    harrowin::PstArchive archive;
    archive.embeddedAsEml = true;
    archive.hooks.buildEmbeddedMessage =
        [](const harrowin::PstEmlSource& source, std::string& text, std::string&) {
          text = "Subject: " + source.subject + "\r\n";
          return true;
        };
    std::string error;
    ASSERT_TRUE(archive.Open(kPstDir / reference.file, error, true)) << reference.file << ": " << error;
    int attachments = 0;
    int embedded = 0;
    for (const auto& source : Sources(archive)) {
      EXPECT_EQ(source.flags & harrowin::kDamageFlagMask, 0u) << reference.file << ": " << source.subject;
      for (const auto& attachment : source.attachments) {
        ++(attachment.mimeType == "message/rfc822" ? embedded : attachments);
      }
    }
    EXPECT_EQ(attachments, reference.attachments) << reference.file;
    EXPECT_EQ(embedded, reference.embedded) << reference.file;
  }
}

TEST_F(RealArchiveTest, FolderTreeMatchesPffexport) {
  if (std::system("command -v pffexport >/dev/null 2>&1") != 0) GTEST_SKIP() << "pffexport missing";
  for (const Reference& reference : kReferences) {
    fnrytest::TempFolder work;
    const std::set<std::string> expected = PffexportFolders(kPstDir / reference.file, work.path());
    harrowin::PstArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(kPstDir / reference.file, error, true)) << error;
    std::set<std::string> ours;
    for (const harrowin::PstFolderInfo& folder : archive.folders) {
      if (folder.parent < 0) continue;  // the root is the export folder itself
      std::string path = folder.path.substr(folder.path.find('\\') + 1);
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      ours.insert(path);
    }
    EXPECT_EQ(ours, expected) << reference.file;
  }
}

bool HasFolder(const harrowin::PstArchive& archive, const std::string& name) {
  for (const auto& folder : archive.folders) {
    if (folder.name == name) return true;
  }
  return false;
}

TEST_F(RealArchiveTest, UnicodeFolderNamesArriveIntact) {
  harrowin::PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(kPstDir / "outlook.pst", error, true)) << error;
  EXPECT_TRUE(HasFolder(archive, "\xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1"));  // 收件箱

  harrowin::PstArchive japanese;
  ASSERT_TRUE(japanese.Open(kPstDir / "msgInMsg.pst", error, true)) << error;
  bool found = false;
  for (const auto& folder : japanese.folders) {
    for (unsigned char c : folder.name) {
      if (c >= 0xE3 && c <= 0xE9) found = true;  // a CJK or kana lead byte
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(RealArchiveTest, BodiesOfTheBodyTypeArchives) {
  harrowin::PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(kPstDir / "testPST_variousBodyTypes.pst", error, true)) << error;
  const auto sources = Sources(archive);
  ASSERT_EQ(sources.size(), 4u);
  for (const auto& source : sources) {
    EXPECT_TRUE(!source.htmlBody.empty() || !source.plainBody.empty()) << source.subject;
    EXPECT_EQ(source.flags & harrowin::kFlagBodyMissing, 0u) << source.subject;
  }

  harrowin::PstArchive inline_;
  ASSERT_TRUE(inline_.Open(kPstDir / "attachAndInline.pst", error, true)) << error;
  const auto inlineSources = Sources(inline_);
  ASSERT_EQ(inlineSources.size(), 1u);
  EXPECT_NE(inlineSources[0].htmlBody.find("<"), std::string::npos);
  EXPECT_EQ(inlineSources[0].htmlBody.find("\\htmlrtf"), std::string::npos);
  EXPECT_EQ(inlineSources[0].attachments.size(), 2u);
  EXPECT_EQ(inlineSources[0].flags & harrowin::kDamageFlagMask, 0u);
}

TEST_F(RealArchiveTest, RecipientsAndAttachments) {
  harrowin::PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(kPstDir / "200 recipients.pst", error, true)) << error;
  auto sources = Sources(archive);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].recipients.size(), 200u);
  EXPECT_FALSE(sources[0].htmlBody.empty());
  EXPECT_NE(sources[0].deliveryTime, 0u);

  harrowin::PstArchive outlook;
  ASSERT_TRUE(outlook.Open(kPstDir / "outlook.pst", error, true)) << error;
  size_t attachments = 0;
  for (const auto& source : Sources(outlook)) {
    attachments += source.attachments.size();
    for (const auto& attachment : source.attachments) EXPECT_EQ(attachment.data.size(), attachment.size);
  }
  EXPECT_EQ(attachments, 22u);
}

// An embedded message becomes an .eml attachment through the installed builder.
TEST_F(RealArchiveTest, EmbeddedMessageThroughTheBuilder) {
  harrowin::PstArchive archive;
  archive.hooks.buildEmbeddedMessage =
      [](const harrowin::PstEmlSource& source, std::string& text, std::string&) {
        text = "Subject: " + source.subject + "\r\n\r\n" + source.plainBody;
        return true;
      };
  archive.embeddedAsEml = true;
  std::string error;
  ASSERT_TRUE(archive.Open(kPstDir / "submessage.pst", error, true)) << error;
  const auto sources = Sources(archive);
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_EQ(sources[0].attachments.size(), 1u);
  const auto& attachment = sources[0].attachments[0];
  EXPECT_EQ(attachment.mimeType, "message/rfc822");
  EXPECT_EQ(attachment.name.substr(attachment.name.size() - 4), ".eml");
  EXPECT_EQ(attachment.data.rfind("Subject: ", 0), 0u);
  EXPECT_EQ(attachment.size, attachment.data.size());
}

// Damaged files fail inside libpff's open with libpff's own text (which carries the path),
// as they do in pffinfo, and never end the process.
TEST_F(RealArchiveTest, DamagedFilesAreRefusedWithLibpffsText) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kPstDir / "damaged")) {
    const std::string file = entry.path().filename().string();
    ++seen;
    harrowin::PstArchive archive;
    std::string error;
    EXPECT_FALSE(archive.Open(entry.path(), error, true)) << file;
    EXPECT_EQ(error.rfind("libpff_file_open: unable to open file", 0), 0u) << file << ": " << error;
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_FALSE(archive.isOpen);
  }
  EXPECT_GE(seen, 3);
}

TEST_F(RealArchiveTest, OpenErrors) {
  harrowin::PstArchive archive;
  std::string error;
  EXPECT_FALSE(archive.Open("", error, true));
  EXPECT_EQ(error, "PST path empty.");
  EXPECT_FALSE(archive.Open(kPstDir / "no-such.pst", error, true));
  EXPECT_EQ(error, "PST file not found.");
  fnrytest::TempFolder work;
  const auto text = work.path() / "text.pst";
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("this is not an archive at all, just some text to fill a header", f);
  std::fclose(f);
  EXPECT_FALSE(archive.Open(text, error, true));
  EXPECT_EQ(error, "Not a valid PST/OST file (invalid format signature).");
  EXPECT_FALSE(archive.isOpen);
}

}  // namespace
