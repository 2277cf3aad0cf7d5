// The update check: version file download and decoding, the loop on a fake clock, the
// manual check and the dialog's texts.
#include "support/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <thread>

#include "app/core/app_settings.h"
#include "support/text_download.h"
#include "testing/local_http_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using namespace support;
constexpr std::int64_t kNow = 1'700'000'000;

// Replies the way the version file's server would.
class VersionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local.server();
    s.Get("/v17", [](const httplib::Request&, httplib::Response& res) { res.set_content("  1.7\r\n", "text/plain"); });
    s.Get("/long", [](const httplib::Request&, httplib::Response& res) { res.set_content("1.6000000001234", "text/plain"); });
    s.Get("/cp1252", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xE9\r\nna\xEFve \x80\r\n", "text/plain");
    });
    s.Get("/utf8", [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xC3\xA9\n", "text/plain"); });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string((1 << 20) + 1, 'x'), "text/plain");
    });
    s.Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
      if (++flakyCalls < 3) {
        res.status = 500;
      } else {
        res.set_content("2.0", "text/plain");
      }
    });
    s.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++missingCalls;
      res.status = 404;
    });
    local.Start();
  }
  fnrytest::LocalHttpServer local;
  std::atomic<int> flakyCalls{0};
  std::atomic<int> missingCalls{0};
};

TEST_F(VersionServer, DownloadsAndDecodes) {
  EXPECT_EQ(FetchLatestVersion(local.Url("/v17")), "1.7");
  EXPECT_EQ(FetchLatestVersion(local.Url("/long")), "1.6000000");
  EXPECT_EQ(DownloadTextFile(local.Url("/cp1252")), "caf\xC3\xA9\nna\xC3\xAFve \xE2\x82\xAC");
  EXPECT_EQ(DownloadTextFile(local.Url("/utf8")), "caf\xC3\xA9");
  EXPECT_EQ(DownloadTextFile(local.Url("/huge")), "");
  EXPECT_EQ(FetchLatestVersion(local.Url("/flaky")), "2.0");
  EXPECT_EQ(flakyCalls.load(), 3);
  EXPECT_EQ(DownloadTextFile(local.Url("/missing")), "");
  EXPECT_EQ(missingCalls.load(), 3);
  EXPECT_EQ(DownloadTextFile("file:///etc/hostname"), "");
}

