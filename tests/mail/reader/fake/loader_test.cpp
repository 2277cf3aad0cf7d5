// The loader's search order, its cache and its failures, over fake libraries in a temporary
// folder that stands for the executable's folder.
#include <gtest/gtest.h>

#include <fstream>

#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/libpff_api.h"
#include "testing/temp_folder.h"

namespace {

using fnry_test::FakeControl;
using fnry_test::FakeVariantFolder;
using fnrytest::TempFolder;

void Place(const std::string& variant, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::remove(target);
  std::filesystem::copy_file(FakeVariantFolder(variant) / "libpff.so.1", target);
}

std::string LoadedVariant() {
  auto variant = FakeControl<const char* (*)()>("fake_pff_variant");
  return variant ? variant() : "(not a fake)";
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { harrowin::UnloadLibpff(); }
  void TearDown() override { harrowin::UnloadLibpff(); }
  TempFolder folder_;
};

// The executable's folder, then its tools/ folder, then the system loader's bare name.
TEST_F(LoaderTest, CandidatesInOrder) {
  const auto candidates = harrowin::LibpffCandidates("/opt/app");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], "/opt/app/libpff.so.1");
  EXPECT_EQ(candidates[1], "/opt/app/tools/libpff.so.1");
  EXPECT_EQ(candidates[2], "libpff.so.1");
  // Relative segments are reported in their expanded form.
  EXPECT_EQ(harrowin::LibpffCandidates("/opt/app/bin/..")[0], "/opt/app/libpff.so.1");
}

// A library in tools/ is found; a second call answers from the cache without searching.
TEST_F(LoaderTest, ToolsFolderAndCachedSecondLoad) {
  Place("full", folder_.path() / "tools" / "libpff.so.1");
  std::filesystem::path loaded;
  std::string error;
  const int searches = harrowin::LibpffSearchCount();
  ASSERT_TRUE(harrowin::LoadLibpffFrom(folder_.path(), loaded, error)) << error;
  EXPECT_EQ(std::filesystem::canonical(loaded),
            std::filesystem::canonical(folder_.path() / "tools" / "libpff.so.1"));
  EXPECT_EQ(LoadedVariant(), "full");
  EXPECT_NE(harrowin::GetLibpffApi().libpff_message_get_attachment, nullptr);

  std::filesystem::remove_all(folder_.path() / "tools");  // a second search would now fail
  std::filesystem::path again;
  ASSERT_TRUE(harrowin::LoadLibpffFrom(folder_.path(), again, error));
  EXPECT_EQ(again, loaded);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(harrowin::LibpffSearchCount(), searches + 1);
}

// The executable's folder wins over tools/; a build with only the required entries loads and
// leaves every optional entry null.
TEST_F(LoaderTest, ExecutableFolderFirstAndRequiredOnlyBuild) {
  Place("required", folder_.path() / "libpff.so.1");
  Place("full", folder_.path() / "tools" / "libpff.so.1");
  std::filesystem::path loaded;
  std::string error;
  ASSERT_TRUE(harrowin::LoadLibpffFrom(folder_.path(), loaded, error)) << error;
  EXPECT_EQ(LoadedVariant(), "required");
  const harrowin::LibpffApi& api = harrowin::GetLibpffApi();
  EXPECT_NE(api.libpff_item_get_entry_value_32bit, nullptr);
  EXPECT_FALSE(api.HasAttachments());
  EXPECT_FALSE(api.HasRecipients());
  EXPECT_EQ(api.libpff_item_get_entry_value_filetime, nullptr);
  EXPECT_EQ(api.libpff_check_file_signature, nullptr);
}

// A library without one required entry is unloaded again; the next call searches afresh.
TEST_F(LoaderTest, MissingRequiredExportUnloadsAndNextLoadSearchesAgain) {
  Place("missing", folder_.path() / "libpff.so.1");
  std::filesystem::path loaded;
  std::string error;
  EXPECT_FALSE(harrowin::LoadLibpffFrom(folder_.path(), loaded, error));
  EXPECT_EQ(error, "libpff.so.1 missing exports.");
  EXPECT_EQ(harrowin::GetLibpffApi().libpff_file_initialize, nullptr);
  EXPECT_EQ(harrowin::GetLibpffApi().libpff_item_get_entry_value_32bit, nullptr);

  Place("full", folder_.path() / "libpff.so.1");
  ASSERT_TRUE(harrowin::LoadLibpffFrom(folder_.path(), loaded, error)) << error;
  EXPECT_EQ(LoadedVariant(), "full");
}

// A file of that name that is no library is a load failure, not "not found": the sentence names
// the path tried and the loader's reason, and a good copy further down is not used instead.
TEST_F(LoaderTest, BrokenLibraryIsALoadFailure) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // the system loader's words for it
  };
  for (const Case& c : {Case{"empty", "", "file too short"},
                        Case{"garbage", std::string(4096, '#'), "invalid ELF header"}}) {
    SCOPED_TRACE(c.name);
    harrowin::UnloadLibpff();
    const std::filesystem::path broken = folder_.path() / "libpff.so.1";
    std::ofstream(broken, std::ios::binary | std::ios::trunc) << c.bytes;
    Place("full", folder_.path() / "tools" / "libpff.so.1");
    std::filesystem::path loaded;
    std::string error;
    EXPECT_FALSE(harrowin::LoadLibpffFrom(folder_.path(), loaded, error));
    const std::string sentence = "LoadLibrary(libpff.so.1) failed. " + broken.string() + ": ";
    ASSERT_EQ(error.substr(0, sentence.size()), sentence) << error;
    const std::string reason = error.substr(sentence.size());
    EXPECT_NE(reason.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(reason.find(broken.string()), std::string::npos) << "path named twice: " << error;
    EXPECT_EQ(harrowin::GetLibpffApi().libpff_file_initialize, nullptr);
  }
}

// With nothing beside the executable, the system's libpff is bound.
TEST_F(LoaderTest, FallsBackToTheSystemLoader) {
  std::filesystem::path loaded;
  std::string error;
  ASSERT_TRUE(harrowin::LoadLibpffFrom(folder_.path(), loaded, error)) << error;
  EXPECT_EQ(loaded.string().find(folder_.path().string()), std::string::npos) << loaded;
  EXPECT_EQ(LoadedVariant(), "(not a fake)");
  EXPECT_NE(harrowin::GetLibpffApi().libpff_message_get_rtf_body, nullptr);
}

}  // namespace
