// The document export on real archives with the real renderer: text and HTML without one, PDF
// checked by qpdf and pdftotext, embedded and published attachments against pffexport's bytes,
// the combined document's order, the attachment pass forced to fail, dropped staging, cancel,
// two merged runs at once, and the naming and folder-filter rules as tables.
#include "mail/export/documents/document_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/export/documents/export_thread_state.h"
#include "mail/export/export_test_support.h"
#include "mail/reader/pst_archive.h"
#include "mail/render/wkhtmltopdf_runner.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

const fs::path kPst = fs::path(FNRY_FIXTURES_DIR) / "pst";

// Sets a variable, or removes it when value is null, and puts the former state back at the end of
// the scope. The environment belongs to the whole process, so a scope also affects other threads.
// The name is kept as a pointer and must outlive the object; the tests pass literals.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // Tells a variable that was unset from one that was set to an empty string, so the destructor
    // can remove the first and restore the second.
    had_ = old != nullptr;
    // The text has to be copied before setenv runs, since the pointer from getenv may no longer be
    // valid after a change.
    if (had_) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvScope() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Loads the messages of every folder up front, so archive.messages is complete before indexes is
// filled with 0, 1, 2 and so on. The exports take positions in that vector, not identifiers.
struct OpenArchive {
  explicit OpenArchive(const char* fixture) {
    std::string error;
    EXPECT_TRUE(archive.Open(kPst / fixture, error, false)) << error;
    for (int row = 0; row < static_cast<int>(archive.folders.size()); ++row) {
      EXPECT_TRUE(archive.LoadAllMessages(row, error)) << error;
    }
    for (int i = 0; i < static_cast<int>(archive.messages.size()); ++i) indexes.push_back(i);
  }
  PstArchive archive;
  std::vector<int32_t> indexes;
};

DocumentExportOptions Options(const std::vector<int32_t>& indexes, DocumentFormat format,
                              DocumentAttachmentMode mode = DocumentAttachmentMode::None) {
  DocumentExportOptions o;
  o.format = format;
  o.attachmentMode = mode;
  // Only the address is stored, so the vector must outlive each export that uses these options.
  // OpenArchive::indexes does, as long as its owner is in scope.
  o.messageIndexes = &indexes;
  return o;
}

// Gives one sorted path per line. Tests search for "/name.ext\n", where the slash and the newline
// pin both ends: "/original email.txt\n" does not match "FW_ original email.txt".
std::string Files(const fs::path& folder) {
  return RunShellCommand("cd '" + folder.string() + "' && find . -type f | sort");
}

// qpdf exits with 0 only when it has neither errors nor warnings, so a file with mere warnings
// counts as "bad" too.
std::string QpdfCheck(const fs::path& pdf) {
  int status = 0;
  RunShellCommand("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1", &status);
  return status == 0 ? "ok" : "bad";
}

std::string PdfText(const fs::path& pdf) {
  return RunShellCommand("pdftotext -q '" + pdf.string() + "' - 2>/dev/null");
}

// Hashes whatever the command prints. The cut keeps the 32 hex digits and drops the "-" that
// md5sum prints in place of a file name.
std::string Md5(const std::string& command) { return RunShellCommand(command + " | md5sum | cut -c1-32"); }

TEST(DocumentExport, TextAndHtmlWithoutARenderer) {
  OpenArchive source("testPST_variousBodyTypes.pst");
  TestTempFolder temp;
  // PATH points at a folder without programs, and the variable below is removed, so no renderer
  // can be found. The optional lets the test end this scope early, because the shell commands
  // further down need the real PATH to find ls, find and sort.
  std::optional<EnvScope> path(std::in_place, "PATH", temp.path().c_str());
  EnvScope renderer("MORRICK_WKHTMLTOPDF", nullptr);
  ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "txt",
                                   Options(source.indexes, DocumentFormat::Txt)))
      << GetLastExportError();
  EXPECT_EQ(GetLastExportCount(), 4);
  ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "html",
                                   Options(source.indexes, DocumentFormat::Html,
                                           DocumentAttachmentMode::Embed)))
      << GetLastExportError();
  // A merged run of HTML writes one file per message.
  DocumentExportOptions merged = Options(source.indexes, DocumentFormat::Html);
  merged.merge = true;
  merged.flatOutput = true;
  ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "flat", merged));
  // PDF needs the renderer before anything is written.
  EXPECT_FALSE(ExportPstToDocuments(source.archive, temp.path() / "pdf",
                                    Options(source.indexes, DocumentFormat::Pdf)));
  EXPECT_STREQ(GetLastExportError(), "wkhtmltopdf path not configured.");
  // Restores PATH before the first shell command; the renderer variable stays removed until the
  // test ends.
  path.reset();
  EXPECT_FALSE(fs::exists(temp.path() / "pdf"));
  // Four messages give four files although merge was set.
  EXPECT_EQ(RunShellCommand("ls '" + (temp.path() / "flat").string() + "' | wc -l"), "4\n");
  const std::string txt = Files(temp.path() / "txt");
  EXPECT_NE(txt.find("/original email.txt\n"), std::string::npos) << txt;
  EXPECT_NE(txt.find("/FW_ original email.txt\n"), std::string::npos) << txt;
  // Two messages share this subject, so the second gets "_2"; the colon after FW has become an
  // underscore.
  EXPECT_NE(txt.find("/FW_ original email_2.txt\n"), std::string::npos) << txt;
  const std::string html = Files(temp.path() / "html");
  EXPECT_NE(html.find("/original email.html\n"), std::string::npos) << html;
}