// Two threads fetching at the same moment each get their own whole text.
TEST_F(VersionServer, TwoThreadsDownloadAtOnce) {
  std::atomic<int> good{0};
  auto work = [&] {
    for (int i = 0; i < 10; ++i) {
      if (FetchLatestVersion(local.Url("/v17")) == "1.7" && DownloadTextFile(local.Url("/utf8")) == "caf\xC3\xA9") ++good;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(good.load(), 20);
}

TEST(TextDownload, LinesAreCutAndJoined) {
  EXPECT_EQ(DecodeDownloadedText(std::string(5000, 'a') + "\r\nb"), std::string(4096, 'a') + "\nb");
  EXPECT_EQ(DecodeDownloadedText("\n\n  x  \n\n"), "x");
  EXPECT_EQ(DecodeDownloadedText(""), "");
}

TEST(VersionNumber, ParsedWithoutTheLocale) {
  // A comma locale must not read "1.7" as 1.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_DOUBLE_EQ(ParseVersionNumber("1.7"), 1.7);
  if (old != nullptr) std::setlocale(LC_NUMERIC, "C");
  EXPECT_DOUBLE_EQ(ParseVersionNumber("1.10"), 1.1);
  EXPECT_DOUBLE_EQ(ParseVersionNumber("2"), 2.0);
  EXPECT_DOUBLE_EQ(ParseVersionNumber("abc"), 0.0);
  EXPECT_DOUBLE_EQ(ParseVersionNumber(""), 0.0);
  EXPECT_TRUE(IsMajorUpdate("2.0"));
  EXPECT_FALSE(IsMajorUpdate("1.9"));
}

// The loop on a fake clock: each sleep moves time on; the loop ends after `rounds` sleeps.
struct LoopRun {
  std::vector<std::int64_t> fetchTimes;
  std::vector<std::uint64_t> stored;
  std::vector<std::pair<bool, std::string>> announced;
  int promoAnnounced = 0;
  int sleeps = 0;
  bool endedByItself = false;
};

LoopRun RunLoopFor(UpdateState state, const std::vector<std::string>& replies, int rounds,
                   bool disableAfterFirstFetch = false) {
  LoopRun run;
  std::int64_t now = kNow;
  std::size_t reply = 0;
  UpdateCheckHooks hooks;
  hooks.now = [&now] { return now; };
  hooks.fetchVersion = [&](const std::atomic<bool>*) {
    run.fetchTimes.push_back(now);
    if (disableAfterFirstFetch) state.disableUpdates = true;
    return reply < replies.size() ? replies[reply++] : std::string();
  };
  hooks.hasPromotion = [](const std::atomic<bool>*) { return true; };
  hooks.readState = [&state] { return state; };
  hooks.storeLastUpdate = [&](std::uint64_t when) {
    state.lastUpdate = when;
    run.stored.push_back(when);
  };
  hooks.onUpdateAvailable = [&](bool major, const std::string& version) { run.announced.emplace_back(major, version); };
  hooks.onPromoAvailable = [&] { ++run.promoAnnounced; };
  hooks.sleep = [&](std::chrono::milliseconds duration) {
    EXPECT_EQ(duration, kUpdateLoopSleep);
    now += 300;
    return ++run.sleeps < rounds;
  };
  UpdateChecker checker(hooks);
  checker.RunLoop();
  run.endedByItself = run.sleeps < rounds;
  return run;
}

TEST(UpdateLoop, CasesOnAFakeClock) {
  struct Case {
    const char* name;
    UpdateState state;
    std::vector<std::string> replies;
    int rounds;
    std::size_t fetches;
    std::vector<std::pair<bool, std::string>> announced;
    std::size_t stored;
  };
  const std::uint64_t hourAgo = kNow - 3600;
  const Case cases[] = {
      {"never_checked_minor", {0, false, false}, {"1.7"}, 3, 1, {{false, "1.7"}}, 1},
      {"major", {0, false, false}, {"2.0"}, 2, 1, {{true, "2.0"}}, 1},
      {"one_point_ten_is_older", {0, false, false}, {"1.10"}, 2, 1, {}, 1},
      {"same_version", {0, false, false}, {"1.6"}, 2, 1, {}, 1},
      {"checked_an_hour_ago", {hourAgo, false, false}, {"1.7"}, 12, 0, {}, 0},
      // 404, refused and empty all come back as an empty text: retried every round.
      {"failing_download", {0, false, false}, {"", "", ""}, 3, 3, {}, 0},
  };
  for (const Case& c : cases) {
    const LoopRun run = RunLoopFor(c.state, c.replies, c.rounds);
    EXPECT_EQ(run.fetchTimes.size(), c.fetches) << c.name;
    EXPECT_EQ(run.announced, c.announced) << c.name;
    EXPECT_EQ(run.stored.size(), c.stored) << c.name;
    EXPECT_EQ(run.promoAnnounced, 1) << c.name;
    EXPECT_FALSE(run.endedByItself) << c.name;
  }
  // An hour ago: the first check comes once a day has passed since the last one.
  const LoopRun later = RunLoopFor({hourAgo, false, false}, {"1.7"}, 300);
  ASSERT_FALSE(later.fetchTimes.empty());
  EXPECT_GE(later.fetchTimes.front(), static_cast<std::int64_t>(hourAgo) + kSecondsBetweenChecks);
  EXPECT_LT(later.fetchTimes.front(), static_cast<std::int64_t>(hourAgo) + kSecondsBetweenChecks + 300);
  EXPECT_EQ(later.stored, std::vector<std::uint64_t>{static_cast<std::uint64_t>(later.fetchTimes.front())});
}

TEST(UpdateLoop, SwitchedOffEndsIt) {
  // Switched off during the check: the due check still runs, then the loop ends.
  const LoopRun run = RunLoopFor({0, false, false}, {"1.7"}, 10, true);
  EXPECT_TRUE(run.endedByItself);
  EXPECT_EQ(run.fetchTimes.size(), 1u);
  EXPECT_EQ(run.sleeps, 0);
  // Switched off with onceMajorUpdate: nothing announced.
  const LoopRun quiet = RunLoopFor({0, true, true}, {"2.0"}, 10);
  EXPECT_TRUE(quiet.announced.empty());
  EXPECT_TRUE(quiet.endedByItself);
}

// The real thread: started, woken at once by Stop and joined; none with updates off.
TEST(UpdateLoop, OwnedThreadStopsAtOnce) {
  std::atomic<int> fetches{0};
  UpdateCheckHooks hooks;
  hooks.now = [] { return kNow; };
  hooks.fetchVersion = [&](const std::atomic<bool>*) {
    ++fetches;
    return std::string();
  };
  UpdateState state;
  hooks.readState = [&state] { return state; };
  hooks.storeLastUpdate = [](std::uint64_t) {};
  auto checker = StartUpdateCheck(hooks);
  ASSERT_NE(checker, nullptr);
  while (fetches.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto before = std::chrono::steady_clock::now();
  checker->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(checker->running());

  state.disableUpdates = true;
  EXPECT_EQ(StartUpdateCheck(hooks), nullptr);
}

// The stored time reaches the settings file of a temporary XDG_CONFIG_HOME.
TEST(UpdateLoop, LastUpdateIsSaved) {
  fnrytest::TempFolder config;
  fnrytest::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
  UpdateCheckHooks hooks = DefaultUpdateCheckHooks();
  hooks.storeLastUpdate(static_cast<std::uint64_t>(kNow));
  app::AppSettings loaded;
  app::LoadSettings(loaded, app::SettingsFile());
  EXPECT_EQ(loaded.lastUpdate, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(app::SettingsFile().string().rfind(config.path().string(), 0), 0u);
}

TEST(ManualCheck, Cases) {
  struct Case {
    const char* name;
    std::string reply;
    bool dialogAnswer;
    bool noUpdates;
    bool dialog;
    bool opened;
    bool stored;
  };
  const Case cases[] = {
      {"empty", "", true, true, false, false, false},
      {"equal", "1.6", true, true, false, false, true},
      {"one_point_ten_differs", "1.10", false, false, true, false, true},
      {"nine_characters", "1.6000000", false, false, true, false, true},
      {"ok_opens_download_page", "1.7", true, false, true, true, true},
  };
  for (const Case& c : cases) {
    bool noUpdates = false;
    std::string dialogVersion;
    std::string opened;
    bool stored = false;
    ManualCheckHooks hooks;
    hooks.fetchVersion = [&] { return c.reply; };
    hooks.now = [] { return kNow; };
    hooks.storeLastUpdate = [&](std::uint64_t when) { stored = when == static_cast<std::uint64_t>(kNow); };
    hooks.showNoUpdates = [&] { noUpdates = true; };
    hooks.runUpdateDialog = [&](const std::string& version) {
      dialogVersion = version;
      return c.dialogAnswer;
    };
    hooks.openUrl = [&](const std::string& url) { opened = url; };
    hooks.appVersionText = "1.6";
    hooks.updatingUrl = "https://www.fennary.invalid/fennary/";
    RunManualUpdateCheck(hooks);
    EXPECT_EQ(noUpdates, c.noUpdates) << c.name;
    EXPECT_EQ(!dialogVersion.empty(), c.dialog) << c.name;
    if (c.dialog) {
      EXPECT_EQ(dialogVersion, c.reply) << c.name;
    }
    EXPECT_EQ(opened == hooks.updatingUrl, c.opened) << c.name;
    EXPECT_EQ(stored, c.stored) << c.name;
  }
}

TEST(UpdateDialogTexts, MinorAndMajor) {
  const UpdateDialogModel minor = BuildUpdateDialogModel("1.7", false);
  EXPECT_FALSE(minor.major);
  EXPECT_EQ(minor.heading, "Update - v1.7");
  EXPECT_EQ(minor.okCaption, "Update");
  EXPECT_EQ(minor.message, "A new version (1.7) of the program is now available. Would you like to update?");
  EXPECT_TRUE(minor.showCheckbox);
  EXPECT_EQ(minor.checkboxText, "Do not check for updates.");

  const UpdateDialogModel major = BuildUpdateDialogModel("2.0", false);
  EXPECT_TRUE(major.major);
  EXPECT_EQ(major.okCaption, "Buy Now!");
  EXPECT_NE(major.message.find("\n\nAs a registered user you are eligible to upgrade to 2.0 at 50% off"),
            std::string::npos)
      << major.message;
  EXPECT_FALSE(major.showCheckbox);
  EXPECT_TRUE(BuildUpdateDialogModel("2.0", true).showCheckbox);
}

}  // namespace
