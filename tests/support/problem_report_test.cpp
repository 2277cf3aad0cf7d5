// The problem report against a local server: its form as the server and Python's email
// parser read it, the dump and log choice, replies and failures, and the dialog flow.
#include "support/problem_report.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/process_runner.h"
#include "support/crash_capture.h"
#include "support/diagnostic_log.h"
#include "testing/local_http_server.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace {

using fnrytest::LocalHttpServer;
using namespace support;
using fnrytest::TempFolder;
namespace fs = std::filesystem;

struct Received {
  std::string agent;
  std::map<std::string, httplib::MultipartFormData> files;
};

// What Python's email package finds in a multipart body: "name|filename|size" per part.
std::string PythonParts(const std::string& contentType, const std::string& body, const fs::path& folder) {
  const auto file = folder / "body.bin";
  std::ofstream(file, std::ios::binary) << "Content-Type: " << contentType << "\r\n\r\n" << body;
  platform::ProcessParams params;
  params.program = "python3";
  params.arguments = {"-c",
                      "import sys, email, email.policy\n"
                      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.HTTP)\n"
                      "assert m.is_multipart() and not m.defects, m.defects\n"
                      "for p in m.iter_parts():\n"
                      "    data = p.get_payload(decode=True)\n"
                      "    print('%s|%s|%d' % (p.get_param('name', header='content-disposition'),\n"
                      "                        p.get_filename() or '', len(data)))\n",
                      file.string()};
  const auto result = platform::RunProcess(params);
  EXPECT_TRUE(result.ExitedWith(0)) << result.stderrText;
  return result.stdoutText;
}

// Takes one request as raw bytes on its own port, relays it to the local server's /upload
// (whose parser fills the form) and answers with that status: the exact body for Python.
class RawCapture {
 public:
  explicit RawCapture(int relayPort) : relayPort_(relayPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawCapture() {
    thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  // After the request was answered.
  std::string contentType;
  std::string body;
  std::string agent;

 private:
  void Serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t total = std::string::npos;
    while (total == std::string::npos || data.size() < total) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        const std::string headers = data.substr(0, headerEnd);
        std::string lower = headers;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto length = lower.find("content-length: ");
        total = headerEnd + 4 + std::stoull(headers.substr(length + 16));
        const auto type = lower.find("content-type: ");
        contentType = headers.substr(type + 14, headers.find("\r\n", type) - type - 14);
        const auto agentAt = lower.find("user-agent: ");
        if (agentAt != std::string::npos) agent = headers.substr(agentAt + 12, headers.find("\r\n", agentAt) - agentAt - 12);
      }
    }
    body = data.substr(headerEnd + 4);
    httplib::Client relay("127.0.0.1", relayPort_);
    const auto parsed = relay.Post("/upload", body, contentType.c_str());
    const std::string reply = "HTTP/1.1 " + std::to_string(parsed ? parsed->status : 500) +
                              " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(fd, reply.data(), reply.size());
    ::close(fd);
  }
  int relayPort_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class ProblemReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFilePathForTesting(folder / "kestrelvin.log");
    auto& s = local.server();
    s.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      received.agent = req.get_header_value("User-Agent");
      received.files.clear();
      for (const auto& [name, part] : req.files) received.files[name] = part;
      ++uploads;
      res.set_content("ok", "text/plain");
    });
    s.Post("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(local.Url("/upload"), 302);
    });
    local.Start();
  }
  void TearDown() override { SetLogFilePathForTesting({}); }

  // A dump of `size` bytes, `age` seconds old.
  fs::path Dump(const std::string& name, std::size_t size, int age) {
    const auto path = folder.Write(name, std::string(size, 'd'));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }

  // Uploads through a RawCapture, keeping the exact body, its type and the agent.
  bool UploadCaptured(ReportRequest request) {
    RawCapture capture(local.port());
    request.url = capture.Url();
    std::string error;
    const bool ok = UploadProblemReport(request, error);
    EXPECT_TRUE(ok) << error;
    raw = capture.body;
    rawType = capture.contentType;
    rawAgent = capture.agent;
    return ok;
  }

  std::string Field(const std::string& name) {
    auto it = received.files.find(name);
    return it == received.files.end() ? std::string("<none>") : it->second.content;
  }

  TempFolder folder;
  LocalHttpServer local;
  std::mutex mutex;
  Received received;
  int uploads = 0;
  std::string raw;
  std::string rawType;
  std::string rawAgent;
};

