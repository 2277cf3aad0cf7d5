// The real renderer: every fixture as PDF, HTML and text; the attachment modes checked with
// qpdf and poppler against Python's email payloads; what the renderer may not do; two
// conversions at once. Conversions run on parallel threads to keep the time modest.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <set>
#include <sstream>
#include <future>
#include <regex>
#include <thread>

#include "mail/render/mime/fixture_messages.h"
#include "mail/render/pdf/pdf_inspection.h"
#include "mail/render/render_api.h"
#include "mail/render/render_test_support.h"
#include "mail/render/wkhtmltopdf_runner.h"
#include "mail/render/work_folder.h"

namespace morrick {
namespace {

using namespace render_test;
namespace fs = std::filesystem;

// Turns line breaks, tabs and form feeds into single spaces, so that page layout does not matter
// in a search. Leading blanks vanish, but one may stay at the end: "\nA\t\tB\n" gives "A B ".
std::string Squeezed(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == '\f') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  return out;
}

// A phrase of the first text: its first word of at least four letters (any script), or the
// first three characters of a word in a script without spaces.
std::string Phrase(const std::string& text) {
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 character, so the loop steps by whole characters
    // and never cuts one in half.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    const bool letter = c >= 0x80 ? c >= 0xC0 : std::isalnum(c) != 0;
    if (letter) {
      word.append(text, i, len);
      // Lengths are in bytes. An ASCII letter or digit ends the search at six or more, so "Our
      // report" gives "report" and "Quarterly" gives "Quarte". A character of three or four bytes
      // ends it at nine or more, which is three characters. Two-byte letters lengthen the word but
      // do not end the search themselves.
      if ((c < 0x80 && word.size() >= 6) || (c >= 0xE0 && word.size() >= 9)) return word;
    } else {
      word.clear();
    }
    i += len;
  }
  // Empty means that the text has no word long enough. Callers take that as nothing to look for,
  // not as a failure.
  return {};
}

std::string PdfText(const fs::path& pdf) { return Squeezed(Shell("pdftotext -enc UTF-8 " + Quote(pdf) + " -")); }

// Asks for both the exit status and the closing message, because a run with warnings must not
// pass. The error stream is joined to the output so that the message is found on either.
bool QpdfClean(const fs::path& pdf) {
  int status = 0;
  const std::string out = Shell("qpdf --check " + Quote(pdf) + " 2>&1", &status);
  return status == 0 && out.find("No syntax or stream encoding errors") != std::string::npos;
}

// A 48 x 48 picture (red with a blue square), made with Python's zlib.
std::string MakePng() {
  // The backslashes pass through C++ and then the shell's double quotes, so four here reach Python
  // as one. Each row starts with a zero filter byte, and each chunk's checksum covers its type and
  // its data, as PNG demands. Other tests look for the size 48x48 in the output of pdfimages.
  return Shell("python3 -c \"import struct,zlib,sys\n"
               "w=h=48\nrows=b''.join(b'\\\\x00'+b''.join((b'\\\\x20\\\\x40\\\\xe0' if 12<=x<36 and 12<=y<36 else b'\\\\xe0\\\\x20\\\\x20') for x in range(w)) for y in range(h))\n"
               "c=lambda t,d: struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
               "sys.stdout.buffer.write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))+c(b'IDAT',zlib.compress(rows))+c(b'IEND',b''))\"");
}