TEST(DocumentExport, RefusedRuns) {
  OpenArchive source("sample1.pst");
  TestTempFolder temp;
  PstArchive closed;
  EXPECT_FALSE(ExportPstToDocuments(closed, temp.path(), Options(source.indexes, DocumentFormat::Txt)));
  EXPECT_STREQ(GetLastExportError(), "PST archive is not open.");
  EXPECT_FALSE(ExportPstToDocuments(source.archive, "", Options(source.indexes, DocumentFormat::Txt)));
  EXPECT_STREQ(GetLastExportError(), "Output directory is empty.");
  // One index below the range and one above it: both are dropped, which leaves nothing to export.
  const std::vector<int32_t> outOfRange = {-1, 99};
  EXPECT_FALSE(ExportPstToDocuments(source.archive, temp.path(), Options(outOfRange, DocumentFormat::Txt)));
  EXPECT_STREQ(GetLastExportError(), "No messages to export.");
  const std::vector<std::string> none;
  DocumentExportOptions filtered = Options({}, DocumentFormat::Txt);
  // The vector handed to Options was a temporary and is gone by now, so its address must be
  // replaced before the options are used.
  filtered.messageIndexes = nullptr;
  // An empty filter is not the same as none. The empty list selects no folder and the run is
  // refused, while the null pointer set further down exports the whole archive, six messages.
  filtered.folderFilter = &none;
  EXPECT_FALSE(ExportPstFileToDocuments(kPst / "sample1.pst", temp.path(), filtered));
  EXPECT_STREQ(GetLastExportError(), "No messages in selected folders.");
  // The filter still selects nothing here, but the empty path is reported first.
  EXPECT_FALSE(ExportPstFileToDocuments("", temp.path(), filtered));
  EXPECT_STREQ(GetLastExportError(), "PST path is empty.");
  filtered.folderFilter = nullptr;
  ASSERT_TRUE(ExportPstFileToDocuments(kPst / "user1@test.lab.pst", temp.path() / "all", filtered));
  EXPECT_EQ(GetLastExportCount(), 6);
}

// One PDF with its picture embedded: a clean file that shows the subject and carries
// pffexport's bytes; with the folder mode the picture is also published beside it.
TEST(DocumentExport, PdfWithEmbeddedAndPublishedAttachments) {
  if (morrick::FindWkhtmltopdf().empty()) GTEST_SKIP() << "no renderer";
  OpenArchive source("sample1.pst");
  TestTempFolder temp;
  DocumentExportOptions embed = Options(source.indexes, DocumentFormat::Pdf, DocumentAttachmentMode::Embed);
  embed.flatOutput = true;
  ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "embed", embed)) << GetLastExportError();
  const fs::path pdf = temp.path() / "embed" / "Here is a sample message.pdf";
  EXPECT_EQ(QpdfCheck(pdf), "ok");
  EXPECT_NE(PdfText(pdf).find("Here is a sample message"), std::string::npos);
  // The name tree keys the file by message and position; its file name is the attachment's.
  const std::string list = RunShellCommand("qpdf --list-attachments --verbose '" + pdf.string() + "'");
  EXPECT_NE(list.find("preferred name: leah_thumper.jpg"), std::string::npos) << list;
  // Each listing line starts with the attachment's key followed by a space. That key, not the file
  // name, is what --show-attachment expects.
  const std::string key = list.substr(0, list.find(' '));
  RunShellCommand("pffexport -q -f all -t '" + (temp.path() / "ref").string() + "' '" +
                  (kPst / "sample1.pst").string() + "' >/dev/null 2>&1");
  // The leading star allows for a prefix that pffexport puts before the attachment's name. This
  // hash of its copy is the reference for the embedded and the published picture alike.
  const std::string reference =
      Md5("cat \"$(find '" + (temp.path() / "ref.export").string() + "' -name '*leah_thumper.jpg')\"");
  EXPECT_EQ(Md5("qpdf --show-attachment=" + key + " '" + pdf.string() + "'"), reference);

  DocumentExportOptions folder = embed;
  folder.attachmentMode = DocumentAttachmentMode::Folder;
  ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "folder", folder));
  const std::string files = Files(temp.path() / "folder");
  EXPECT_NE(files.find("_attachments/leah_thumper.jpg"), std::string::npos) << files;
  EXPECT_EQ(Md5("cat \"$(find '" + (temp.path() / "folder").string() + "' -name leah_thumper.jpg)\""), reference);

  // A failing attachment pass still gives a valid PDF, without attachments.
  {
    // The variable lives only in this block, so the staging run further down has a working
    // attachment pass again.
    EnvScope fail("MORRICK_FAIL_ATTACH_PASS", "1");
    ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "failpass", embed));
  }
  const fs::path plain = temp.path() / "failpass" / "Here is a sample message.pdf";
  EXPECT_EQ(QpdfCheck(plain), "ok");
  EXPECT_EQ(RunShellCommand("qpdf --list-attachments '" + plain.string() + "'").find("leah_thumper.jpg"),
            std::string::npos);
  // A staged file that goes missing makes the page render again; the PDF is still made.
  {
    EnvScope drop("MORRICK_DROP_STAGED", "1");
    ASSERT_TRUE(ExportPstToDocuments(source.archive, temp.path() / "drop", embed)) << GetLastExportError();
  }
  EXPECT_EQ(QpdfCheck(temp.path() / "drop" / "Here is a sample message.pdf"), "ok");
}

