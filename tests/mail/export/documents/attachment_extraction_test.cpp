// The attachment extraction on real archives: outlook.pst's two messages with the same eleven
// pictures, duplicates, folder structure, bytes equal to pffexport's, Japanese names, the CSV
// report read by Python's csv module, filters, limits, exclusive creation and a failed write.
#include "mail/export/documents/attachment_extraction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "mail/export/documents/export_thread_state.h"
#include "mail/export/export_test_support.h"
#include "mail/reader/pst_archive.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

const fs::path kPst = fs::path(FNRY_FIXTURES_DIR) / "pst";

// Each test calls Open, then Run into a folder under temp_, and judges the result from the CSV
// report or from the files on disk. Open has to come first because it fills both archive_ and
// selection_. Report and StatusCounts read a file that exists only if the run had writeReport set.
class AttachmentExtractionTest : public ::testing::Test {
 protected:
  void Open(const char* fixture) {
    std::string error;
    ASSERT_TRUE(archive_.Open(kPst / fixture, error, true)) << error;
    selection_.clear();
    // Every folder goes in with an empty second member, which leaves its messages unrestricted:
    // the 22 attachments of outlook.pst all come from such entries. The clear before it matters to
    // FiltersPrefixesAndLimit, which opens two archives in turn.
    for (const PstFolderInfo& row : archive_.folders) selection_.push_back({row.index, {}});
  }

  bool Run(const AttachmentExtractOptions& options, const fs::path& out, int* extracted = nullptr) {
    return ExportPstAttachments(archive_, out, options, selection_, extracted);
  }

  // Python's csv module over the report: "status name output-file-name" per row.
  std::string Report(const fs::path& out) {
    // Columns 5, 3, 4 and 6 print as status, attachment name, size and base name of the output,
    // after a first line holding the header. Status leads so that StatusCounts can cut it off at
    // the first space. The utf-8-sig codec drops a byte order mark if there is one, and newline=""
    // leaves line breaks inside quoted fields to the csv module.
    return RunShellCommand(
        "python3 -c 'import csv,sys,os\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding=\"utf-8-sig\",newline=\"\")))\n"
        "print(rows[0])\n"
        "for r in rows[1:]: print(r[5], r[3], r[4], os.path.basename(r[6]))' '" +
        (out / kAttachmentReportName).string() + "'");
  }

  std::map<std::string, int> StatusCounts(const fs::path& out) {
    std::map<std::string, int> counts;
    const std::string text = Report(out);
    // Skips the header line. With no output at all, npos + 1 wraps to 0, the loop does not run and
    // the empty map fails the caller's comparison.
    size_t at = text.find('\n') + 1;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // Takes the row's first word: a row starting "renamed 1.jpg" adds one under "renamed". The
      // walk relies on print ending each row with a newline.
      counts[text.substr(at, text.find(' ', at) - at)] += 1;
      at = end + 1;
    }
    return counts;
  }

  PstArchive archive_;
  std::vector<AttachmentFolderSelection> selection_;
  TestTempFolder temp_;
};

TEST_F(AttachmentExtractionTest, OutlookPicturesRenamedSkippedAndMirrored) {
  Open("outlook.pst");
  AttachmentExtractOptions options;
  options.writeReport = true;
  const fs::path flat = temp_.path() / "flat";
  int extracted = -1;
  ASSERT_TRUE(Run(options, flat, &extracted)) << GetLastExportError();
  EXPECT_EQ(extracted, 22);
  // Both messages carry the same eleven names, so in one flat folder the second set collides and
  // is renamed. Renamed files still count as extracted, hence 11 + 11 = 22 above.
  EXPECT_EQ(StatusCounts(flat), (std::map<std::string, int>{{"extracted", 11}, {"renamed", 11}}));
  EXPECT_TRUE(fs::exists(flat / "1_1.jpg"));
  EXPECT_TRUE(fs::exists(flat / "12_1.jpg"));
  const std::string report = Report(flat);
  EXPECT_EQ(report.substr(0, report.find('\n')),
            "['Folder', 'Subject', 'Date', 'Attachment', 'Size', 'Status', 'Output']");
  // The bytes are pffexport's.
  const std::string ours =
      RunShellCommand("cd '" + flat.string() + "' && md5sum *.jpg | cut -d' ' -f1 | sort");
  RunShellCommand("pffexport -q -f all -t '" + (temp_.path() / "ref").string() + "' '" +
                  (kPst / "outlook.pst").string() + "' >/dev/null 2>&1");
  // Only files under Attachments folders are hashed, which leaves out the message texts pffexport
  // writes as well. Both sides are reduced to sorted hashes because the file names differ between
  // the two exports.
  const std::string theirs = RunShellCommand("cd '" + (temp_.path() / "ref.export").string() +
                                             "' && find . -path '*/Attachments/*' -type f -exec "
                                             "md5sum {} + | cut -d' ' -f1 | sort");
  EXPECT_EQ(ours, theirs);
  // An MD5 line is 32 hex digits and a newline, so 22 files give 22 * 33 characters. This keeps
  // two empty listings from passing as equal.
  EXPECT_EQ(ours.size(), 22u * 33u);

  options.skipDuplicates = true;
  const fs::path dups = temp_.path() / "dups";
  ASSERT_TRUE(Run(options, dups));
  EXPECT_EQ(StatusCounts(dups), (std::map<std::string, int>{{"extracted", 11}, {"skipped-dup", 11}}));
  EXPECT_NE(report.find("skipped-dup"), 0u);
  // Running again into the same place: nothing is "skipped-dup" across runs, files get suffixes.
  const fs::path tree = temp_.path() / "tree";
  // Duplicates have to be allowed again, or the second message's eleven would be skipped. With the
  // folder structure kept, the two messages land in different folders, so equal names no longer
  // collide and no row is "renamed".
  options.skipDuplicates = false;
  options.keepFolderStructure = true;
  ASSERT_TRUE(Run(options, tree));
  EXPECT_EQ(StatusCounts(tree), (std::map<std::string, int>{{"extracted", 22}}));
  const std::string found = RunShellCommand("cd '" + tree.string() + "' && find . -name '1.jpg' | sort");
  EXPECT_EQ(found, "./(folder)/Top of Personal Folders/Inbox/1.jpg\n"
                   "./(folder)/Top of Personal Folders/Recovered_Group2/1.jpg\n");
}