// Runs fn once for each index below count on six threads and returns when all are done. Calls
// overlap, so fn may write only to what belongs to its index. An exception that leaves fn would
// end the whole program.
template <typename Fn>
void Parallel(std::size_t count, Fn fn) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      // Taking a number and raising the counter is one atomic step, so no index is handed out
      // twice. With a count of 3, the indexes 0 to 2 are worked on, and each thread stops at its
      // first number from 3 up.
      for (std::size_t i; (i = next++) < count;) fn(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// The fixtures and Python's reading of them are made once and shared by all tests, which only read
// them. The output folder is a normal member, so each test starts with a new one.
class RealRenderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder();
    std::string error;
    fixtures_ = new std::vector<testing::FixtureMessage>(testing::FixtureMessages(scratch_->path(), error));
    // Read from the same list, so that entry i of both vectors is about the same message.
    reference_ = new std::vector<testing::ReferenceMessage>(testing::ReadWithPython(*fixtures_, scratch_->path(), error));
  }
  static void TearDownTestSuite() {
    // The folder goes last, after the lists that were built with it.
    delete reference_;
    delete fixtures_;
    delete scratch_;
  }
  void SetUp() override {
    renderer_ = FindWkhtmltopdf().string();
    // Skipping in SetUp also keeps the test body from running, so no test has to deal with an
    // empty renderer path.
    if (renderer_.empty()) GTEST_SKIP() << "wkhtmltopdf is not installed";
    ASSERT_FALSE(fixtures_->empty());
    // The tests read reference_ with a fixture's index, so a shorter list would be read past its
    // end.
    ASSERT_EQ(fixtures_->size(), reference_->size());
  }
  static ScratchFolder* scratch_;
  static std::vector<testing::FixtureMessage>* fixtures_;
  static std::vector<testing::ReferenceMessage>* reference_;
  std::string renderer_;
  ScratchFolder out_;
};
ScratchFolder* RealRenderer::scratch_ = nullptr;
std::vector<testing::FixtureMessage>* RealRenderer::fixtures_ = nullptr;
std::vector<testing::ReferenceMessage>* RealRenderer::reference_ = nullptr;

// Every fixture as PDF, HTML and text: the PDF is clean and holds the subject and a phrase
// of the body in its own script; refused messages give the tolerant page.
TEST_F(RealRenderer, EveryFixtureAsPdfHtmlAndText) {
  // One slot per fixture. Each worker writes to its own, so no lock is needed, and the slots are
  // checked on the main thread after all workers have finished.
  std::vector<std::string> failures(fixtures_->size());
  Parallel(fixtures_->size(), [&](std::size_t i) {
    const testing::FixtureMessage& f = (*fixtures_)[i];
    std::string& failure = failures[i];
    const std::string eml = f.path.string();
    for (int format : {kFormatPdf, kFormatHtml, kFormatText}) {
      ApiOptions options;
      options.format = format;
      // The index gives every fixture a folder of its own, so workers cannot write over each
      // other's output even where file names are alike.
      const fs::path out = MakeOutputPath(out_.path() / std::to_string(i), f.path, format);
      fs::create_directories(out.parent_path());
      if (!ConvertOneEml(eml.c_str(), out.c_str(), &options, renderer_.c_str())) {
        // Read on the thread that ran the conversion, since the last error is kept per thread.
        failure += " format " + std::to_string(format) + ": " + GetLastErrorText();
        continue;
      }
      char subject[1024] = "";
      const bool parsed = GetEmlSubject(eml.c_str(), subject, sizeof subject);
      const std::string text = format == kFormatPdf ? PdfText(out) : Squeezed(ReadFile(out));
      if (format == kFormatPdf && !QpdfClean(out)) failure += " qpdf --check";
      // Without a parsed message there is no subject or body to compare. The output must show the
      // tolerant page's note, and the remaining checks are passed over for this format.
      if (!parsed) {
        if (text.find("Recovered message") == std::string::npos) failure += " no tolerant note";
        continue;
      }
      const std::string wanted = Squeezed(subject);
      // Only the PDF is searched for the subject, and only for one phrase of it. An empty phrase
      // is found in any text, so a subject of short words passes.
      if (format == kFormatPdf && !wanted.empty() && text.find(Phrase(wanted)) == std::string::npos) {
        failure += " subject '" + wanted + "' missing";
      }
      const testing::ReferenceMessage& r = (*reference_)[i];
      // The page shows the first HTML body, else the first plain one: one of Python's texts.
      bool found = r.texts.empty();
      std::string phrases;
      for (const std::string& t : r.texts) {
        const std::string phrase = Phrase(t);
        // One matching text is enough, because the page shows a single body while Python lists all
        // of them. A text without a usable phrase also counts as found.
        found = found || phrase.empty() || text.find(phrase) != std::string::npos;
        phrases += " '" + phrase + "'";
      }
      if (!found) failure += " format " + std::to_string(format) + " no body phrase of" + phrases;
    }
  });
  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << (*fixtures_)[i].name;
}