// With diagnostics: every field, the log (holding its "report" line) and the dump; the server
// and Python's email parser read the same parts.
TEST_F(ProblemReportTest, FormWithDiagnostics) {
  Log("app.start", "earlier line");
  ReportRequest request;
  request.dumps = {Dump("crash-20240101-000000.dmp", 5000, 10)};
  request.note = "It crashed \"twice\"";
  request.email = "user@example.invalid";
  ASSERT_TRUE(UploadCaptured(request));
  EXPECT_EQ(rawAgent, "Kestrelvin support_tests/1.6");

  EXPECT_EQ(Field("product"), "Fennary");
  EXPECT_EQ(Field("version"), "1.6");
  EXPECT_EQ(Field("note"), request.note);
  EXPECT_EQ(Field("email"), request.email);
  EXPECT_EQ(Field("dumps_found"), "1");
  EXPECT_NE(Field("os").find(" build "), std::string::npos);
  EXPECT_NE(Field("log").find("earlier line"), std::string::npos);
  EXPECT_NE(Field("log").find("| report | os="), std::string::npos);
  EXPECT_NE(Field("log").find("dumps=1"), std::string::npos);
  EXPECT_EQ(received.files["log"].filename, "kestrelvin.log");
  EXPECT_EQ(received.files["dump"].filename, "crash-20240101-000000.dmp");
  EXPECT_EQ(Field("dump").size(), 5000u);

  const std::string python = PythonParts(rawType, raw, folder.path());
  EXPECT_NE(python.find("product||7\n"), std::string::npos) << python;
  EXPECT_NE(python.find("log|kestrelvin.log|"), std::string::npos) << python;
  EXPECT_NE(python.find("dump|crash-20240101-000000.dmp|5000\n"), std::string::npos) << python;
}

// Without diagnostics: no log, no dumps, "dumps_found" 0 and no "report" line.
TEST_F(ProblemReportTest, FormWithoutDiagnostics) {
  ReportRequest request;
  request.sendDiagnostics = false;
  request.dumps = {Dump("crash-a.dmp", 10, 1)};
  request.url = local.Url("/upload");
  std::string error;
  ASSERT_TRUE(UploadProblemReport(request, error)) << error;
  EXPECT_EQ(Field("dumps_found"), "0");
  EXPECT_EQ(Field("log"), "<none>");
  EXPECT_EQ(Field("dump"), "<none>");
  EXPECT_EQ(Field("note"), "");
  EXPECT_EQ(fnrytest::ReadFile(folder / "kestrelvin.log").find("| report |"), std::string::npos);
}

// Which dumps go: 1, 4 and 6 listed; the 40 MiB total; empty, unreadable, oversized files.
TEST_F(ProblemReportTest, DumpChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, bool>> dumps;  // size, is a folder; newest first
    std::vector<std::string> attached;                // attached dump indexes as names
    std::string found;
  };
  const Case cases[] = {
      {"one", {{10, false}}, {"0"}, "1"},
      {"four", {{10, false}, {11, false}, {12, false}, {13, false}}, {"0", "1", "2", "3"}, "4"},
      {"six", {{10, false}, {11, false}, {12, false}, {13, false}, {14, false}, {15, false}}, {"0", "3", "4", "5"}, "6"},
      {"thirty_and_twenty_mib",
       {{30u << 20, false}, {1, false}, {2, false}, {20u << 20, false}, {3, false}, {4, false}},
       {"0"},
       "6"},
      {"empty_folder_oversized", {{0, false}, {0, true}, {(40u << 20) + 1, false}, {7, false}}, {"3"}, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dumps;
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < c.dumps.size(); ++i) {
      const auto path = dumps / ("crash-" + std::to_string(i) + ".dmp");
      if (c.dumps[i].second) {
        fs::create_directory(path);
      } else {
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, c.dumps[i].first);
      }
      paths.push_back(path);
    }
    ReportRequest request;
    request.dumps = paths;
    request.logPath = dumps / "none.log";
    const auto parts = BuildReportForm(request);
    std::vector<std::string> attached;
    std::string found;
    for (const auto& part : parts) {
      if (part.name.rfind("dump", 0) == 0 && part.name != "dumps_found") {
        attached.push_back(part.fileName.substr(6, part.fileName.size() - 10));
      }
      if (part.name == "dumps_found") found = part.text;
    }
    EXPECT_EQ(attached, c.attached);
    EXPECT_EQ(found, c.found);
  }
}

