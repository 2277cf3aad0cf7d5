// The engine host end to end: an unsanitised page with remote pictures, frames, a foreign
// share, a script, a refresh and a page-wide link, against a local HTTP server that must see
// no request. Judged by the server and the page's signals, never by pixels. Also writes
// screenshots of one mail page in both hosts.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "gui/preview/html_preview_host.h"
#include "gui/preview/web_engine_environment.h"
#include "mail/reader/libpff_api.h"
#include "mail/reader/pst_archive.h"
#include "mail/render/work_folder.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void Pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class LocalServer {
 public:
  LocalServer() {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      ++requests_;
      response.set_content("<p>remote</p>", "text/html");
      (void)request;
      return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

TEST(PreviewEngine, NothingInThePageRunsFetchesOrNavigates) {
  fnrytest::TempFolder temp("fnry-engine");
  LocalServer server;
  ASSERT_GT(server.port(), 0);
  // The server answers when asked directly, so a silent server below means no request.
  {
    httplib::Client probe("127.0.0.1", server.port());
    ASSERT_TRUE(probe.Get("/probe"));
    ASSERT_EQ(server.requests(), 1);
  }
  temp.Write("local.html", "<p>a local frame</p>");
  const fs::path page = temp.Write(
      "preview.html",
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kept title</title>"
      "<meta http-equiv=\"refresh\" content=\"0;url=" + server.Url("/refresh") + "\">"
      "<link rel=\"stylesheet\" href=\"" + server.Url("/style.css") + "\">"
      "<style>body{background:url(" + server.Url("/bg.png") + ")}</style></head>"
      "<body style=\"margin:0\">"
      "<a href=\"" + server.Url("/link") + "\" style=\"position:fixed;left:0;top:0;width:100%;height:100%;display:block\">link</a>"
      "<img src=\"" + server.Url("/img.png") + "\">"
      "<iframe src=\"" + server.Url("/frame") + "\"></iframe>"
      "<iframe src=\"local.html\"></iframe>"
      "<img src=\"file://otherhost/share/x.png\">"
      "<script>document.title='changed';fetch('" + server.Url("/script") + "');"
      "location.href='" + server.Url("/script-nav") + "';</script>"
      "</body></html>");

  QWidget window;
  window.resize(640, 480);
  window.show();
  gui::HtmlPreviewHost host;
  ASSERT_TRUE(host.Create(&window, QRect(0, 0, 640, 480), 1151)) << host.lastError().toStdString();
  // The engine host itself is under test: a silent fallback would prove nothing.
  ASSERT_EQ(host.kind(), gui::HtmlPreviewHost::Kind::Engine);
  QSignalSpy loaded(host.enginePage(), &QWebEnginePage::loadFinished);
  QSignalSpy refused(host.enginePage(), &gui::GuardedPreviewPage::navigationRefused);
  ASSERT_TRUE(host.Navigate(QString::fromStdString(page.string())));
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_TRUE(loaded.first().at(0).toBool());
  Pump(1500);  // time for the refresh

  QWidget* target = host.engineView()->focusProxy();
  ASSERT_NE(target, nullptr);
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(320, 240));
  Pump(1000);

  std::set<std::string> refusedUrls;
  for (const auto& args : refused) refusedUrls.insert(args.at(0).toUrl().toString().toStdString());
  EXPECT_EQ(server.requests(), 1) << "the page reached the server";
  EXPECT_EQ(host.enginePage()->title().toStdString(), "Kept title");
  EXPECT_EQ(host.enginePage()->url(), QUrl::fromLocalFile(QString::fromStdString(page.string())));
  EXPECT_TRUE(refusedUrls.count(server.Url("/link"))) << "the link was followed or never clicked";
  EXPECT_TRUE(refusedUrls.count(server.Url("/refresh"))) << "the refresh was not refused";
  EXPECT_EQ(refusedUrls.count(server.Url("/script-nav")), 0u) << "a script ran";
  // Remote loads from a local page stop before it; the rest (frames, the share) stop here.
  EXPECT_GE(host.interceptor()->blockedCount(), 1);
}

// Screenshots of one mail page in both hosts, for people to look at.
TEST(PreviewEngine, ScreenshotsOfAMailPageInBothHosts) {
  fs::path loaded;
  std::string error;
  ASSERT_TRUE(harrowin::LoadLibpff(loaded, error)) << error;
  harrowin::PstArchive archive;
  ASSERT_TRUE(archive.Open(fs::path(FNRY_FIXTURES_DIR) / "pst" / "testPST_variousBodyTypes.pst", error, true)) << error;
  for (size_t row = 0; row < archive.folders.size(); ++row) {
    ASSERT_TRUE(archive.LoadAllMessages(static_cast<int>(row), error));
  }
  ASSERT_FALSE(archive.messages.empty());
  fs::path html;
  fs::path folder;
  ASSERT_TRUE(archive.RenderPreviewByIndex(0, html, folder, error)) << error;
  const fs::path out = fs::path(FNRY_BINARY_DIR) / "screenshots";
  fs::create_directories(out);
  fs::copy_file(html, out / "preview.html", fs::copy_options::overwrite_existing);

  QWidget window;
  window.resize(800, 600);
  window.show();
  {
    gui::HtmlPreviewHost engine;
    ASSERT_TRUE(engine.Create(&window, QRect(0, 0, 800, 600), 1151));
    ASSERT_EQ(engine.kind(), gui::HtmlPreviewHost::Kind::Engine);
    QSignalSpy done(engine.enginePage(), &QWebEnginePage::loadFinished);
    ASSERT_TRUE(engine.Navigate(QString::fromStdString(html.string())));
    ASSERT_TRUE(done.wait(30000));
    // An offscreen grab of the engine is blank: print the page and turn it into a picture.
    QSignalSpy printed(engine.enginePage(), &QWebEnginePage::pdfPrintingFinished);
    const fs::path pdf = out / "preview_engine.pdf";
    ASSERT_TRUE(engine.Print(QString::fromStdString(pdf.string())));
    ASSERT_TRUE(printed.wait(30000));
    // One picture per printed page (a mail's named pages start pages of their own).
    const std::string command = "pdftoppm -png -r 60 '" + pdf.string() + "' '" +
                                (out / "preview_engine").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(out / "preview_engine-1.png"));
  }
  {
    gui::HtmlPreviewHost text;
    ::setenv("FNRY_PREVIEW_TEXT_ONLY", "1", 1);
    ASSERT_TRUE(text.Create(&window, QRect(0, 0, 800, 600), 1151));
    ::unsetenv("FNRY_PREVIEW_TEXT_ONLY");
    ASSERT_EQ(text.kind(), gui::HtmlPreviewHost::Kind::Text);
    ASSERT_TRUE(text.Navigate(QString::fromStdString(html.string())));
    Pump(200);
    EXPECT_TRUE(text.grab().save(QString::fromStdString((out / "preview_text.png").string())));
  }
  morrick::DeleteWorkDir(folder);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The engine's own libraries free with a mismatched size and keep process-long objects;
// those findings are theirs. Everything of ours stays checked.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\nleak:libQt6WebEngineWidgets\nleak:QtWebEngineProcess\n"
         "leak:libfontconfig\nleak:libnss3\nleak:libglib-2.0\n";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  gui::PrepareWebEngineEnvironment("--disable-gpu");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