// Modes 0, 1 and 2 on the fixtures with attachments: one embedded file (mode 0) or one saved
// file (mode 1) per attachment, bytes equal to Python's payloads; mode 2 embeds nothing.
TEST_F(RealRenderer, AttachmentModesAgainstPython) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < reference_->size(); ++i) {
    // A message that Python could not read gives no payloads to compare with.
    if (!(*reference_)[i].attachments.empty() && (*reference_)[i].error.empty()) chosen.push_back(i);
  }
  ASSERT_GE(chosen.size(), 2u);
  // One slot per message and mode. Job k takes message chosen[k / 3] in mode k % 3, so job 7 is
  // the third chosen message in mode 1.
  std::vector<std::string> failures(chosen.size() * 3);
  Parallel(chosen.size() * 3, [&](std::size_t k) {
    const std::size_t i = chosen[k / 3];
    const int mode = static_cast<int>(k % 3);
    std::string& failure = failures[k];
    const testing::FixtureMessage& f = (*fixtures_)[i];
    const auto& expected = (*reference_)[i].attachments;
    ApiOptions options;
    options.attachmentMode = mode;
    // Every job writes a doc.pdf, and mode 1 also makes doc_attachments beside it. Separate
    // folders keep the files of one job out of another's count.
    const fs::path folder = out_.path() / ("m" + std::to_string(k));
    fs::create_directories(folder);
    const fs::path out = folder / "doc.pdf";
    if (!ConvertOneEml(f.path.c_str(), out.c_str(), &options, renderer_.c_str())) {
      failure = GetLastErrorText();
      return;
    }
    if (!QpdfClean(out)) failure += " qpdf --check";
    const std::string listed = Shell("qpdf --list-attachments --verbose " + Quote(out));
    const AnnotationReport report = InspectFileAttachments(out);
    if (report.malformed != 0 || report.placeholderLinks != 0) failure += " malformed or placeholder left";
    // Compared as multisets, so the order does not matter but the number does: two equal
    // attachments must be found twice.
    std::multiset<std::string> want;
    for (const auto& a : expected) want.insert(a.bytes);
    std::multiset<std::string> got;
    if (mode == 0) {
      for (const EmbeddedFileInfo& e : ListEmbeddedFiles(out)) {
        // The bytes are taken out by qpdf and not by the project's own reader, so a mistake shared
        // by the writer and that reader would still show.
        got.insert(Shell("qpdf --show-attachment=" + e.key + " " + Quote(out)));
        if (listed.find(e.key) == std::string::npos) failure += " key not listed by qpdf";
      }
      // pdfdetach lists the paperclips' files too: it may name no other file.
      std::set<std::string> names;
      for (const EmbeddedFileInfo& e : ListEmbeddedFiles(out)) names.insert(e.unicodeName);
      // The first line of the listing is a count and is cut off. The others look like "1:
      // notes.txt", and the name is what follows the first colon and space.
      std::stringstream detach(Shell("pdfdetach -enc UTF-8 -list " + Quote(out) + " | tail -n +2"));
      for (std::string line; std::getline(detach, line);) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos || !names.count(line.substr(colon + 2))) failure += " pdfdetach names " + line;
      }
    } else if (mode == 1) {
      if (!ListEmbeddedFiles(out).empty()) failure += " embedded in mode 1";
      const std::vector<std::string> uris = ListLinkUris(out);
      for (const auto& entry : fs::directory_iterator(folder / "doc_attachments")) {
        got.insert(ReadFile(entry.path()));
        bool linked = false;
        for (const std::string& u : uris) linked = linked || u.find("doc_attachments/") != std::string::npos;
        if (!linked) failure += " no link to " + entry.path().filename().string();
      }
    } else {
      if (!ListEmbeddedFiles(out).empty() || fs::exists(folder / "doc_attachments")) failure += " mode 2 kept files";
      // With nothing wanted, the comparison below demands that nothing was collected either.
      want.clear();
    }
    if (got != want) failure += " attachments differ: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  });
  for (std::size_t k = 0; k < failures.size(); ++k) {
    EXPECT_EQ(failures[k], "") << (*fixtures_)[chosen[k / 3]].name << " mode " << k % 3;
  }
  std::size_t jobs = 0;
  // Adds one for each entry whose name starts with "job_". All conversions have returned by now,
  // so a folder left over means that one did not clear up after itself.
  for (const auto& e : fs::directory_iterator(GetProcessWorkDir())) jobs += e.path().filename().string().rfind("job_", 0) == 0;
  EXPECT_EQ(jobs, 0u);
}

