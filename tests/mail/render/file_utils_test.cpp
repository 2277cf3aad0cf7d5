// File and folder helpers: whole-file writes (read back whole), copies, folder creation and the link-safe
// recursive delete.
#include "mail/render/file_utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_read.h"
#include "testing/as_ordinary_user.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using fnrytest::TempFolder;

bool ReadBack(const fs::path& path, std::string& bytes) {
  return platform::ReadWholeFile(path, morrick::kMaxPageFileBytes, bytes) ==
         platform::FileReadStatus::kOk;
}

TEST(FileUtils, ReadsAndWritesWholeFilesUnchanged) {
  TempFolder folder;
  const std::string bytes("a\0b\r\n\xFF", 6);
  ASSERT_TRUE(morrick::WriteFileBytes(folder / "f.bin", bytes));
  std::string read = "old";
  ASSERT_TRUE(ReadBack(folder / "f.bin", read));
  EXPECT_EQ(read, bytes);

  ASSERT_TRUE(morrick::WriteFileBytes(folder / "f.bin", "xy"));  // truncates
  ASSERT_TRUE(ReadBack(folder / "f.bin", read));
  EXPECT_EQ(read, "xy");

  ASSERT_TRUE(morrick::WriteFileBytes(folder / "empty", ""));
  ASSERT_TRUE(ReadBack(folder / "empty", read));
  EXPECT_EQ(read, "");

  // A failed read leaves nothing behind.
  read = "untouched";
  EXPECT_FALSE(ReadBack(folder / "missing", read));
  EXPECT_EQ(read, "");
  read = "untouched";
  EXPECT_FALSE(ReadBack(folder.path(), read));  // a folder reads nothing
  EXPECT_EQ(read, "");
  EXPECT_FALSE(morrick::WriteFileBytes(folder / "no-folder" / "f", "x"));
}

TEST(FileUtils, CanReadFileNeedsAReadableFile) {
  TempFolder folder;
  EXPECT_TRUE(morrick::CanReadFile(folder.Write("empty", "")));
  EXPECT_TRUE(morrick::CanReadFile(folder.Write("full", "x")));
  EXPECT_FALSE(morrick::CanReadFile(folder / "missing"));
  EXPECT_FALSE(morrick::CanReadFile(folder.path()));
}

TEST(FileUtils, CopyReplacesTarget) {
  TempFolder folder;
  const auto from = folder.Write("from", "new");
  const auto to = folder.Write("to", "older and longer");
  ASSERT_TRUE(morrick::CopyFileOverwrite(from, to));
  std::string read;
  ASSERT_TRUE(ReadBack(to, read));
  EXPECT_EQ(read, "new");
  EXPECT_FALSE(morrick::CopyFileOverwrite(folder / "missing", to));
}

TEST(FileUtils, EnsureDirectoryMakesChainOrAcceptsWhatIsThere) {
  TempFolder folder;
  EXPECT_FALSE(morrick::EnsureDirectory(""));
  EXPECT_TRUE(morrick::EnsureDirectory(folder / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
  EXPECT_TRUE(morrick::EnsureDirectory(folder / "a/b/c"));
  // An existing file counts as there; nothing is made in its place.
  const auto file = folder.Write("file", "x");
  EXPECT_TRUE(morrick::EnsureDirectory(file));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_FALSE(morrick::EnsureDirectory(file / "below"));
}

TEST(DeleteTree, DeletesNestedTreeAndIgnoresTrailingSeparators) {
  TempFolder folder;
  for (const char* suffix : {"", "/", "//\\"}) {
    const auto root = folder / "tree";
    folder.Write("tree/a.txt", "a");
    folder.Write("tree/sub/b.txt", "b");
    folder.Write("tree/sub/deeper/c.txt", "c");
    fs::create_directories(root / "empty");
    morrick::DeleteTree(root.string() + suffix);
    EXPECT_FALSE(fs::exists(root)) << "suffix '" << suffix << "'";
  }
  morrick::DeleteTree("");
  morrick::DeleteTree(folder / "missing");
  EXPECT_TRUE(fs::exists(folder.path()));
}

// Links inside the tree go; what they point at stays, folder or file.
TEST(DeleteTree, RemovesLinksWithoutFollowingThem) {
  TempFolder folder;
  const auto outside = folder / "outside";
  folder.Write("outside/keep.txt", "keep");
  const auto outsideFile = folder.Write("outside-file.txt", "keep too");
  const auto root = folder / "tree";
  folder.Write("tree/sub/x.txt", "x");
  fs::create_directory_symlink(outside, root / "link-to-folder");
  fs::create_directory_symlink(outside, root / "sub" / "deep-link");
  fs::create_symlink(outsideFile, root / "link-to-file");
  fs::create_symlink(folder / "nowhere", root / "dangling");

  morrick::DeleteTree(root);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outsideFile));

  // A path that is itself a link is not entered.
  fs::create_directory_symlink(outside, folder / "top-link");
  morrick::DeleteTree(folder / "top-link");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// What cannot be deleted (a folder closed to writes) stays with its parents; the rest goes.
TEST(DeleteTree, LeavesWhatCannotGoAndDeletesTheRest) {
  TempFolder folder;
  const auto root = folder / "tree";
  folder.Write("tree/other/o.txt", "o");
  folder.Write("tree/top.txt", "t");
  const auto locked = folder.Write("tree/mid/locked/inner.txt", "i").parent_path();
  folder.Write("tree/mid/m.txt", "m");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

  ASSERT_TRUE(fnrytest::AsOrdinaryUser(folder.path(), [&] {
    morrick::DeleteTree(root);
    return true;
  }));
  EXPECT_TRUE(fs::exists(locked / "inner.txt"));
  EXPECT_FALSE(fs::exists(root / "other"));
  EXPECT_FALSE(fs::exists(root / "top.txt"));
  EXPECT_FALSE(fs::exists(root / "mid" / "m.txt"));
}

TEST(FileUtils, ExeDirIsTheTestBinarysFolder) {
  const auto dir = morrick::GetExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.string().back(), '/');
  EXPECT_EQ(dir, fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