// Skip-duplicates with an output folder that stays empty: every row of the second message is a
// duplicate of the first message's rows, and its output column is empty.
TEST_F(AttachmentExtractionTest, SkippedRowsHaveNoOutput) {
  Open("outlook.pst");
  AttachmentExtractOptions options;
  options.writeReport = true;
  options.skipDuplicates = true;
  const fs::path out = temp_.path() / "o";
  ASSERT_TRUE(Run(options, out));
  const std::string report = Report(out);
  size_t skipped = 0;
  for (size_t at = report.find("skipped-dup"); at != std::string::npos;
       at = report.find("skipped-dup", at + 1)) {
    const size_t end = report.find('\n', at);
    // Report prints the output name last, so an empty one leaves the separating space as the final
    // character before the newline.
    EXPECT_EQ(report[end - 1], ' ') << report.substr(at, end - at);
    ++skipped;
  }
  EXPECT_EQ(skipped, 11u);
}

TEST_F(AttachmentExtractionTest, FiltersPrefixesAndLimit) {
  Open("msgInMsg.pst");
  AttachmentExtractOptions options;
  options.writeReport = true;
  options.prefixDateSubject = true;
  const fs::path out = temp_.path() / "jp";
  ASSERT_TRUE(Run(options, out)) << GetLastExportError();
  const std::string listing = RunShellCommand("cd '" + out.string() + "' && ls");
  // The search starts at the underscore after the date, so the test does not depend on how the
  // date is written.
  EXPECT_NE(listing.find("_I have attachments!_green.png"), std::string::npos) << listing;
  // The attached message becomes an .eml file with its Japanese subject.
  EXPECT_NE(listing.find("_I have attachments!_Microsoft Outlook \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 "
                         "\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xBB\xE3\x83\xBC\xE3\x82\xB8.eml"),
            std::string::npos)
      << listing;

  Open("outlook.pst");
  options = AttachmentExtractOptions();
  options.writeReport = true;
  options.filterExtensions = true;
  options.extensions = {".png"};
  // A run that extracts nothing returns false, yet the report is still written, with one row for
  // each attachment passed over.
  EXPECT_FALSE(Run(options, temp_.path() / "ext"));
  EXPECT_STREQ(GetLastExportError(), "No attachments extracted.");
  EXPECT_EQ(StatusCounts(temp_.path() / "ext"), (std::map<std::string, int>{{"skipped-ext", 22}}));
  options.extensions = {".jpg"};
  options.minSizeEnabled = true;
  // 1 << 20 KiB is 1 GiB, far above any picture here. The extension list now admits .jpg, so the
  // rows get past that filter and are skipped for size instead.
  options.minSizeKiB = 1 << 20;
  EXPECT_FALSE(Run(options, temp_.path() / "small"));
  EXPECT_EQ(StatusCounts(temp_.path() / "small"), (std::map<std::string, int>{{"skipped-small", 22}}));

  // Fresh options also turn the report off, so the file count below sees the two attachments and
  // nothing else.
  options = AttachmentExtractOptions();
  options.maxAttachments = 2;
  int extracted = 0;
  ASSERT_TRUE(Run(options, temp_.path() / "two", &extracted));
  EXPECT_EQ(extracted, 2);
  EXPECT_EQ(RunShellCommand("ls '" + (temp_.path() / "two").string() + "' | wc -l"), "2\n");
}

// With overwrite, a directory standing where a file should go fails that one file only.
TEST_F(AttachmentExtractionTest, FailedWriteIsReportedAndTheRunGoesOn) {
  Open("outlook.pst");
  const fs::path out = temp_.path() / "ow";
  // Both messages have a 1.jpg, so this directory blocks two writes. The other ten names are
  // written twice each, giving 20 rows, and all of them read "overwritten", the first write of a
  // name included.
  fs::create_directories(out / "1.jpg");
  AttachmentExtractOptions options;
  options.writeReport = true;
  options.overwrite = true;
  ASSERT_TRUE(Run(options, out));
  EXPECT_EQ(StatusCounts(out), (std::map<std::string, int>{{"overwritten", 20}, {"write-failed", 2}}));
  EXPECT_TRUE(fs::is_directory(out / "1.jpg"));
}