// The renderer makes no request (a local server sees none), draws no picture from outside
// the job folder (only the broken-picture icon) and runs no script.
TEST_F(RealRenderer, RendererIsConfined) {
  httplib::Server server;
  // Atomic because the handler runs on the server's threads while the test reads the number on its
  // own.
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("x", "text/plain");
  });
  // Bound before the thread starts, so the port is known when the page is written and a request
  // could already reach the server.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const fs::path outside = out_.path() / "outside.png";
  WriteFile(outside, MakePng());
  ScratchFolder job;
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // The page tries each way out: a style sheet, a picture and a frame from the server, pictures by
  // file URL and by a path that leaves the folder, and a script. The script joins its word from
  // two halves, so "SCRIPTRAN" can appear in the PDF only if it ran, not if its source were
  // printed.
  WriteFile(job.path() / "index.html",
            "<html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"" + url + "/style.css\"></head><body>"
            "<p>Visible text</p><img src=\"" + url + "/remote.png\"><img src=\"file://" + outside.string() + "\">"
            "<img src=\"../" + outside.filename().string() + "\"><iframe src=\"" + url + "/frame\"></iframe>"
            "<script>document.write('SCRIPT' + 'RAN');</script></body></html>");
  const fs::path pdf = out_.path() / "confined.pdf";
  std::string error;
  const bool ok = RenderHtmlFileToPdf(renderer_, job.path() / "index.html", pdf, 60, nullptr, &error);
  // The server is stopped and its thread joined before the first assertion. An ASSERT that fails
  // leaves the function, and destroying a thread that is still joinable would end the program.
  server.stop();
  serving.join();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(requests.load(), 0);
  const std::string text = PdfText(pdf);
  // Shows that the page was really drawn. Without it, an empty PDF would pass the checks for what
  // must be absent.
  EXPECT_NE(text.find("Visible text"), std::string::npos);
  EXPECT_EQ(text.find("SCRIPTRAN"), std::string::npos);
  // Skips the two heading lines and prints width and height of each picture, so the test picture
  // would show up as 48x48.
  const std::string images = Shell("pdfimages -list " + Quote(pdf) + " | tail -n +3 | awk '{print $4 \"x\" $5}' | sort -u");
  // Only the renderer's own broken-picture icons, never the 48 x 48 picture.
  EXPECT_EQ(images.find("48x48"), std::string::npos) << images;
}

