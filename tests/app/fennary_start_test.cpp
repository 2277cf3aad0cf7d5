// Start-up of the real executable, one scenario per row, each in fresh XDG and TMPDIR
// folders and with its own link of the executable (so its logs and dumps are its own): the
// usage text, the converter, the window with a lone path, second copies handing over, and
// no display. A window copy is ended by SIGTERM like a user's session end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/start_route.h"
#include "imaging/kit/image.h"
#include "platform/process_runner.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path kExe = fs::path(FNRY_BINARY_DIR) / "app" / "fennary";
const fs::path kArchive = fs::path(FNRY_FIXTURES_DIR) / "pst" / "outlook.pst";
constexpr const char* kUsageStart = "Usage of command line converter:\n";

enum class Display { kNone, kOffscreen, kUnreachableX };

// One copy's private world: the executable's link (its folder holds the logs), the XDG
// folders, TMPDIR, an archive, a folder of archives and a folder to start from elsewhere.
class Home {
 public:
  Home() {
    for (const char* d : {"bin", "config", "state", "run", "tmp", "pst/deep/er", "elsewhere", "out"})
      fs::create_directories(dir_ / d);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::error_code ec;
    fs::create_hard_link(kExe, exe(), ec);
    if (ec) fs::copy_file(kExe, exe());
    fs::copy_file(kArchive, dir_ / "pst" / "first.pst");
    fs::copy_file(kArchive, dir_ / "pst" / "second.pst");
    fs::copy_file(kArchive, dir_ / "pst" / "deep" / "er" / "third.OST");
  }
  fs::path exe() const { return dir_ / "bin" / "fennary"; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  std::string log() const { return fnrytest::ReadFile(dir_ / "bin" / "kestrelvin.log"); }
  bool hasDump() const {
    for (const fs::path& folder : {dir_ / "bin", dir_ / "state"}) {
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.path().filename().string().rfind("crash-", 0) == 0) return true;
      }
    }
    return false;
  }
  bool settingsWritten() const { return fs::exists(dir_ / "config" / "kestrelvin" / "Fennary.conf"); }
  bool socketExists() const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_ / "run", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().filename() == "fennary.sock") return true;
    }
    return false;
  }

  std::vector<std::pair<std::string, std::string>> Environment(Display display) const {
    std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                                            {"XDG_STATE_HOME", (dir_ / "state").string()},
                                                            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                                            {"TMPDIR", (dir_ / "tmp").string()},
                                                            // The text host: no engine processes in a test.
                                                            {"FNRY_PREVIEW_TEXT_ONLY", "1"}};
    if (display == Display::kOffscreen) env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    if (display == Display::kUnreachableX) env.emplace_back("DISPLAY", ":93171");
    return env;
  }

 private:
  fnrytest::TempFolder dir_{"fnry-start"};
};

