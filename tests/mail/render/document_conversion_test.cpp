// One message to a document and the programming interface around it, with the test
// renderer: refused messages, the attachment modes, HTML output, the forced pass failure, a
// staged file lost before the PDF step, batches, page folders and the reader buffers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mail/render/pdf/pdf_inspection.h"
#include "mail/render/render_api.h"
#include "mail/render/render_test_support.h"
#include "mail/render/work_folder.h"

namespace morrick {
namespace {

using namespace render_test;

class DocumentConversion : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& text) {
    WriteFile(dir_.path() / name, text);
    return dir_.path() / name;
  }
  int Runs() {
    std::ifstream in(log_);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  static std::size_t JobFolders() {
    std::size_t jobs = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GetProcessWorkDir(), ec)) {
      jobs += e.path().filename().string().rfind("job_", 0) == 0;
    }
    return jobs;
  }
  ScratchFolder dir_;
  fs::path log_ = dir_.path() / "runs.log";
  EnvGuard logEnv_{"FAKE_WK_LOG", log_.string()};
  EnvGuard noPassFailure_{"MORRICK_FAIL_ATTACH_PASS", std::nullopt};
  EnvGuard noDrop_{"MORRICK_DROP_STAGED", std::nullopt};
  std::string renderer_ = FakeRenderer().string();
  const std::vector<TestAttachment> two_{{"a.txt", "text/plain", "first file"}, {"b.bin", "application/octet-stream", "\x01\x02\x03"}};
};

TEST_F(DocumentConversion, OneMessageTable) {
  // Refused by the parser even after repair and strip (the date stays bad): the tolerant page.
  const std::string refused = "From: <a@b>\r\nDate: someday\r\nSubject: Refused one\r\nContent-Type: multipart/mixed; "
                              "boundary=\"XB\"\r\n\r\n--XB\r\nContent-Type: text/plain\r\n\r\nbody\r\n--XB\r\nContent-Type: "
                              "text/plain\r\nContent-Disposition: attachment; filename=\"r.txt\"\r\n\r\nrrr\r\n--XB--\r\n";
  const struct {
    const char* what;
    std::string message;
    int format;
    int mode;
    const char* failPass;
    const char* dropStaged;
    std::size_t embedded;     // files embedded in the PDF
    std::size_t besideFiles;  // files in doc_attachments
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
  } cases[] = {
      {"tolerant page: no attachments, no pass", refused, kFormatPdf, 0, nullptr, nullptr, 0, 0, {}, {"attachments pass"}},
      {"embedded", MakeMessage("s", "body", two_), kFormatPdf, 0, nullptr, nullptr, 2, 0, {"attachments pass: mode=0 attachments=2", " ok in "}, {}},
      {"beside the output", MakeMessage("s", "body", two_), kFormatPdf, 1, nullptr, nullptr, 0, 2, {"attachments pass: mode=1"}, {}},
      {"list only: no staging and no pass", MakeMessage("s", "body", two_), kFormatPdf, 2, nullptr, nullptr, 0, 0, {}, {"attachments pass"}},
      {"forced pass failure: the PDF without its attachments", MakeMessage("s", "body", two_), kFormatPdf, 0, "1", nullptr, 0, 0,
       {"attachments pass: mode=0", "FAILED"}, {}},
      {"HTML: the page copied, the files published beside it", MakeMessage("s", "body", two_), kFormatHtml, 0, nullptr, nullptr, 0, 2, {}, {"attachments pass"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard failPass("MORRICK_FAIL_ATTACH_PASS", c.failPass ? std::optional<std::string>(c.failPass) : std::nullopt);
    const fs::path folder = dir_.path() / std::to_string(n++);
    fs::create_directories(folder);
    const fs::path eml = Write("in" + std::to_string(n) + ".eml", c.message);
    const fs::path out = folder / (c.format == kFormatHtml ? "doc.html" : "doc.pdf");
    ApiOptions options;
    options.format = c.format;
    options.attachmentMode = c.mode;
    LogCapture log;
    const int runsBefore = Runs();
    ASSERT_TRUE(ConvertOneEml(eml.c_str(), out.c_str(), &options, renderer_.c_str())) << GetLastErrorText();
    EXPECT_STREQ(GetLastErrorText(), "");
    EXPECT_EQ(Runs() - runsBefore, c.format == kFormatPdf ? (c.failPass ? 2 : 1) : 0);
    if (c.format == kFormatPdf) {
      EXPECT_EQ(ListEmbeddedFiles(out).size(), c.embedded);
    } else {
      const std::string page = ReadFile(out);
      EXPECT_NE(page.find("href=\"./doc_attachments/a.txt\""), std::string::npos) << page;
    }
    std::size_t beside = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "doc_attachments", ec)) beside += e.is_regular_file();
    EXPECT_EQ(beside, c.besideFiles);
    if (c.besideFiles) {
      EXPECT_EQ(ReadFile(folder / "doc_attachments/a.txt"), "first file");
    }
    for (const std::string& l : c.logged) EXPECT_TRUE(log.Has(l)) << l;
    for (const std::string& l : c.notLogged) EXPECT_FALSE(log.Has(l)) << l;
  }
  EXPECT_EQ(JobFolders(), 0u);
}