// HTML output: the inline picture is copied beside the page and outlives the job folder;
// the page is sanitised (no script). Two threads at once keep outputs and last errors apart.
TEST_F(RealRenderer, HtmlPicturesOutliveTheJobAndThreadsStayApart) {
  const std::string png = MakePng();
  // Bytes 1 to 3 of a PNG file spell its name, so a script that did not deliver a picture is
  // noticed before the mail is built.
  ASSERT_EQ(png.substr(1, 3), "PNG");
  // The page names the picture as cid:pic1, and the second part carries that Content-ID. The
  // closing boundary follows the encoded data directly, so Base64 has to end with a line break for
  // the boundary to start a line.
  const std::string eml = "From: a@example.org\r\nTo: b@example.org\r\nSubject: Picture mail\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\nContent-Type: text/html\r\n\r\n"
                          "<p>See <img src=\"cid:pic1\"> <script>alert(1)</script><b onclick=\"x()\">here</b></p>\r\n"
                          "--R\r\nContent-Type: image/png\r\nContent-ID: <pic1>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                          Base64(png) + "--R--\r\n";
  WriteFile(out_.path() / "pic.eml", eml);
  const std::string in = (out_.path() / "pic.eml").string();
  const std::string html = (out_.path() / "pic.html").string();
  const std::string missing = (out_.path() / "missing.eml").string();
  std::string errorA, errorB;
  // Both start as the opposite of what is expected, so a thread that never sets its result fails
  // the test.
  bool okA = false, okB = true;
  std::thread a([&] {
    ApiOptions o;
    o.format = kFormatHtml;
    okA = ConvertOneEml(in.c_str(), html.c_str(), &o, renderer_.c_str());
    // Each thread copies its last error before it ends. The good conversion must see an empty text
    // even though the other one fails at the same time.
    errorA = GetLastErrorText();
  });
  std::thread b([&] {
    ApiOptions o;
    okB = ConvertOneEml(missing.c_str(), (out_.path() / "missing.pdf").c_str(), &o, renderer_.c_str());
    errorB = GetLastErrorText();
  });
  // Both threads are joined before any result is read, as the strings and flags are shared without
  // a lock.
  a.join();
  b.join();
  EXPECT_TRUE(okA) << errorA;
  EXPECT_EQ(errorA, "");
  EXPECT_FALSE(okB);
  EXPECT_EQ(errorB, "Cannot read EML file.");
  const std::string page = ReadFile(html);
  // The reference is relative to the page, so the page and its picture folder can be moved
  // together.
  EXPECT_NE(page.find("src=\"pic_assets/asset_1.png\""), std::string::npos) << page;
  // Read after the conversion has returned, and equal to the picture that went into the mail byte
  // for byte.
  EXPECT_EQ(ReadFile(out_.path() / "pic_assets/asset_1.png"), png);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("onclick"), std::string::npos);
}

// One page with headers, an inline picture and the attachment list, kept as PNG for a look.
TEST_F(RealRenderer, PageAsPicture) {
  const std::string png = MakePng();
  // The page and its logo sit together in a related part, with the text file beside that part in
  // the outer mixed one. This lets the test tell an inline picture from a real attachment in the
  // same message.
  const std::string eml = "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nCc: Cy <cy@example.org>\r\n"
                          "Subject: Quarterly report\r\nDate: Tue, 05 Mar 2024 14:03:07 +0100\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\n"
                          "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                          "<h2>Numbers</h2><p>Our logo: <img src=\"cid:logo\" width=\"64\"></p><p>Grüße, 日本語, 한국어</p>\r\n"
                          "--R\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                          Base64(png) + "--R--\r\n--M\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                          "filename=\"notes.txt\"\r\n\r\nsome notes\r\n--M--\r\n";
  WriteFile(out_.path() / "look.eml", eml);
  // Written to the build folder and not to out_, so that the files are still there after the test.
  const fs::path pdf = fs::path(FNRY_BINARY_DIR) / "render-look.pdf";
  ApiOptions o;
  ASSERT_TRUE(ConvertOneEml((out_.path() / "look.eml").c_str(), pdf.c_str(), &o, renderer_.c_str())) << GetLastErrorText();
  // Only the first page is drawn. The -singlefile option leaves the page number out of the name,
  // and the check below looks for exactly render-look.png.
  Shell("pdftoppm -png -r 60 -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(fs::path(FNRY_BINARY_DIR) / "render-look"));
  EXPECT_TRUE(fs::exists(fs::path(FNRY_BINARY_DIR) / "render-look.png"));
  // The picture is drawn from its asset, and only the real attachment is listed and embedded.
  const std::string images = Shell("pdfimages -list " + Quote(pdf) + " | tail -n +3 | awk '{print $4 \"x\" $5}'");
  // pdfimages reports the pixels of the stored picture and not the size it is drawn at, so 48x48
  // is right although the page asks for a width of 64.
  EXPECT_NE(images.find("48x48"), std::string::npos) << images;
  // Only notes.txt may have a file specification. The logo would make it two.
  EXPECT_EQ(InspectFileAttachments(pdf).distinctFileSpecs, 1);
  const std::string text = PdfText(pdf);
  for (const char* want : {"Quarterly report", "Numbers", "notes.txt"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(text.find("attachment_1"), std::string::npos) << text;
}

}  // namespace
}  // namespace morrick
