// The batch bounded by memory: the gate never lets the holders pass the budget (a file
// alone always runs), the header sizes behind the estimates, the estimates themselves,
// and a batch whose budget fits one file at a time still converting every file.
#include "imaging/pipeline/working_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "imaging/picture_head.h"
#include "imaging/pipeline/memory_gate.h"
#include "picture_fixtures.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using imagingtest::PictureFixtures;

std::vector<uint8_t> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MemoryGate, HoldersNeverPassTheBudget) {
  imaging::MemoryGate gate(100);
  std::atomic<uint64_t> most{0};
  std::atomic<int> together{0}, mostTogether{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        const imaging::MemoryShare share(gate, 30 + i % 3 * 5);
        const int now = ++together;
        int seen = mostTogether;
        while (now > seen && !mostTogether.compare_exchange_weak(seen, now)) {}
        uint64_t used = gate.InUse(), top = most;
        while (used > top && !most.compare_exchange_weak(top, used)) {}
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --together;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 100u);
  EXPECT_LE(mostTogether.load(), 3);
  EXPECT_EQ(gate.InUse(), 0u);
  // Alone, a share beyond the budget runs; a second waits until it is released.
  std::atomic<bool> entered{false};
  std::thread other;
  {
    const imaging::MemoryShare big(gate, 500);
    other = std::thread([&] {
      const imaging::MemoryShare small(gate, 1);
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
  }
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(gate.InUse(), 0u);
}

// The scaled decode only where the steps after it do not see the scale: a watermark drawn
// on a picture decoded at 1/4 would come out four times its size.
TEST(WorkingMemory, DecodeMinimumSizeRules) {
  using Change = void (*)(imaging::BatchSettings&);
  struct Case {
    const char* name;
    Change change;
    int w, h;
  } cases[] = {
      {"width, aspect kept", [](imaging::BatchSettings&) {}, 200, 0},
      {"height leads", [](imaging::BatchSettings& s) { s.page.heightPriority = true; }, 0, 150},
      {"both sides", [](imaging::BatchSettings& s) { s.page.keepAspect = false; }, 200, 150},
      {"flipped and grey", [](imaging::BatchSettings& s) { s.effects.flipVertical = s.effects.grayscale = true; }, 200, 0},
      {"text watermark", [](imaging::BatchSettings& s) { s.effects.textWatermark.text = "x"; }, 0, 0},
      {"logo", [](imaging::BatchSettings& s) { s.effects.logoWatermark.imagePath = "/l.png"; }, 0, 0},
      {"stretch", [](imaging::BatchSettings& s) { s.effects.normalize = true; }, 0, 0},
      {"auto-rotate", [](imaging::BatchSettings& s) { s.effects.autoRotate = true; }, 0, 0},
      {"quarter turn", [](imaging::BatchSettings& s) { s.effects.rotateAngle = 90; }, 0, 0},
      {"canvas", [](imaging::BatchSettings& s) { s.size.useCanvas = true; }, 0, 0},
      {"per cent", [](imaging::BatchSettings& s) { s.size.widthInPercent = true; }, 0, 0},
      {"target file size", [](imaging::BatchSettings& s) { s.targetFileSizeMode = true; }, 0, 0},
      {"smart crop", [](imaging::BatchSettings& s) { s.page.smartCrop = true; }, 0, 0},
  };
  for (const auto& c : cases) {
    imaging::BatchSettings s;
    s.size.newWidth = 200;
    s.size.newHeight = 150;
    s.page.keepAspect = true;
    c.change(s);
    int w = -1, h = -1;
    imaging::DecodeMinimumSize(s, w, h);
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
}

TEST(PictureHead, SizesFromTheFirstBytes) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("memory");
  ASSERT_EQ(std::system(("/usr/bin/convert -size 70x30 xc:red -interlace plane '" + (dir / "p.jpg").string() +
                         "' && /usr/bin/convert -size 33x44 xc:red '" + (dir / "a.png").string() + "'").c_str()), 0);
  // The photo with its frame header behind APP segments: 2 (past the first bytes read, so
  // the file is read on) and 5 (past the whole head).
  const auto WithAppSegments = [&](const char* name, int count) {
    const auto photo = Bytes(fx / "photo.jpg");
    std::vector<uint8_t> out(photo.begin(), photo.begin() + 2);
    for (int i = 0; i < count; ++i) {
      out.insert(out.end(), {0xFF, 0xEF, 0xFF, 0xFF});
      out.insert(out.end(), 0xFFFF - 2, uint8_t{0});
    }
    out.insert(out.end(), photo.begin() + 2, photo.end());
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
    return dir / name;
  };
  const fs::path behindApps = WithAppSegments("apps.jpg", 2), beyondHead = WithAppSegments("far.jpg", 5);
  using imaging::PictureHead;
  struct Case {
    fs::path file;
    PictureHead::Kind kind;
    uint32_t w, h;
  } cases[] = {{fx / "photo.jpg", PictureHead::kJpeg, 64, 48},
               {dir / "p.jpg", PictureHead::kJpeg, 70, 30},
               {dir / "a.png", PictureHead::kPng, 33, 44},
               {behindApps, PictureHead::kJpeg, 64, 48},
               {beyondHead, PictureHead::kNone, 0, 0},
               {fx / "pages.tif", PictureHead::kNone, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto bytes = Bytes(c.file);
    const imaging::PictureHead head = imaging::ReadPictureHead(c.file);
    EXPECT_EQ(head.kind, c.kind);
    EXPECT_EQ(head.width, c.w);
    EXPECT_EQ(head.height, c.h);
    // Cut anywhere before the size, or bit-flipped: none or some size, never a read past.
    for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 400); ++cut) {
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
      part.shrink_to_fit();
      imaging::PictureHeadFromBytes(part);
      std::vector<uint8_t> flipped = bytes;
      flipped[cut] ^= 0x5A;
      imaging::PictureHeadFromBytes(flipped);
    }
  }
}

TEST(WorkingMemory, Estimates) {
  imagingtest::ScratchFolder dir("memory");
  const fs::path big = dir / "big.jpg";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 1600x1200 xc:gray -quality 50 '" + big.string() + "'").c_str()), 0);
  const double file = static_cast<double>(fs::file_size(big));
  imaging::BatchSettings s;
  // No resize: the file beside the full picture.
  const double mib = 1 << 20;
  EXPECT_NEAR(imaging::EstimateWorkingBytes(big, s), file + 1600 * 1200 * 3 + mib, 1);
  // To 200 wide the JPEG decodes at 1/8 (200 x 150): the file beside that, or the
  // picture beside the resampled one, whichever is more.
  s.size.newWidth = 200;
  s.page.keepAspect = true;
  const double decoded = 200 * 150 * 3;
  EXPECT_NEAR(imaging::EstimateWorkingBytes(big, s), std::max(file + decoded, decoded) + mib, 1);
  s.size.newWidth = 500;  // 1/2: 800 x 600 to 500 x 375
  const double half = 800 * 600 * 3, rows = 500 * 375 * 4;
  EXPECT_NEAR(imaging::EstimateWorkingBytes(big, s), std::max(file + half, half + rows) + mib, 1);
  // Auto-rotate needs the full picture.
  s.effects.autoRotate = true;
  const double full = 1600 * 1200 * 3;
  EXPECT_NEAR(imaging::EstimateWorkingBytes(big, s), std::max(file + full, full + rows) + mib, 1);
  // A file of unknown size counts four times over; a missing one the overhead only.
  const fs::path other = dir.Write("x.tif", std::string(1000, 'x'));
  EXPECT_EQ(imaging::EstimateWorkingBytes(other, s), 5000u + (1u << 20));
  EXPECT_EQ(imaging::EstimateWorkingBytes(dir / "missing.jpg", s), 1u << 20);
  EXPECT_GT(imaging::DefaultBatchMemoryBudget(), 0u);
  EXPECT_LE(imaging::DefaultBatchMemoryBudget(), uint64_t{96} << 20);
}

// A budget below one file's estimate: one file at a time, every file written.
TEST(WorkingMemory, TightBudgetConvertsEveryFile) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("memory");
  std::vector<fs::path> inputs;
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(dir / ("in/p" + std::to_string(i) + ".jpg"));
    fs::create_directories(dir / "in");
    fs::copy_file(fx / "photo.jpg", inputs.back());
  }
  fs::create_directories(dir / "out");
  imaging::ImageBatch batch;
  batch.settings.naming.destination = (dir / "out").string();
  batch.settings.naming.formatText = "JPG (*.jpg) JPEG Bitmap";
  batch.memoryBudget = 1;
  const auto result = imaging::RunImageBatch(batch, inputs, {}, 8);
  EXPECT_EQ(result.succeeded, 12);
  EXPECT_EQ(result.failed, 0);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(fs::exists(dir / ("out/p" + std::to_string(i) + ".jpg"))) << i;
}

}  // namespace
