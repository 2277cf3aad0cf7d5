// The preview guard: which file URLs are blocked, which requests the engine may make, and
// the engine's start-up flags.
#include "gui/preview/preview_guard.h"

#include <gtest/gtest.h>

#include "gui/preview/web_engine_environment.h"
#include "testing/temp_folder.h"

namespace {

// Checks the preview guard against tables of URLs and expected verdicts, and the way Chromium's
// start-up flags are put together. The host and file URL tests pass everything as arguments, while
// the request check also depends on a host set beforehand through SetAllowedUncHost. That host
// outlives the call, so the test that sets it clears it again at its end. The path conversion test
// writes a real page to disk, because a missing file is refused.
TEST(PreviewGuard, UncHostOf) {
  // Both slash styles count and the host comes out in lower case: \\SRV\share\x gives srv. A drive
  // path, a single leading slash, or two slashes with nothing after them give an empty host.
  const struct {
    const char* path;
    const char* host;
  } cases[] = {
      {"//Server/share/a.html", "server"}, {"\\\\SRV\\share\\x", "srv"}, {"//host", "host"},
      {"/tmp/a.html", ""},                  {"C:\\x", ""},                {"//", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::UncHostOf(QString::fromUtf8(c.path)), c.host) << c.path;
}

TEST(PreviewGuard, IsBlockedFileUrl) {
  const struct {
    const char* url;
    const char* allowed;
    bool blocked;
  } cases[] = {
      {"file:///tmp/a.png", "", false},
      {"FILE:///tmp/a.png", "", false},
      {"file://evil/share/a.png", "", true},
      {"file://EVIL/share/a.png", "", true},
      {"file://evil/share/a.png", "EVIL", false},   // the shown page's own server
      {"file://evil/share/a.png", "other", true},
      {"file:////evil/share/a.png", "", true},      // a path that starts with two slashes
      {"file://localhost/tmp/a.png", "", true},     // any host, even this one
      {"http://evil/a.png", "", false},             // not a file URL: the other checks' job
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::IsBlockedFileUrl(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.allowed)), c.blocked)
        << c.url << " / " << c.allowed;
  }
}

TEST(PreviewGuard, AllowedRequests) {
  // Mixed case on purpose: the rows with pages and PAGES must both match it.
  gui::SetAllowedUncHost(QStringLiteral("Pages"));
  const struct {
    const char* url;
    bool subFrame;
    bool allowed;
  } cases[] = {
      {"file:///tmp/p/preview.html", false, true},
      {"file:///tmp/p/preview.html", true, false},  // no sub-frame, not even a local one
      {"file://pages/share/p.html", false, true},
      {"file://PAGES/share/p.html", false, true},
      {"file://other/share/p.html", false, false},
      {"http://127.0.0.1/x", false, false},
      {"https://example.org/x", false, false},
      {"ftp://example.org/x", false, false},
      {"data:image/gif;base64,R0lGOD", false, false},
      {"blob:file:///x", false, false},
      {"javascript:alert(1)", false, false},
      {"qrc:/x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::IsAllowedPreviewRequest(QUrl(QString::fromUtf8(c.url)), c.subFrame), c.allowed) << c.url;
  }
  // Clearing the host withdraws the permission, so a URL of the kind accepted above is now
  // refused. It also keeps the setting from reaching later tests in the same process.
  gui::SetAllowedUncHost({});
  EXPECT_FALSE(gui::IsAllowedPreviewRequest(QUrl("file://pages/share/p.html"), false));
}

TEST(PreviewGuard, PathToFileUrl) {
  fnrytest::TempFolder temp("fnry-guard");
  // The blank in the folder name has to survive the way into the URL and back through toLocalFile.
  const auto page = temp.Write("a b/preview.html", "<p>x</p>");
  QUrl url;
  ASSERT_TRUE(gui::PathToFileUrl(QString::fromStdString(page.string()), url));
  EXPECT_EQ(url.scheme(), "file");
  EXPECT_TRUE(url.host().isEmpty());
  EXPECT_EQ(url.toLocalFile().toStdString(), page.string());
  EXPECT_FALSE(gui::PathToFileUrl(QString::fromStdString((temp / "missing.html").string()), url));
  EXPECT_FALSE(gui::PathToFileUrl(QString(), url));
}

TEST(WebEngineEnvironment, ChromiumFlags) {
  // The type is 64 bits wide because 24000 MiB is 25,165,824,000 bytes, more than 32 bits hold.
  constexpr std::uint64_t kMiB = 1 << 20;
  const struct {
    const char* existing;
    bool root;
    std::uint64_t shm;
    const char* extra;
    const char* flags;
  } cases[] = {
      {"", false, 24000 * kMiB, "", ""},
      {"", true, 24000 * kMiB, "", "--no-sandbox"},
      {"", false, 64 * kMiB, "", "--disable-dev-shm-usage"},
      {"--foo", true, 64 * kMiB, "--disable-gpu", "--foo --no-sandbox --disable-dev-shm-usage --disable-gpu"},
      {"--no-sandbox", true, 24000 * kMiB, "--no-sandbox", "--no-sandbox"},
  };
  // The order is existing flags, sandbox, shared memory, extra. A flag already present is not
  // repeated: the last row names --no-sandbox three ways and gets it once.
  for (const auto& c : cases) {
    EXPECT_EQ(gui::ChromiumFlagsFor(c.existing, c.root, c.shm, c.extra), c.flags) << c.existing;
  }
}

}  // namespace