// The combined document keeps the order of the indexes; two merged runs at once stay apart.
TEST(DocumentExport, MergedRunsKeepOrderSideBySide) {
  if (morrick::FindWkhtmltopdf().empty()) GTEST_SKIP() << "no renderer";
  OpenArchive a("user1@test.lab.pst");
  OpenArchive b("testPST_variousBodyTypes.pst");
  TestTempFolder temp;
  // Reversed on purpose: an export that sorted its messages or followed the archive's own order
  // would fail the position check below.
  std::vector<int32_t> reversed(a.indexes.rbegin(), a.indexes.rend());
  DocumentExportOptions oa = Options(reversed, DocumentFormat::Pdf, DocumentAttachmentMode::Embed);
  oa.merge = true;
  DocumentExportOptions ob = Options(b.indexes, DocumentFormat::Pdf, DocumentAttachmentMode::Embed);
  ob.merge = true;
  bool okA = false, okB = false;
  int countA = 0, countB = 0;
  // Each thread reads GetLastExportCount itself, right after its own export. Getting 6 and 4 shows
  // that neither run disturbed the other's count.
  std::thread ta([&] {
    okA = ExportPstToDocuments(a.archive, temp.path() / "a", oa);
    countA = GetLastExportCount();
  });
  std::thread tb([&] {
    okB = ExportPstToDocuments(b.archive, temp.path() / "b", ob);
    countB = GetLastExportCount();
  });
  ta.join();
  tb.join();
  ASSERT_TRUE(okA);
  ASSERT_TRUE(okB);
  EXPECT_EQ(countA, 6);
  EXPECT_EQ(countB, 4);
  const fs::path pdfA = temp.path() / "a" / kCombinedPdfName;
  EXPECT_EQ(QpdfCheck(pdfA), "ok");
  const std::string textA = PdfText(pdfA);
  std::vector<size_t> at;
  for (int index : reversed) {
    const std::string& subject = a.archive.messages[static_cast<size_t>(index)].subject;
    // The search starts where the previous subject was found, so a subject that appears only
    // earlier in the text gives npos. It starts at that position and not after it, which lets
    // equal subjects match the same place.
    at.push_back(textA.find(subject, at.empty() ? 0 : at.back()));
    EXPECT_NE(at.back(), std::string::npos) << subject;
  }
  const std::string textB = PdfText(temp.path() / "b" / kCombinedPdfName);
  EXPECT_NE(textB.find("original email"), std::string::npos);
  // Looks for text of one archive in the other's document, in both directions, which would show up
  // if the two runs mixed their pages.
  EXPECT_EQ(textB.find("TestWithBodyOf4KCharacters"), std::string::npos);
  EXPECT_EQ(textA.find("FW: original email"), std::string::npos);
}