// The log part: the newest 2 MiB across ".1" and the current file, oldest first, from a line.
TEST_F(ProblemReportTest, LogPart) {
  TempFolder logs;
  const auto log = logs / "kestrelvin.log";
  std::string bytes;
  // Rotated and current: both, oldest first, the current file's byte-order mark dropped.
  logs.Write("kestrelvin.log.1", "\xEF\xBB\xBFold line\r\n");
  logs.Write("kestrelvin.log", "\xEF\xBB\xBFnew line\r\n");
  ASSERT_TRUE(ReadLogForReport(log, bytes));
  EXPECT_EQ(bytes, "\xEF\xBB\xBFold line\r\nnew line\r\n");

  // A planted log over 2 MiB: its last 2 MiB, starting at a whole line.
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\r\n";
  logs.Write("kestrelvin.log", big);
  ASSERT_TRUE(ReadLogForReport(log, bytes));
  EXPECT_LE(bytes.size(), kMaxReportLogBytes);
  EXPECT_GT(bytes.size(), kMaxReportLogBytes - 32);
  EXPECT_EQ(bytes.rfind("line ", 0), 0u);
  EXPECT_EQ(big.substr(big.size() - bytes.size()), bytes);

  // Neither file, or a folder in the log's place: no log part.
  fs::remove(log);
  fs::remove(logs / "kestrelvin.log.1");
  EXPECT_FALSE(ReadLogForReport(log, bytes));
  fs::create_directory(log);
  EXPECT_FALSE(ReadLogForReport(log, bytes));
}

// Outside text in the log that holds the boundary cannot end or forge a part.
TEST_F(ProblemReportTest, LogHoldingTheBoundary) {
  Log("harrowin", ("folder \r\n--" + std::string(kReportBoundary) + "\r\nContent-Disposition: form-data; name=\"email\"").c_str());
  folder.Write("kestrelvin.log", "x\r\n--" + std::string(kReportBoundary) + "--\r\nforged\r\n");
  ReportRequest request;
  request.email = "real@example.invalid";
  ASSERT_TRUE(UploadCaptured(request));
  EXPECT_EQ(Field("email"), "real@example.invalid");
  EXPECT_NE(Field("log").find("forged"), std::string::npos);
  EXPECT_NE(rawType.find(std::string(kReportBoundary)), std::string::npos);
  EXPECT_FALSE(rawType.ends_with(std::string(kReportBoundary))) << rawType;
  const std::string python = PythonParts(rawType, raw, folder.path());
  EXPECT_EQ(std::count(python.begin(), python.end(), '\n'), 8) << python;
}

TEST(MultipartBoundary, GrowsUntilNoPartHoldsIt) {
  std::vector<FormPart> parts(1);
  parts[0].name = "log";
  parts[0].fileName = "kestrelvin.log";
  parts[0].bytes = "a " + std::string(kReportBoundary) + " b";
  const std::string boundary = ChooseBoundary(parts);
  EXPECT_EQ(boundary.rfind(std::string(kReportBoundary), 0), 0u);
  EXPECT_GT(boundary.size(), kReportBoundary.size());
  EXPECT_EQ(parts[0].bytes.find(boundary), std::string::npos);
  parts[0].bytes = "clean";
  EXPECT_EQ(ChooseBoundary(parts), kReportBoundary);
}

// Replies: 200 and a redirected 302 succeed; 404, a refused port and a bad URL fail.
TEST_F(ProblemReportTest, Replies) {
  struct Case {
    std::string url;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {local.Url("/upload"), true, ""},
      {local.Url("/moved"), true, ""},
      {local.Url("/gone"), false, "HTTP 404"},
      {"http://127.0.0.1:" + std::to_string(fnrytest::UnusedLocalPort()) + "/x", false, "Network error (111)"},
      {"upload.php", false, "Bad URL"},
      {"file:///tmp/upload", false, "Bad URL"},
  };
  for (const Case& c : cases) {
    uploads = 0;
    ReportRequest request;
    request.note = "n";
    request.url = c.url;
    std::string error;
    EXPECT_EQ(UploadProblemReport(request, error), c.ok) << c.url;
    EXPECT_EQ(error, c.error) << c.url;
    if (c.ok) {
      EXPECT_EQ(uploads, 1) << c.url;
      EXPECT_EQ(Field("note"), "n");
    }
  }
}

