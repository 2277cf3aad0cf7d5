// The patched libpff built beside the executables must read every fixture archive exactly
// as the system's libpff does: fnry-export runs once beside the patched copy and once from a
// folder without one (so the binding falls back to the system library), and the two output
// trees must be the same file for file, byte for byte.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "platform/process_runner.h"
#include "testing/folder_tree.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBenchFolder = fs::path(FNRY_BINARY_DIR) / "bench";

std::vector<fs::path> FixtureArchives() {
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(fs::path(FNRY_FIXTURES_DIR) / "pst")) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".pst" || ext == ".ost")) archives.push_back(entry.path());
  }
  std::sort(archives.begin(), archives.end());
  return archives;
}

void Export(const fs::path& program, const fs::path& archive, const fs::path& destination,
            const std::string& format, bool skipAttachments = false) {
  platform::ProcessParams params;
  params.program = program;
  params.arguments = {"--format", format, archive.string(), destination.string()};
  if (skipAttachments) params.arguments.insert(params.arguments.begin(), "--skip-attachments");
  params.timeout = std::chrono::minutes(2);
  const platform::ProcessResult result = platform::RunProcess(params);
  ASSERT_TRUE(result.started) << result.spawnError;
  // An archive that cannot be exported fails alike with both libraries; the trees tell.
  EXPECT_EQ(result.signal, 0) << archive << ": " << result.stderrText;
}

// A copy of the driver in a folder without libpff.so.1 loads the system library.
fs::path SystemLibraryDriver(const fs::path& work) {
  const fs::path driver = work / "system" / "fnry-export";
  fs::create_directories(driver.parent_path());
  fs::copy_file(kBenchFolder / "fnry-export", driver);
  return driver;
}

TEST(PatchedLibpffTest, FixtureExportsMatchTheSystemLibrary) {
  if (!fs::exists(kBenchFolder / "libpff.so.1")) {
    GTEST_SKIP() << "built without the patched libpff (FNRY_PATCHED_LIBPFF off or not fetched)";
  }
  fnrytest::TempFolder work("fnry-patched");
  ASSERT_FALSE(work.path().empty());
  const fs::path systemDriver = SystemLibraryDriver(work.path());

  const std::vector<fs::path> archives = FixtureArchives();
  ASSERT_FALSE(archives.empty());
  for (const std::string format : {"mbox", "eml"}) {
    for (const fs::path& archive : archives) {
      SCOPED_TRACE(archive.filename().string() + " as " + format);
      const fs::path patchedOut = work.path() / "patched" / format / archive.stem();
      const fs::path systemOut = work.path() / "system-out" / format / archive.stem();
      Export(kBenchFolder / "fnry-export", archive, patchedOut, format);
      Export(systemDriver, archive, systemOut, format);
      const auto patched = fnrytest::ReadFolderTree(patchedOut);
      EXPECT_FALSE(patched.empty());
      EXPECT_EQ(fnrytest::DifferingFiles(patched, fnrytest::ReadFolderTree(systemOut)),
                std::vector<std::string>{});
    }
  }
}

// Attachments of 64 KiB and more are left in the file by the patched library and read in
// pieces on demand; the exports, with their data and without it, must not tell.
TEST(PatchedLibpffTest, LargeAttachmentExportsMatchTheSystemLibrary) {
  const fs::path generator = fs::path(FNRY_BINARY_DIR) / "app/tools/archive-gen";
  if (!fs::exists(kBenchFolder / "libpff.so.1") || !fs::exists(generator)) {
    GTEST_SKIP() << "built without the patched libpff or without archive-gen";
  }
  fnrytest::TempFolder work("fnry-patched-large");
  ASSERT_FALSE(work.path().empty());
  const fs::path systemDriver = SystemLibraryDriver(work.path());
  const fs::path archive = work.path() / "large.pst";
  const std::string command = "'" + generator.string() + "' --out '" + archive.string() +
                              "' --work '" + (work.path() / "gen").string() +
                              "' --seed-number 5 --folders 1 --depth 1 --messages-per-folder 6"
                              " --root-messages 0 --body-size 2000 --attachments 2"
                              " --attachment-size 300000 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const bool skip : {false, true}) {
    for (const std::string format : {"mbox", "eml"}) {
      SCOPED_TRACE(format + (skip ? " without attachments" : ""));
      const std::string name = format + (skip ? "-skip" : "");
      const fs::path patchedOut = work.path() / "patched" / name;
      const fs::path systemOut = work.path() / "system-out" / name;
      Export(kBenchFolder / "fnry-export", archive, patchedOut, format, skip);
      Export(systemDriver, archive, systemOut, format, skip);
      const auto patched = fnrytest::ReadFolderTree(patchedOut);
      EXPECT_FALSE(patched.empty());
      EXPECT_EQ(fnrytest::DifferingFiles(patched, fnrytest::ReadFolderTree(systemOut)),
                std::vector<std::string>{});
    }
  }
}

// The block checksum is the CRC-32 of RFC 1952 without the inversions before and after; the
// patched library computes it in 64-byte folds with a tail, so lengths around every fold and
// tail boundary, odd alignments and several start values are compared with a bit-at-a-time
// reference.
std::uint32_t BitwiseWeakCrc32(std::uint32_t state, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    state ^= data[i];
    for (int bit = 0; bit < 8; ++bit) state = (state >> 1) ^ (0xEDB88320u & (0u - (state & 1u)));
  }
  return state;
}

TEST(PatchedLibpffTest, BlockChecksumIsTheCrc32OfEveryLengthAndAlignment) {
  if (!fs::exists(kBenchFolder / "libpff.so.1")) {
    GTEST_SKIP() << "built without the patched libpff (FNRY_PATCHED_LIBPFF off or not fetched)";
  }
  platform::DynamicLibrary library;
  std::string error;
  ASSERT_TRUE(library.Open((kBenchFolder / "libpff.so.1").string(), error)) << error;
  using WeakCrc = int (*)(std::uint32_t*, const std::uint8_t*, std::size_t, std::uint32_t, void**);
  const auto weakCrc = library.SymbolAs<WeakCrc>("libfmapi_checksum_calculate_weak_crc32");
  ASSERT_NE(weakCrc, nullptr);

  std::vector<std::uint8_t> bytes((1u << 20) + 64);
  std::mt19937 random(13);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // A 64-bit file's block data (8176), a whole block, a 4 KiB-page block, a large odd run.
  for (std::size_t n : {8176u, 8192u, 65533u, 65536u, (1u << 20) + 13u}) lengths.push_back(n);
  for (const std::size_t length : lengths) {
    for (const std::size_t alignment : {0u, 1u, 3u, 8u, 15u, 33u}) {
      for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        const std::uint8_t* data = bytes.data() + alignment;
        std::uint32_t checksum = 0;
        ASSERT_EQ(weakCrc(&checksum, data, length, start, nullptr), 1);
        ASSERT_EQ(checksum, BitwiseWeakCrc32(start, data, length))
            << "length " << length << ", alignment " << alignment << ", start " << start;
      }
    }
  }
}

}  // namespace
