// The checker finds damage that lenient readers pass over.
#include "tools/pst-writer/pst_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tools/pst-writer/pst_error.h"
#include "tools/pst-writer/pst_store.h"
#include "tools/pst-writer/test_support.h"

namespace pstwriter {
namespace {

bool Mentions(const CheckReport& r, const std::string& text) {
  for (const std::string& e : r.errors)
    if (e.find(text) != std::string::npos) return true;
  return false;
}

class Checker : public ::testing::Test {
 protected:
  void SetUp() override {
    PstStore store;
    store.CreateEmpty(dir_ / "good.pst", false);
    NewMessage m;
    m.subject = "checked";
    m.bodyPlain = std::string(20000, 'p');
    store.AddMessage(store.FindOrCreateFolder(store.IpmSubtree(), "Inbox"), m);
    store.Commit();
    good_ = pstwriter_test::ReadFile(dir_ / "good.pst");
  }
  CheckReport CheckModified(std::size_t offset, char xorMask) {
    std::string bytes = good_;
    bytes[offset] = char(bytes[offset] ^ xorMask);
    pstwriter_test::WriteFile(dir_ / "bad.pst", bytes);
    return CheckPst(dir_ / "bad.pst");
  }
  pstwriter_test::ScratchDir dir_;
  std::string good_;
};

// Every Unicode fixture passes when lenient; strict, the slack other writers leave fails
// (what the writer's help and README say about the check).
TEST_F(Checker, WritersOutputAndForeignArchivesPass) {
  EXPECT_TRUE(CheckPst(dir_ / "good.pst").ok());
  CheckOptions lenient;
  lenient.strictAllocation = false;
  struct Case {
    const char* file;
    bool unusedBytes;  // strict: "... bytes are allocated but unused"
    bool unreferenced;  // strict: "block N is not referenced"
  } cases[] = {
      {"outlook.pst", true, false},        {"dist-list.pst", true, true},
      {"passworded.pst", true, false},     {"test_unicode.pst", true, false},
      {"attachAndInline.pst", false, true}, {"msgInMsg.pst", false, true},
      {"200 recipients.pst", false, true}, {"sample1.pst", false, false},
      {"submessage.pst", false, false},    {"testPST_variousBodyTypes.pst", false, false},
      {"user1@test.lab.pst", false, false}, {"Empty.pst", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(FNRY_FIXTURES_DIR) + "/pst/" + c.file;
    const CheckReport loose = CheckPst(path, lenient);
    EXPECT_TRUE(loose.ok()) << (loose.errors.empty() ? "" : loose.errors[0]);
    const CheckReport strict = CheckPst(path);
    EXPECT_EQ(Mentions(strict, "allocated but unused"), c.unusedBytes);
    EXPECT_EQ(Mentions(strict, "is not referenced"), c.unreferenced);
    const std::size_t expected = std::size_t(c.unusedBytes) + std::size_t(c.unreferenced);
    EXPECT_EQ(strict.errors.size(), expected) << (strict.errors.empty() ? "" : strict.errors[0]);
    EXPECT_EQ(loose.warnings.size(), expected);
  }
}

// One flipped byte in the header, a B-tree page, an allocation map and a data block.
TEST_F(Checker, FindsFlippedBytes) {
  EXPECT_TRUE(Mentions(CheckModified(20, 1), "header"));
  EXPECT_TRUE(Mentions(CheckModified(0x4400 + 200, 0x10), "allocated"));
  // The last B-tree pages and blocks lie at the end of the written data.
  const std::uint64_t nbt = std::uint64_t(std::uint8_t(good_[224])) | (std::uint64_t(std::uint8_t(good_[225])) << 8) |
                            (std::uint64_t(std::uint8_t(good_[226])) << 16);
  EXPECT_TRUE(Mentions(CheckModified(nbt + 3, 0x40), "NBT"));
  EXPECT_TRUE(Mentions(CheckModified(0x4800 + 1, 0x01), "block"));
}

// Space taken but used by nothing is reported (strict), but only warned about when lenient.
TEST_F(Checker, LeakedSpaceIsStrictError) {
  std::string bytes = good_;
  const std::size_t slot = 3900;  // a free slot near the end of the first map
  bytes[0x4400 + slot / 8] = char(std::uint8_t(bytes[0x4400 + slot / 8]) | (0x80 >> (slot % 8)));
  pstwriter_test::WriteFile(dir_ / "leak.pst", bytes);
  EXPECT_TRUE(Mentions(CheckPst(dir_ / "leak.pst"), "allocat"));
}

}  // namespace
}  // namespace pstwriter

namespace pstwriter {
namespace {

// Past 32 MiB the file needs free map pages at fixed places; a seed that lacks one is refused
// rather than having the page written over its data.
TEST(LargeArchive, FreeMapsStandWhereTheyBelong) {
  pstwriter_test::ScratchDir dir;
  constexpr std::uint64_t kFreeMap = 0x4400 + 128ull * 253952 + 1024;
  {
    PstStore store;
    store.CreateEmpty(dir / "big.pst", false);
    NewMessage m;
    m.subject = "large";
    NewAttachment a;
    a.name = "large.bin";
    a.hasData = true;
    a.data.assign(34u << 20, 'x');
    m.attachments.push_back(std::move(a));
    store.AddMessage(store.IpmSubtree(), m);
    store.Commit();
  }
  const CheckReport report = CheckPst(dir / "big.pst");
  EXPECT_TRUE(report.ok()) << (report.errors.empty() ? "" : report.errors[0]);
  std::string bytes = pstwriter_test::ReadFile(dir / "big.pst");
  ASSERT_GT(bytes.size(), kFreeMap + 512);
  EXPECT_EQ(std::uint8_t(bytes[kFreeMap + 496]), 0x82);

  // Appending to it keeps the maps valid.
  {
    PstStore store;
    store.OpenSeed(dir / "big.pst", dir / "more.pst");
    NewMessage m;
    m.subject = "more";
    store.AddMessage(store.IpmSubtree(), m);
    store.Commit();
  }
  EXPECT_TRUE(CheckPst(dir / "more.pst").ok());

  std::fill(bytes.begin() + std::ptrdiff_t(kFreeMap), bytes.begin() + std::ptrdiff_t(kFreeMap + 512), '\0');
  pstwriter_test::WriteFile(dir / "nomap.pst", bytes);
  EXPECT_TRUE(Mentions(CheckPst(dir / "nomap.pst"), "free map"));
  PstStore store;
  try {
    store.OpenSeed(dir / "nomap.pst", dir / "out.pst");
    ADD_FAILURE() << "a seed without its free map was accepted";
  } catch (const PstError& e) {
    EXPECT_NE(std::string(e.what()).find("free map is missing"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pstwriter