// A copy started in the background, its output in files.
class BackgroundCopy {
 public:
  BackgroundCopy(const Home& home, const std::vector<std::string>& args, Display display) : home_(home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) replaced |= entry.rfind(drop, 0) == 0;
      for (const auto& [name, value] : home.Environment(display)) replaced |= entry.rfind(name + "=", 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : home.Environment(display)) env.push_back(name + "=" + value);
    std::vector<std::string> argv = {home.exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (home / "first.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (home / "first.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundCopy() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // Waits for the condition while the copy runs; false when it ended or time ran out.
  template <typename F>
  bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      if (!running()) return condition();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // SIGTERM, then the exit status (nullopt when it did not end in time).
  std::optional<int> Terminate() {
    if (running()) ::kill(pid_, SIGTERM);
    WaitFor([] { return false; });
    return status_;
  }
  // Waits for the copy to end by itself; nullopt when it did not in time.
  std::optional<int> Wait() {
    WaitFor([] { return false; }, std::chrono::seconds(60));
    return status_;
  }
  std::string out() const { return fnrytest::ReadFile(home_ / "first.out"); }
  std::string err() const { return fnrytest::ReadFile(home_ / "first.err"); }

 private:
  const Home& home_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

platform::ProcessResult RunSecondCopy(const Home& home, const std::vector<std::string>& args, const fs::path& cwd) {
  platform::ProcessParams p;
  p.program = home.exe();
  p.arguments = args;
  p.workingFolder = cwd;
  p.environment = home.Environment(Display::kOffscreen);
  p.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  p.timeout = std::chrono::seconds(60);
  return platform::RunProcess(p);
}

bool SanitizerSilent(const std::string& err) {
  return err.find("AddressSanitizer") == std::string::npos && err.find("runtime error:") == std::string::npos &&
         err.find("LeakSanitizer") == std::string::npos;
}

struct Row {
  const char* name;
  std::vector<std::string> args;  // "{...}" names a file of the home, made absolute
  Display display;
  bool window;                  // a window comes up and stays until SIGTERM
  int exitCode;
  bool usage;                   // the copy given `args` prints the usage text
  std::string waitLog;          // the window copy's log gets this line ("{...}" expanded)
  std::string absentLog;        // ... and never this one
  std::vector<std::string> second;  // a second copy's arguments (the first has none)
  const char* secondCwd = "";   // a folder of the home the second copy starts in
  bool converts = false;        // a picture lands in "out"
};

std::string Expand(const Home& home, std::string text) {
  for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{')) {
    const std::size_t end = text.find('}', at);
    text.replace(at, end - at + 1, fs::path(home / text.substr(at + 1, end - at - 1)).lexically_normal().string());
  }
  return text;
}

}  // namespace

TEST(FennaryStart, Routes) {
  if (!fs::exists(kExe)) GTEST_SKIP() << "fennary is not built";
  const std::vector<Row> rows = {
      {"no arguments", {}, Display::kOffscreen, true, 0, false, "", "archive.open", {}},
      {"-help", {"-help"}, Display::kOffscreen, true, 0, true, "", "archive.open", {}},
      {"-in without -out", {"-in", "{in.jpg}"}, Display::kOffscreen, true, 0, true, "", "", {}},
      {"-in and -out", {"-in", "{in.jpg}", "-out", "{out}"}, Display::kNone, false, 0, false, "", "", {}, "", true},
      {"lone archive", {"{pst/first.pst}"}, Display::kOffscreen, true, 0, false,
       "archive.open | ok=1 path={pst/first.pst}", "", {}},
      {"lone folder", {"{pst}"}, Display::kOffscreen, true, 0, false, "scan.end | rows=3", "archive.open", {}},
      {"SIGTERM during a scan", {"{many}"}, Display::kOffscreen, true, 0, false, "scan.start | folder={many}",
       "scan.end", {}},
      {"lone quote", {"\""}, Display::kOffscreen, true, 0, false, "", "archive.open", {}},
      {"second copy, absolute", {}, Display::kOffscreen, true, 0, false,
       "archive.open | ok=1 path={pst/second.pst}", "", {"{pst/second.pst}"}},
      {"second copy, relative", {}, Display::kOffscreen, true, 0, false,
       "archive.open | ok=1 path={pst/second.pst}", "", {"../pst/second.pst"}, "elsewhere"},
      {"second copy, -help", {}, Display::kOffscreen, true, 0, true, "", "handover.received", {"-help"}},
      {"no display", {}, Display::kNone, false, 1, false, "", "", {}},
      {"no display, lone archive", {"{pst/first.pst}"}, Display::kNone, false, 1, false, "", "", {}},
      {"unreachable display", {}, Display::kUnreachableX, false, 1, false, "", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Home home;
    {
      imgkit::Image picture;
      ASSERT_TRUE(picture.Create(32, 16, 24));
      ASSERT_TRUE(picture.Save(home / "in.jpg", imgkit::kFormatJpeg));
    }
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(Expand(home, a));
    if (row.args == std::vector<std::string>{"{many}"}) {
      // Long enough (5 ms a file) that the scan still runs when the signal comes.
      fs::create_directories(home / "many");
      for (int i = 0; i < 4000; ++i) std::ofstream(home / ("many/m" + std::to_string(i) + ".pst")) << "x";
    }
    BackgroundCopy first(home, args, row.display);
    const std::string waitLog = Expand(home, row.waitLog);

    if (row.window) {
      ASSERT_TRUE(first.WaitFor([&] { return home.socketExists(); })) << first.err();
      if (!row.second.empty()) {
        std::vector<std::string> second;
        for (const std::string& a : row.second) second.push_back(Expand(home, a));
        const auto r = RunSecondCopy(home, second, home / row.secondCwd);
        EXPECT_TRUE(r.ExitedWith(0)) << r.stderrText << r.spawnError;
        EXPECT_EQ(r.stdoutText.rfind(kUsageStart, 0) == 0, row.usage);
        EXPECT_TRUE(SanitizerSilent(r.stderrText)) << r.stderrText;
        EXPECT_LT(r.elapsedMs, 20000u);
      }
      if (!waitLog.empty()) {
        EXPECT_TRUE(first.WaitFor([&] { return home.log().find(waitLog) != std::string::npos; }));
      }
      if (row.second == std::vector<std::string>{"-help"}) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(first.running()) << "the window copy ended by itself";
      const auto status = first.Terminate();
      ASSERT_TRUE(status.has_value()) << "no end after SIGTERM";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.exitCode) << *status << first.err();
      EXPECT_NE(home.log().find("app.signal | signal=15"), std::string::npos);
    } else {
      const auto status = first.Wait();
      ASSERT_TRUE(status.has_value()) << "still running";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.exitCode) << *status << first.err();
    }

    const std::string out = first.out();
    const std::string err = first.err();
    if (row.second.empty()) {
      EXPECT_EQ(out.rfind(kUsageStart, 0) == 0, row.usage) << out;
    }
    if (row.exitCode == 1) {
      EXPECT_NE(err.find(app::kNeedsDisplaySentence), std::string::npos) << err;
    }
    if (!row.absentLog.empty()) {
      EXPECT_EQ(home.log().find(row.absentLog), std::string::npos) << home.log();
    }
    EXPECT_EQ(!fs::is_empty(home / "out"), row.converts);
    if (!row.window) {
      EXPECT_FALSE(home.socketExists());
    }
    EXPECT_FALSE(home.hasDump());
    EXPECT_TRUE(SanitizerSilent(err)) << err;
    // Settings are saved on every end but the display's fatal one, which has nothing to save.
    if (row.display != Display::kUnreachableX) {
      EXPECT_TRUE(home.settingsWritten());
    }
  }
}
