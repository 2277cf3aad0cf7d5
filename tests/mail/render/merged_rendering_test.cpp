// Combined documents with the test renderer: chunking, forced failures, split retries, the
// retry budget and the partial result; the chunk time budget as a table.
#include <gtest/gtest.h>

#include <fstream>

#include "mail/render/merged_rendering.h"
#include "mail/render/render_api.h"
#include "mail/render/render_test_support.h"

namespace morrick {
namespace {

using namespace render_test;
namespace fs = std::filesystem;

TEST(ChunkTimeBudget, MinutesPerMebibyteCapped) {
  const struct {
    std::uint64_t bytes;
    std::uint32_t seconds;
  } cases[] = {{0, 120}, {1048575, 120}, {1048576, 180}, {9u << 20, 660}, {28u << 20, 1800},
               {40u << 20, 1800}, {~std::uint64_t{0}, 1800}};
  for (const auto& c : cases) EXPECT_EQ(ChunkTimeBudget(c.bytes), c.seconds) << c.bytes;
}

class MergedRendering : public ::testing::Test {
 protected:
  void SetUp() override { renderer_ = FakeRenderer().string(); }

  // `count` small messages; the ones in `marked` hold the renderer's refusal mark.
  void MakeMessages(int count, const std::vector<int>& marked = {}) {
    paths_.clear();
    for (int i = 0; i < count; ++i) {
      const bool refuse = std::find(marked.begin(), marked.end(), i) != marked.end();
      const fs::path path = dir_.path() / ("m" + std::to_string(i) + ".eml");
      WriteFile(path, MakeMessage("Message " + std::to_string(i), refuse ? "MORRICK-REFUSE" : "hello"));
      paths_.push_back(path.string());
    }
  }
  bool Render(const fs::path& out, ApiOptions options = {}) {
    std::vector<const char*> list;
    for (const std::string& p : paths_) list.push_back(p.c_str());
    return RenderMergedDocument(list.data(), static_cast<int>(list.size()), out, &options, renderer_.c_str());
  }
  int Pages(const fs::path& pdf) { return std::atoi(Shell("qpdf --show-npages " + Quote(pdf)).c_str()); }
  // Input names and section counts of the renderer's runs.
  std::vector<std::pair<std::string, int>> Runs() {
    std::vector<std::pair<std::string, int>> runs;
    std::ifstream in(log_);
    std::string name, rest;
    int sections = 0;
    while (in >> name >> sections && std::getline(in, rest)) runs.emplace_back(name, sections);
    return runs;
  }

