// The HTTP client against a local server: limits, redirects, schemes, failures.
#include "platform/http_client.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/local_http_server.h"
#include "testing/temp_folder.h"

namespace {

using fnrytest::LocalHttpServer;

platform::HttpRequest Get(const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.limits.connectTimeout = std::chrono::seconds(5);
  request.limits.totalTimeout = std::chrono::seconds(20);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local.server();
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64 * 1024, 'x'), "text/plain");
    });
    s.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(local.Url("/text")); });
    s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(local.Url("/loop")); });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    s.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(local.Url("/echo"), 302);
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // closes after the first piece
                                 sink.write(std::string(100, 'b').data(), 100);
                                 return true;
                               });
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.write("x", 1);
      });
    });
    local.Start();
  }
  LocalHttpServer local;
};

// Replies and failures map to the sentences callers show.
TEST_F(HttpClientTest, OutcomesOfRequests) {
  struct Case {
    std::string url;
    bool ok;
    std::string error;
    std::string body;
  };
  const Case cases[] = {
      {local.Url("/text"), true, "", "hello"},
      {local.Url("/missing"), false, "HTTP 404", ""},
      {local.Url("/hop"), true, "", "hello"},
      {local.Url("/loop"), false, "Network error (47)", ""},
      {local.Url("/to-file"), false, "Bad URL", ""},
      {"file:///etc/passwd", false, "Bad URL", ""},
      {"ftp://127.0.0.1/x", false, "Bad URL", ""},
      {"javascript:alert(1)", false, "Bad URL", ""},
      {"not a url", false, "Bad URL", ""},
      {"http://127.0.0.1:" + std::to_string(fnrytest::UnusedLocalPort()) + "/", false, "Network error (111)", ""},
  };
  for (const Case& c : cases) {
    const auto response = platform::HttpFetch(Get(c.url));
    EXPECT_EQ(response.ok, c.ok) << c.url;
    EXPECT_EQ(response.error, c.error) << c.url;
    EXPECT_EQ(response.body, c.body) << c.url;
  }
}

// A reply over the ceiling fails instead of growing without end.
TEST_F(HttpClientTest, CeilingOnReplies) {
  auto request = Get(local.Url("/big"));
  request.limits.maxBytes = 1024;
  const auto response = platform::HttpFetch(request);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.error, "Reply too large");
  request.limits.maxBytes = 64 * 1024;
  EXPECT_TRUE(platform::HttpFetch(request).ok);
}

// A POST keeps its body across a 302.
TEST_F(HttpClientTest, PostSurvivesRedirect) {
  auto request = Get(local.Url("/moved"));
  request.post = true;
  request.body = "form body";
  const auto response = platform::HttpFetch(request);
  ASSERT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "form body");
}

// A cut-off download leaves neither the file nor a partial one; a whole one is renamed in.
TEST_F(HttpClientTest, DownloadToFileIsAllOrNothing) {
  fnrytest::TempFolder folder;
  const auto target = folder / "banner.png";
  const auto cut = platform::HttpDownloadToFile(Get(local.Url("/cut")), target);
  EXPECT_FALSE(cut.ok);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  const auto whole = platform::HttpDownloadToFile(Get(local.Url("/big")), target);
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(std::filesystem::file_size(target), 64u * 1024u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The stop flag ends a transfer in flight; the total time-out ends an endless one.
TEST_F(HttpClientTest, StopAndTimeOutEndTransfers) {
  std::atomic<bool> stop{false};
  auto request = Get(local.Url("/slow"));
  request.stop = &stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto stopped = platform::HttpFetch(request);
  stopper.join();
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(stopped.ok);

  request.stop = nullptr;
  request.limits.totalTimeout = std::chrono::milliseconds(400);
  const auto timedOut = platform::HttpFetch(request);
  EXPECT_FALSE(timedOut.ok);
  EXPECT_EQ(timedOut.error.rfind("Network error (", 0), 0u) << timedOut.error;
}

// Two threads may download at the same time, each with its own handle and buffers.
TEST_F(HttpClientTest, TwoThreadsAtOnce) {
  std::atomic<int> good{0};
  auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      const auto response = platform::HttpFetch(Get(local.Url("/text")));
      if (response.ok && response.body == "hello") ++good;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(HttpUrl, OnlyHttpAndHttps) {
  EXPECT_TRUE(platform::IsHttpUrl("https://example.invalid/a?b=c"));
  EXPECT_TRUE(platform::IsHttpUrl("HTTP://example.invalid"));
  EXPECT_FALSE(platform::IsHttpUrl("file:///tmp/x"));
  EXPECT_FALSE(platform::IsHttpUrl("javascript:alert(1)"));
  EXPECT_FALSE(platform::IsHttpUrl("//example.invalid/x"));
  EXPECT_FALSE(platform::IsHttpUrl(""));
}

}  // namespace