// A server that closes the connection during a large upload: an error, and we live on.
TEST_F(ProblemReportTest, ServerClosingMidUpload) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, 1);
  std::thread peer([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    (void)::read(fd, buffer, sizeof buffer);
    ::close(fd);
  });
  ReportRequest request;
  request.dumps = {Dump("crash-big.dmp", 20u << 20, 1)};
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";
  std::string error;
  EXPECT_FALSE(UploadProblemReport(request, error));
  EXPECT_EQ(error.rfind("Network error (", 0), 0u) << error;
  peer.join();
  ::close(listener);
}

class FakeReportUi : public ReportUi {
 public:
  ReportDialogAnswer answer;
  ReportDialogTexts shown;
  std::string thanks;
  std::string failure;
  ReportDialogAnswer RunDialog(const ReportDialogTexts& texts) override {
    shown = texts;
    return answer;
  }
  void SetBusy(bool) override {}
  void ShowThanks(const std::string& text) override { thanks = text; }
  void ShowFailure(const std::string& text) override { failure = text; }
};

// The flow: success deletes every dump, failure keeps them with the error in the message,
// a cancelled crash offer deletes them and a cancelled menu report keeps them.
TEST_F(ProblemReportTest, DialogFlow) {
  struct Case {
    const char* name;
    bool crashMode;
    bool send;
    std::string path;
    bool dumpsLeft;
    std::string failureHolds;
  };
  const Case cases[] = {
      {"sent", false, true, "/upload", false, ""},
      {"sent_without_diagnostics", false, true, "/upload", false, ""},
      {"not_found", true, true, "/gone", true, "HTTP 404"},
      {"cancel_crash_mode", true, false, "/upload", false, ""},
      {"cancel_from_menu", false, false, "/upload", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dump("crash-20240101-000001.dmp", 100, 5);
    Dump("crash-20240101-000002.dmp", 100, 2);
    FakeReportUi ui;
    ui.answer.send = c.send;
    ui.answer.sendDiagnostics = std::string(c.name) != "sent_without_diagnostics";
    RunProblemReport(ui, c.crashMode, local.Url(c.path));
    EXPECT_EQ(HasCrashDumps(), c.dumpsLeft);
    EXPECT_NE(ui.shown.diagnostics.find("crash report"), std::string::npos);
    EXPECT_EQ(ui.shown.intro.find("closed unexpectedly") != std::string::npos, c.crashMode);
    if (c.send && !c.dumpsLeft) {
      EXPECT_EQ(ui.thanks, "Thank you! The report has been sent.");
    }
    if (!c.failureHolds.empty()) {
      EXPECT_NE(ui.failure.find("(" + c.failureHolds + ")"), std::string::npos) << ui.failure;
      EXPECT_NE(ui.failure.find((folder / "kestrelvin.log").string()), std::string::npos) << ui.failure;
      EXPECT_NE(ui.failure.find("support@fennary.invalid"), std::string::npos) << ui.failure;
    }
    DeleteCrashDumps();
  }
}

TEST(OsDescription, PrettyNameAndKernel) {
  EXPECT_EQ(DescribeOs("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm) build 6.1.0-18-amd64 (x86_64)");
  EXPECT_EQ(DescribeOs("PRETTY_NAME=Plain\n", "5.10"), "Plain build 5.10 (x86_64)");
  EXPECT_EQ(DescribeOs("", ""), " (x86_64)");
}

TEST(AnonymizeUserPath, HomeAndOtherUsers) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/mail/a.pst", "%USER%/mail/a.pst"},
      {"/srv/ann/a.pst", "%USER%/a.pst"},
      {"/srv/annex/a.pst", "/srv/annex/a.pst"},
      {"/mnt/home/bob/x/y", "%USER%/x/y"},
      {"/home/bob", "%USER%"},
      {"/tmp/x", "/tmp/x"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(AnonymizeUserPath(path, "/srv/ann/"), expected) << path;
}

}  // namespace