// A file, or a dangling link, that appears at the target is never replaced or followed.
TEST_F(AttachmentExtractionTest, ExclusiveCreation) {
  const fs::path folder = temp_.path();
  WriteTestFile(folder / "report.pdf", "mine");
  // The link's target does not exist, so a plain existence check would call report_1.pdf free.
  // Creation has to treat the link itself as taken and move on to report_2.pdf.
  fs::create_symlink(folder / "elsewhere", folder / "report_1.pdf");
  fs::path path;
  bool suffixed = false;
  const int fd = CreateAttachmentFile(folder, "report.pdf", false, path, suffixed);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(path, folder / "report_2.pdf");
  EXPECT_TRUE(suffixed);
  EXPECT_EQ(ReadFile(folder / "report.pdf"), "mine");
  // The exists call would find a file created through the link, so false here shows that nothing
  // was written to its target.
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  // A name that already ends in a number gets a suffix of its own: report_2.pdf is now taken and
  // becomes report_2_1.pdf, not report_3.pdf.
  const int noDot = CreateAttachmentFile(folder, "report_2.pdf", false, path, suffixed);
  ::close(noDot);
  EXPECT_EQ(path, folder / "report_2_1.pdf");
  // Overwriting never goes through a link either.
  EXPECT_LT(CreateAttachmentFile(folder, "report_1.pdf", true, path, suffixed), 0);
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// Archive folders named ".." and "." stay inside the destination.
TEST_F(AttachmentExtractionTest, DotFoldersStayInside) {
  const fs::path json = temp_.path() / "dots.json";
  // A ".." folder holds two folders, ".." and ".", with one message each; the second message's
  // attachment is itself named "..". Each of these names becomes "_", so both messages end up in
  // the same _/_ folder.
  WriteTestFile(json, "{\"root\":{\"folders\":[{\"name\":\"..\",\"folders\":[{\"name\":\"..\","
                      "\"messages\":[{\"subject\":\"up\",\"attachments\":[{\"name\":\"x.txt\","
                      "\"dataBase64\":\"aGk=\"}]}]},{\"name\":\".\",\"messages\":[{\"subject\":\"here\","
                      "\"attachments\":[{\"name\":\"..\",\"dataBase64\":\"aGk=\"}]}]}]}]}}");
  const fs::path pst = temp_.path() / "dots.pst";
  int status = 0;
  RunShellCommand("'" + (fs::path(FNRY_BINARY_DIR) / "app/tools/pst_writer").string() +
                      "' --manifest '" + json.string() + "' --out '" + pst.string() + "'",
                  &status);
  ASSERT_EQ(status, 0);
  std::string error;
  ASSERT_TRUE(archive_.Open(pst, error, true)) << error;
  selection_.clear();
  for (const PstFolderInfo& row : archive_.folders) selection_.push_back({row.index, {}});
  // The output sits three levels below the temporary folder, so a file that climbed a little way
  // out of it would still show up in the second listing, which allows only the manifest and the
  // archive.
  const fs::path out = temp_.path() / "a" / "b" / "out";
  AttachmentExtractOptions options;
  options.keepFolderStructure = true;
  ASSERT_TRUE(Run(options, out)) << GetLastExportError();
  EXPECT_EQ(RunShellCommand("cd '" + out.string() + "' && find . -type f | sort"),
            "./(folder)/Top of Personal Folders/_/_/_\n./(folder)/Top of Personal Folders/_/_/x.txt\n");
  EXPECT_EQ(RunShellCommand("cd '" + temp_.path().string() + "' && find . -type f | grep -v '^./a/b/out/' | sort"),
            "./dots.json\n./dots.pst\n");
}

TEST_F(AttachmentExtractionTest, RefusedRunsAndQuotes) {
  PstArchive closed;
  AttachmentExtractOptions options;
  // Each refused call lacks one thing only, here an open archive, so the message checked after it
  // can have just one cause.
  EXPECT_FALSE(ExportPstAttachments(closed, temp_.path(), options, {{0, {}}}, nullptr));
  EXPECT_STREQ(GetLastExportError(), "PST archive is not open.");
  Open("outlook.pst");
  EXPECT_FALSE(ExportPstAttachments(archive_, "", options, selection_, nullptr));
  EXPECT_STREQ(GetLastExportError(), "Output directory is empty.");
  EXPECT_FALSE(ExportPstAttachments(archive_, temp_.path(), options, {}, nullptr));
  EXPECT_STREQ(GetLastExportError(), "No messages to export.");
  // Inner quotes are doubled and the whole field is wrapped in quotes, even when it is empty.
  EXPECT_EQ(CsvQuote("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvQuote(""), "\"\"");
}

}  // namespace
}  // namespace harrowin