// Cancelling after the first document keeps that one, whole.
TEST(DocumentExport, CancelKeepsCompleteFiles) {
  if (morrick::FindWkhtmltopdf().empty()) GTEST_SKIP() << "no renderer";
  OpenArchive source("user1@test.lab.pst");
  TestTempFolder temp;
  std::atomic<bool> cancel{false};
  DocumentExportOptions o = Options(source.indexes, DocumentFormat::Pdf);
  o.flatOutput = true;
  o.cancel = &cancel;
  // The progress callback is a lambda without captures, so the flag reaches it through the context
  // pointer. The same flag is what the export polls through options.cancel.
  o.progressContext = &cancel;
  o.progress = [](void* context, int done, int) {
    if (done >= 1) static_cast<std::atomic<bool>*>(context)->store(true);
  };
  EXPECT_FALSE(ExportPstToDocuments(source.archive, temp.path(), o));
  // A cancelled run returns false with this message, yet the count still tells how many documents
  // were finished.
  EXPECT_STREQ(GetLastExportError(), "cancelled");
  EXPECT_EQ(GetLastExportCount(), 1);
  const std::string files = Files(temp.path());
  // Files prints one line per file, so a single newline means that no partial or temporary file
  // was left beside the finished document.
  EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 1) << files;
  for (const auto& entry : fs::directory_iterator(temp.path())) EXPECT_EQ(QpdfCheck(entry.path()), "ok");
}

TEST(DocumentExport, NamesAndFolders) {
  TestTempFolder temp;
  // One set serves all rows, so their order matters. The second "Report" becomes Report_2 although
  // it lies in another folder, and the blank subjects take email1 and email2 although their
  // extensions differ.
  DocumentNameSet names;
  PstFolderInfo inbox;
  inbox.path = "Top\\Inbox";
  PstFolderInfo up;
  up.path = "..\\..";
  PstFolderInfo other;
  other.path = "Top\\Other";
  PstMessageInfo m;
  struct Case {
    const PstFolderInfo* folder;
    std::string subject;
    DocumentFormat format;
    bool flat;
    std::string path;
  } cases[] = {
      {&inbox, "Report", DocumentFormat::Pdf, false, "Top/Inbox/Report.pdf"},
      {&other, "Report", DocumentFormat::Pdf, false, "Top/Other/Report_2.pdf"},
      {&inbox, "", DocumentFormat::Txt, false, "Top/Inbox/email1.txt"},
      {&inbox, "  \t", DocumentFormat::Html, false, "Top/Inbox/email2.html"},
      {&up, "a/b: c?", DocumentFormat::Pdf, false, "_/_/a_b_ c_.pdf"},
      {&up, "\xE4\xBC\x9A\xE8\xAD\xB0", DocumentFormat::Pdf, true, "\xE4\xBC\x9A\xE8\xAD\xB0.pdf"},
      {&inbox, std::string(200, 's'), DocumentFormat::Pdf, true, std::string(120, 's') + ".pdf"},
  };
  for (const Case& c : cases) {
    m.subject = c.subject;
    // Besides building the path this creates the folder, as the check below confirms. With flat
    // set the archive folder is left out: the two flat rows land directly in the temporary folder.
    const fs::path path = MessageDocumentPath(m, *c.folder, temp.path(), c.format, names, c.flat);
    EXPECT_EQ(path, temp.path() / c.path) << c.subject;
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
  }
  EXPECT_EQ(Files(temp.path().parent_path()).find("/.."), std::string::npos);
}

TEST(DocumentExport, FolderFilterAndBodyContent) {
  // The entries differ in case and separator on purpose. "Top/Archive/2020" matches the second
  // one, and "top\inbox\Sub" matches the first as a sub-folder. "Top\Inbox2" does not, because a
  // match has to end at a separator, and a parent such as "Top" is not pulled in by its child.
  const std::vector<std::string> filter = {"Top\\Inbox", "top/archive/2020"};
  struct Case {
    const char* path;
    bool match;
  } cases[] = {
      {"Top\\Inbox", true},          {"top\\inbox\\Sub", true}, {"Top\\Inbox2", false},
      {"Top", false},                {"Top/Archive/2020", true}, {"Top\\Archive\\2021", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderMatchesFilter(c.path, filter), c.match) << c.path;
  // An empty filter matches no folder, which is what makes the run in RefusedRuns fail.
  EXPECT_FALSE(FolderMatchesFilter("Top", {}));

  struct Body {
    const char* page;
    const char* content;
  } bodies[] = {
      {"<p>no body</p>", "<p>no body</p>"},
      {"<html><BODY class=\"x\">text</Body></html>", "text"},
      {"<html><BODY lang=en>rest of it", "rest of it"},
      {"<body", "<body"},
  };
  // The body tags are found in any letter case and with attributes. Without a closing tag the rest
  // of the page is taken; with no body tag, or one that never ends, the page comes back unchanged.
  for (const Body& b : bodies) EXPECT_EQ(PageBodyContent(b.page), b.content) << b.page;
}

}  // namespace
}  // namespace harrowin