  ScratchFolder dir_;
  fs::path log_ = dir_.path() / "runs.log";
  EnvGuard logEnv_{"FAKE_WK_LOG", log_.string()};
  EnvGuard noFail_{"MORRICK_FAIL_CHUNK", std::nullopt};
  EnvGuard noFailOnce_{"MORRICK_FAIL_CHUNK_ONCE", std::nullopt};
  EnvGuard noBudget_{"MORRICK_RETRY_BUDGET", std::nullopt};
  std::string renderer_;
  std::vector<std::string> paths_;
};

// 450 messages make chunks of 200, 200 and 50, joined into one document of 450 pages.
TEST_F(MergedRendering, ChunksOf200) {
  MakeMessages(450);
  LogCapture log;
  SetLastErrorText("an earlier call's error");  // a complete document must not report it
  const fs::path out = dir_.path() / "all.pdf";
  ASSERT_TRUE(Render(out)) << GetLastErrorText();
  const std::vector<std::pair<std::string, int>> expected{{"part_0000.html", 200}, {"part_0001.html", 200},
                                                          {"part_0002.html", 50}};
  EXPECT_EQ(Runs(), expected);
  EXPECT_EQ(Pages(out), 450);
  EXPECT_TRUE(log.Has("morrick: merged 450 message(s) -> 3 html chunk(s)"));
  EXPECT_STREQ(GetLastErrorText(), "");
}

// Chunk 2 of 3 fails once; its halves of 100 succeed and the document is complete (4 parts).
TEST_F(MergedRendering, FailOnceSplitsAndCompletes) {
  MakeMessages(450);
  EnvGuard once("MORRICK_FAIL_CHUNK_ONCE", std::string("2"));
  LogCapture log;
  const fs::path out = dir_.path() / "all.pdf";
  ASSERT_TRUE(Render(out)) << GetLastErrorText();
  EXPECT_EQ(Pages(out), 450);
  EXPECT_TRUE(log.Has("morrick: chunk 2/3 retry: split into 100 + 100 message(s) (depth 1)"));
  EXPECT_TRUE(log.Has("morrick: merged render ok: 4 part(s) of 3 chunk(s) joined"));
}

// A chunk that always fails is halved down to blocks of 25; all are lost, so nothing is written.
TEST_F(MergedRendering, FailAlwaysLosesEveryBlock) {
  MakeMessages(200);
  EnvGuard always("MORRICK_FAIL_CHUNK", std::string("1"));
  LogCapture log;
  const fs::path out = dir_.path() / "all.pdf";
  EXPECT_FALSE(Render(out));
  EXPECT_STREQ(GetLastErrorText(), "chunk failed on purpose (MORRICK_FAIL_CHUNK)");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(Runs().size(), 15u);  // 1 + 2 + 4 + 8
  EXPECT_TRUE(log.Has("morrick: merged render FAILED, all 1 chunk(s) lost"));
  EXPECT_TRUE(log.Has("(depth 3)"));
}

// With no retry budget the failed second chunk is not split: its 200 messages are reported
// lost and the other two chunks make the document.
TEST_F(MergedRendering, NoRetryBudgetGivesPartialResult) {
  MakeMessages(450);
  EnvGuard always("MORRICK_FAIL_CHUNK", std::string("2"));
  EnvGuard budget("MORRICK_RETRY_BUDGET", std::string("0"));
  LogCapture log;
  const fs::path out = dir_.path() / "all.pdf";
  ASSERT_TRUE(Render(out));
  EXPECT_EQ(Pages(out), 250);
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_TRUE(log.Has("morrick: chunk 2/3 retry budget spent, 200 message(s) given up"));
  EXPECT_TRUE(log.Has("morrick: merged render PARTIAL: 2 part(s) of 3 chunk(s) joined, 1 block(s) / 200 message(s) lost"));
  EXPECT_STREQ(GetLastErrorText(),
               "200 message(s) could not be rendered and are missing from the combined PDF: chunk failed on purpose "
               "(MORRICK_FAIL_CHUNK)");
}

// A refused message costs only itself in a chunk of 8, and the 25 around it in one of 200.
TEST_F(MergedRendering, RefusedMessageLosesItsSmallestBlock) {
  const struct {
    int count;
    int marked;
    int lost;
  } cases[] = {{8, 5, 1}, {200, 130, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    fs::remove(log_);
    MakeMessages(c.count, {c.marked});
    const fs::path out = dir_.path() / ("out" + std::to_string(c.count) + ".pdf");
    ASSERT_TRUE(Render(out));
    EXPECT_EQ(Pages(out), c.count - c.lost);
    EXPECT_EQ(std::string(GetLastErrorText()).rfind(std::to_string(c.lost) + " message(s) could not be rendered", 0), 0u)
        << GetLastErrorText();
  }
}

// HTML output of many messages is one file; a null entry leaves no section and no progress call.
TEST_F(MergedRendering, HtmlIsOneFileAndNullEntriesLeaveNoTrace) {
  MakeMessages(3);
  std::vector<const char*> list{paths_[0].c_str(), nullptr, paths_[1].c_str(), paths_[2].c_str()};
  ApiOptions options;
  options.format = kFormatHtml;
  std::vector<int> progress;
  options.progress = [](void* user, int done, int) { static_cast<std::vector<int>*>(user)->push_back(done); };
  options.progressUser = &progress;
  const fs::path out = dir_.path() / "all.html";
  ASSERT_TRUE(RenderMergedDocument(list.data(), 4, out, &options, renderer_.c_str())) << GetLastErrorText();
  const std::string html = ReadFile(out);
  std::size_t sections = 0;
  for (std::size_t at = html.find("<section class=\"eml-letter\">"); at != std::string::npos;
       at = html.find("<section class=\"eml-letter\">", at + 1)) {
    ++sections;
  }
  EXPECT_EQ(sections, 3u);
  EXPECT_EQ(progress, (std::vector<int>{0, 2, 3}));
  EXPECT_TRUE(Runs().empty());
}

// A merged batch answers as the merged rendering does, partial rule included.
TEST_F(MergedRendering, MergedBatchIsTheMergedRendering) {
  MakeMessages(8, {2});
  std::vector<const char*> list;
  for (const std::string& p : paths_) list.push_back(p.c_str());
  ApiOptions options;
  options.merged = 1;
  const fs::path out = dir_.path() / "batch.pdf";
  EXPECT_TRUE(ConvertEmlBatch(list.data(), 8, out.c_str(), &options, renderer_.c_str()));
  EXPECT_EQ(Pages(out), 7);
  EXPECT_NE(std::string(GetLastErrorText()).find("1 message(s) could not be rendered"), std::string::npos);
}

}  // namespace
}  // namespace morrick