// A staged file gone before the PDF step: the page is rendered again and lists that
// attachment as not saved; the other one is still kept.
TEST_F(DocumentConversion, StagedFileLostBeforeThePdfStep) {
  EnvGuard drop("MORRICK_DROP_STAGED", "2");
  const fs::path eml = Write("drop.eml", MakeMessage("s", "body", two_));
  ApiOptions options;
  const fs::path pdf = dir_.path() / "drop.pdf";
  ASSERT_TRUE(ConvertOneEml(eml.c_str(), pdf.c_str(), &options, renderer_.c_str())) << GetLastErrorText();
  const std::vector<EmbeddedFileInfo> files = ListEmbeddedFiles(pdf);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].unicodeName, "a.txt");
  // The HTML page shows what the renderer was given the second time.
  options.format = kFormatHtml;
  const fs::path html = dir_.path() / "drop.html";
  ASSERT_TRUE(ConvertOneEml(eml.c_str(), html.c_str(), &options, renderer_.c_str())) << GetLastErrorText();
  const std::string page = ReadFile(html);
  EXPECT_NE(page.find("b.bin <span style=\"color:#888;\">(3 B)</span> <span style=\"color:#a00;\">(could not be saved)</span>"),
            std::string::npos) << page;
  EXPECT_NE(page.find("href=\"./drop_attachments/a.txt\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / "drop_attachments/b.bin"));
}

TEST_F(DocumentConversion, BatchStopsAtTheFirstFailure) {
  const std::string a = Write("a.eml", MakeMessage("A", "body")).string();
  const std::string missing = (dir_.path() / "missing.eml").string();
  const std::string c = Write("c.eml", MakeMessage("C", "body")).string();
  const char* list[] = {a.c_str(), missing.c_str(), c.c_str()};
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  ApiOptions options;
  options.format = kFormatText;
  EXPECT_FALSE(ConvertEmlBatch(list, 3, out.c_str(), &options, renderer_.c_str()));
  EXPECT_STREQ(GetLastErrorText(), "Cannot read EML file.");
  EXPECT_TRUE(fs::exists(out / "a.txt"));
  EXPECT_FALSE(fs::exists(out / "missing.txt"));
  EXPECT_FALSE(fs::exists(out / "c.txt"));
  const char* withNull[] = {a.c_str(), nullptr};
  EXPECT_FALSE(ConvertEmlBatch(withNull, 2, out.c_str(), &options, renderer_.c_str()));
  EXPECT_STREQ(GetLastErrorText(), "Null path in batch.");
  EXPECT_FALSE(ConvertEmlBatch(list, 0, out.c_str(), &options, renderer_.c_str()));
  EXPECT_STREQ(GetLastErrorText(), "Invalid batch arguments.");
}

// Texts handed out in callers' buffers: cut at a code-point boundary, always terminated.
TEST_F(DocumentConversion, BuffersAreCutAtCodePoints) {
  const struct {
    std::string text;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {"abc", 10, "abc"}, {"abc", 3, "ab"}, {"abc", 1, ""},
      {"a\xC3\xA9", 3, "a"},              // two-byte é does not fit after "a" with the terminator
      {"a\xC3\xA9", 4, "a\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 6, "\xE6\x97\xA5"},  // 日本: the second character does not fit
      {"\xF0\x9F\x98\x80x", 4, ""},       // a four-byte emoji needs five with the terminator
  };
  for (const auto& c : cases) {
    std::string buffer(c.size + 4, 'Z');
    CopyUtf8ToBuffer(c.text, buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.text << " in " << c.size;
    EXPECT_EQ(buffer[c.size], 'Z');  // nothing written past the buffer
  }
  const fs::path eml = Write("subject.eml", MakeMessage("=?utf-8?b?5pel5pys6Kqe?=", "body"));
  char subject[7];
  ASSERT_TRUE(GetEmlSubject(eml.c_str(), subject, sizeof subject));
  EXPECT_STREQ(subject, "\xE6\x97\xA5\xE6\x9C\xAC");
  // An unloadable message: false, and the last error stays as it was.
  const std::string a = Write("a.eml", MakeMessage("A", "body")).string();
  const std::string missing = (dir_.path() / "missing.eml").string();
  const char* list[] = {missing.c_str()};
  ApiOptions options;
  EXPECT_FALSE(ConvertEmlBatch(list, 1, dir_.path().c_str(), &options, renderer_.c_str()));
  const std::string before = GetLastErrorText();
  char sender[64] = "untouched?";
  EXPECT_FALSE(GetEmlSender(missing.c_str(), sender, sizeof sender));
  EXPECT_FALSE(GetEmlSubject(missing.c_str(), subject, sizeof subject));
  EXPECT_EQ(GetLastErrorText(), before);
  // A page folder whose page buffer holds 10 bytes: a cut, terminated path and true.
  char page[10], folder[4096];
  ASSERT_TRUE(ConvertEmlToHtmlFolder(a.c_str(), page, sizeof page, folder, sizeof folder));
  EXPECT_EQ(std::string(page), std::string(folder).substr(0, 9));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "index.html"));
  DeleteWorkDir(folder);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace morrick
