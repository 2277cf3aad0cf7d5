// The attachment pass, the join and the inspection on small PDFs made here, read back with
// the inspection and with qpdf --json.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/pdf/pdf_attachment_pass.h"
#include "mail/render/pdf/pdf_attachment_pass_steps.h"
#include "mail/render/pdf/pdf_inspection.h"
#include "mail/render/pdf/pdf_merge.h"
#include "mail/render/render_test_support.h"

namespace morrick {
namespace {

using namespace render_test;
namespace fs = std::filesystem;

// Goes both into the links and into the table, which is how the pass tells its own links from
// foreign ones.
const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Link {
  std::string uri;
  std::array<double, 4> rect{10, 10, 100, 30};
};

// A PDF whose pages carry link annotations with the given URIs.
void MakePdf(const fs::path& path, const std::vector<std::vector<Link>>& pages) {
  // Pages are built as direct dictionaries and made indirect only when they are added. The content
  // is the smallest balanced one, a saved and restored graphics state.
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  for (const auto& links : pages) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q Q"));
    // A page without links gets no /Annots key at all, so the pass also meets pages where the key
    // is absent.
    if (!links.empty()) {
      std::vector<QPDFObjectHandle> annots;
      for (const Link& l : links) {
        QPDFObjectHandle a = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link >>");
        a.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(l.rect[0], l.rect[1], l.rect[2], l.rect[3])));
        QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /URI >>");
        action.replaceKey("/URI", QPDFObjectHandle::newString(l.uri));
        a.replaceKey("/A", action);
        // Annotations are indirect objects inside a direct array. JsonAnnots therefore has to
        // follow a reference for each entry.
        annots.push_back(pdf.makeIndirectObject(a));
      }
      page.replaceKey("/Annots", QPDFObjectHandle::newArray(annots));
    }
    // False appends the page at the end, so the page order is the order of the outer vector.
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

std::string Own(int m, int a) { return MakeAttachmentLinkUrl(kToken, m, a); }
// Has the same form as Own(0, 0) and differs only in the token, so nothing but the token can make
// it foreign.
std::string Foreign() { return MakeAttachmentLinkUrl(std::string(32, 'f'), 0, 0); }

class PdfPass : public ::testing::Test {
 protected:
  // Writes the bytes to a staged file and adds a matching Kept row. The reference lets a test
  // change the stored row, as in AddRow(...).size = 6. Use it at once, since a later AddRow may
  // move the rows.
  StagedAttachment& AddRow(int m, int a, const std::string& name, const std::string& bytes, bool linked = false,
                           const std::string& type = "application/octet-stream") {
    StagedAttachment row;
    row.messageNumber = m;
    row.attachmentIndex = a;
    row.descriptor.name = name;
    row.descriptor.mimeType = type;
    row.status = AttachmentFileState::Kept;
    row.stagedPath = dir_.path() / ("staged_" + std::to_string(m) + "_" + std::to_string(a));
    WriteFile(row.stagedPath, bytes);
    row.size = static_cast<std::int64_t>(bytes.size());
    row.linked = linked;
    // Only a linked row gets a target. For "saved.txt" it is "./out_attachments/saved.txt", the
    // URI that the mode 0 check looks for in the finished PDF.
    if (linked) row.link = "./out_attachments/" + name;
    links_.staged.push_back(row);
    return links_.staged.back();
  }
  // Per page, the annotation subtypes in order, from qpdf --json.
  std::string JsonAnnots(const fs::path& pdf) {
    // Prints one line per page, empty when the page has no annotations, then one line with the
    // sorted attachment keys. The val helper looks up a reference such as "12 0 R" under "obj:12 0
    // R" and hands back other values as they are.
    return Shell("qpdf --json " + Quote(pdf) + " | python3 -c \"import json,sys\n"
                 "d=json.load(sys.stdin)\nobj=d['qpdf'][1]\n"
                 "val=lambda r: obj['obj:'+r]['value'] if isinstance(r,str) and r.endswith(' R') else r\n"
                 "for p in d['pages']:\n"
                 "  ann=val(val(p['object']).get('/Annots',[]))\n"
                 "  print(','.join(val(x).get('/Subtype','?').strip('/') for x in ann))\n"
                 "print('attachments:'+','.join(sorted(d['attachments'].keys())))\"");
  }

  ScratchFolder dir_;
  AttachmentLinkTable links_{kToken, 0, {}};
  // Passed to several runs without being cleared. The tests expect the numbers of the latest run
  // alone, so a pass or a join has to set the counters and not add to them.
  AttachPassStats stats_;
  std::string error_;
};

// One row of the table: the mode, the counters it should give, and the exact output of JsonAnnots.
struct ModeCase {
  std::int32_t mode;
  AttachPassStats expected;
  const char* json;
};

// Two links to one embeddable attachment, one to a saved file, a foreign, a malformed and a
// plain link, and a kept attachment that no link names: what each mode makes of them.
TEST_F(PdfPass, ModesTable) {
  AddRow(0, 0, "report.pdf", "pdf bytes", false, "application/pdf");
  AddRow(0, 1, "saved.txt", "saved", true);
  // No link points here. In mode 0 the file is still embedded and counts as unlinked, and its
  // 70000 equal bytes are expected to be stored compressed.
  AddRow(0, 2, "nolink.bin", std::string(70000, 'z'));
  const fs::path in = dir_.path() / "in.pdf";
  // Five links carry our token: three name known rows, (0, 9) has no row and the one ending in
  // "/7" is malformed, which makes unmatched 2. The second page's first rectangle has its corners
  // swapped, to be put in order as 100 250 200 300.
  MakePdf(in, {{{Own(0, 0)}, {Own(0, 1)}, {Foreign()}, {"https://example.org/"}},
               {{Own(0, 0), {200, 300, 100, 250}}, {Own(0, 9)}, {Own(0, 0) + "/7"}}});
  // In each row, own equals removed plus folder plus embedded: 2+1+2, 4+1+0 and 5+0+0. Foreign and
  // plain links stay in every mode. Mode 1 keeps just the link to the saved file from our own, and
  // mode 2 drops all five.
  const ModeCase cases[] = {
      {0, {5, 2, 2, 1, 2, 1, 2, 1, 0, 0}, "FileAttachment,Link,Link,Link\nFileAttachment\nattachments:00000-0000,00000-0002\n"},
      {1, {5, 2, 4, 1, 0, 1, 0, 0, 0, 0}, "Link,Link,Link\n\nattachments:\n"},
      {2, {5, 2, 5, 0, 0, 1, 0, 0, 0, 0}, "Link,Link\n\nattachments:\n"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each mode reads the same input and has its own output name. The checks after the loop depend
    // on out0.pdf still being there.
    const fs::path out = dir_.path() / ("out" + std::to_string(c.mode) + ".pdf");
    ASSERT_TRUE(PostProcessPdfAttachments(in, out, links_, c.mode, stats_, error_)) << error_;
    const AttachPassStats& e = c.expected;
    EXPECT_EQ(stats_.own, e.own);
    EXPECT_EQ(stats_.unmatched, e.unmatched);
    EXPECT_EQ(stats_.removed, e.removed);
    EXPECT_EQ(stats_.folder, e.folder);
    EXPECT_EQ(stats_.embedded, e.embedded);
    EXPECT_EQ(stats_.foreign, e.foreign);
    EXPECT_EQ(stats_.embedded_files, e.embedded_files);
    EXPECT_EQ(stats_.unlinked, e.unlinked);
    EXPECT_EQ(JsonAnnots(out), c.json);
    EXPECT_EQ(Shell("qpdf --check " + Quote(out) + " >/dev/null 2>&1; echo $?"), "0\n");
  }
  // Mode 0 in detail: one file-spec dictionary for both paperclips, a normalised rectangle.
  const fs::path out0 = dir_.path() / "out0.pdf";
  const AnnotationReport report = InspectFileAttachments(out0);
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.fileAttachments, 2);
  // Both paperclips name the same row, so they must share one file specification and not carry the
  // file twice.
  EXPECT_EQ(report.distinctFileSpecs, 1);
  EXPECT_EQ(report.malformed, 0);
  EXPECT_EQ(report.placeholderLinks, 1);  // the foreign one stays
  EXPECT_EQ(report.contents, (std::vector<std::string>{"report.pdf", "report.pdf"}));
  const std::vector<EmbeddedFileInfo> files = ListEmbeddedFiles(out0);
  ASSERT_EQ(files.size(), 2u);
  // The key is the message number in five digits and the attachment index in four, so the third
  // attachment of message 0 is "00000-0002".
  EXPECT_EQ(files[0].key, "00000-0000");
  EXPECT_EQ(files[0].data, "pdf bytes");
  EXPECT_EQ(files[0].subtype, "application/pdf");
  EXPECT_EQ(files[0].filter, "");  // stored as it is
  EXPECT_EQ(files[1].size, 70000);
  EXPECT_EQ(files[1].data, std::string(70000, 'z'));
  EXPECT_EQ(files[1].filter, "/FlateDecode");
  const std::vector<std::string> uris = ListLinkUris(out0);
  EXPECT_NE(std::find(uris.begin(), uris.end(), "./out_attachments/saved.txt"), uris.end());
}

// Rows that cannot be embedded are downgraded once, however many links name them.
TEST_F(PdfPass, DowngradedRows) {
  // The row claims 6 bytes and the file holds 5, so the size check has to refuse it.
  AddRow(0, 0, "short.bin", "12345").size = 6;
  AddRow(0, 1, "gone.bin", "x");
  // Only the file goes. The row still says Kept, so the pass has to find out for itself that there
  // is nothing to read.
  fs::remove(links_.staged[1].stagedPath);
  AddRow(0, 2, "big.bin", std::string(2 << 20, 'b'));
  // 2 << 20 is 2097152 bytes, above a limit of 1 MB. The two other rows are far below it and fail
  // for their own reasons.
  EnvGuard limit("MORRICK_EMBED_MAX_MB", std::string("1"));
  const fs::path in = dir_.path() / "in.pdf";
  MakePdf(in, {{{Own(0, 0)}, {Own(0, 0)}, {Own(0, 1)}, {Own(0, 2)}}});
  const fs::path out = dir_.path() / "out.pdf";
  ASSERT_TRUE(PostProcessPdfAttachments(in, out, links_, 0, stats_, error_)) << error_;
  // Rows and links are counted apart: three rows are downgraded, but four links go, because two of
  // them name short.bin.
  EXPECT_EQ(stats_.downgraded, 3u);
  EXPECT_EQ(stats_.removed, 4u);
  EXPECT_EQ(stats_.embedded_files, 0u);
  EXPECT_EQ(JsonAnnots(out), "\nattachments:\n");
}

// Names: the full name in /UF, one "_" per run of non-ASCII bytes in /F; nothing left: "attachment".
TEST_F(PdfPass, NamesAndSubtypes) {
  AddRow(0, 0, "Grüße – Bericht.PNG", "png", false, "IMAGE/PNG");
  // Nothing usable is left of this name, and the type has no slash, so the fallback name and an
  // empty subtype are expected.
  AddRow(0, 1, "\xE2\x80\xAE\xEF\xBB\xBF", "x", false, "bad type");
  const fs::path in = dir_.path() / "in.pdf";
  // One page without links: both rows are embedded from the table alone, which is why unlinked is
  // 2.
  MakePdf(in, {{}});
  const fs::path out = dir_.path() / "out.pdf";
  ASSERT_TRUE(PostProcessPdfAttachments(in, out, links_, 0, stats_, error_)) << error_;
  EXPECT_EQ(stats_.unlinked, 2u);
  const std::vector<EmbeddedFileInfo> files = ListEmbeddedFiles(out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].unicodeName, "Grüße – Bericht.PNG");
  // The two letters after "Gr" take two bytes each in UTF-8 and stand together, so all four bytes
  // give one "_". The dash is a run of its own between two spaces and gives another.
  EXPECT_EQ(files[0].compatName, "Gr_e _ Bericht.PNG");
  EXPECT_EQ(files[0].subtype, "image/png");
  EXPECT_EQ(files[0].filter, "");
  EXPECT_EQ(files[1].unicodeName, "attachment");
  EXPECT_EQ(files[1].subtype, "");
  // ASCII is replaced too where a file name cannot hold it: the slash, the colon, the backslash
  // and the control character each become "_".
  EXPECT_EQ(AsciiFileName("a/b:c\\d\x01"), "a_b_c_d_");
  // The type alone is enough here, as the name has no extension. On the next line the extension
  // decides, whatever its case, because the type is empty.
  EXPECT_TRUE(IsPrecompressedType("application/vnd.oasis.opendocument.text", "x"));
  EXPECT_TRUE(IsPrecompressedType("", "archive.TGZ"));
  EXPECT_FALSE(IsPrecompressedType("text/plain", "notes"));
}

// No placeholder links: pages untouched, counters 0; an empty token makes every link foreign.
TEST_F(PdfPass, NothingOwnAndEmptyToken) {
  AddRow(0, 0, "a.bin", "aa");
  const fs::path in = dir_.path() / "in.pdf";
  MakePdf(in, {{{"https://example.org/"}}, {{Own(0, 0)}}});
  // The link was written with kToken, and the table now has none to match it. It therefore counts
  // as foreign and stays on the page, while the row is still embedded as unlinked.
  links_.jobToken.clear();
  const fs::path out = dir_.path() / "out.pdf";
  ASSERT_TRUE(PostProcessPdfAttachments(in, out, links_, 0, stats_, error_));
  EXPECT_EQ(stats_.own, 0u);
  EXPECT_EQ(stats_.foreign, 1u);
  EXPECT_EQ(stats_.embedded_files, 1u);
  EXPECT_EQ(stats_.unlinked, 1u);
  EXPECT_EQ(JsonAnnots(out), "Link\nLink\nattachments:00000-0000\n");
}

// Errors: unreadable input, damaged input; the output path keeps what it held.
TEST_F(PdfPass, ErrorsLeaveTheOutputAlone) {
  const fs::path out = dir_.path() / "out.pdf";
  // A marker. Any write to the output path by one of the two failing calls would replace it.
  WriteFile(out, "earlier");
  EXPECT_FALSE(PostProcessPdfAttachments(dir_.path() / "none.pdf", out, links_, 0, stats_, error_));
  EXPECT_EQ(error_, "Cannot open the rendered PDF.");
  WriteFile(dir_.path() / "junk.pdf", "not a pdf at all");
  EXPECT_FALSE(PostProcessPdfAttachments(dir_.path() / "junk.pdf", out, links_, 0, stats_, error_));
  // Tests that the message starts with this text. The detail after it is left open.
  EXPECT_EQ(error_.rfind("Attachment post-processing of the PDF failed: ", 0), 0u) << error_;
  EXPECT_EQ(ReadFile(out), "earlier");
  // Each inspection function has its own answer for a file it cannot read: -1, an empty list, or a
  // report whose ok is false.
  EXPECT_EQ(CountPdfPages(dir_.path() / "junk.pdf"), -1);
  EXPECT_TRUE(ListEmbeddedFiles(dir_.path() / "junk.pdf").empty());
  EXPECT_FALSE(InspectFileAttachments(dir_.path() / "junk.pdf").ok);
}

// A staged file shortened after the size check and before the write: the pass answers false
// and the output path is left alone.
TEST_F(PdfPass, StagedFileShortenedBeforeTheWrite) {
  AddRow(0, 0, "a.bin", std::string(100000, 'a'));
  const fs::path in = dir_.path() / "in.pdf";
  MakePdf(in, {{{Own(0, 0)}}});
  const fs::path out = dir_.path() / "out.pdf";
  WriteFile(out, "earlier");
  const fs::path staged = links_.staged[0].stagedPath;
  // The last argument is called between the size check and the write. It cuts the file from 100000
  // to 50000 bytes, so the check has passed and only the reading during the write can notice.
  const bool ok = RunPdfAttachmentPass(in, out, links_, 0, stats_, error_,
                                       [&] { fs::resize_file(staged, 50000); });
  EXPECT_FALSE(ok);
  // Counted when the paperclip was made, before the write failed. After a false result the
  // counters do not describe a finished file.
  EXPECT_EQ(stats_.embedded, 1u);
  EXPECT_EQ(error_, std::string("Attachment post-processing of the PDF failed: ") + kStagedFileChanged + ".");
  EXPECT_EQ(ReadFile(out), "earlier");
}

// The join: pages in part order; missing and damaged parts; a paperclip made on the third part.
TEST_F(PdfPass, JoinParts) {
  const fs::path a = dir_.path() / "a.pdf", b = dir_.path() / "b.pdf", c = dir_.path() / "c.pdf";
  MakePdf(a, {{}, {}});
  MakePdf(b, {{}});
  AddRow(2, 0, "third.txt", "third part's file");
  // The link is on the second page of the third part, which is page 2 + 1 + 2 = 5 of the joined
  // file. JsonAnnots therefore prints four empty lines before it.
  MakePdf(c, {{}, {{Own(2, 0)}}, {}});
  const fs::path out = dir_.path() / "joined.pdf";
  std::uint32_t ms = 0;
  // With a link table given, the join also runs the attachment pass on the joined pages, so the
  // links of a part can be resolved here.
  ASSERT_TRUE(MergePdfParts({a, b, c}, out, ms, error_, &links_, 0, &stats_)) << error_;
  EXPECT_EQ(CountPdfPages(out), 6);
  EXPECT_EQ(JsonAnnots(out), "\n\n\n\nFileAttachment\n\nattachments:00002-0000\n");
  EXPECT_EQ(stats_.embedded, 1u);
  // With a table of dropped rows in mode 0 every own link goes and nothing is embedded.
  links_.staged[0].status = AttachmentFileState::Dropped;
  ASSERT_TRUE(MergePdfParts({a, b, c}, out, ms, error_, &links_, 0, &stats_));
  EXPECT_EQ(stats_.removed, 1u);
  EXPECT_EQ(JsonAnnots(out), "\n\n\n\n\n\nattachments:\n");
  // No rows: no pass, links stay.
  AttachmentLinkTable empty{kToken, 0, {}};
  // Only part c is joined, so there are three pages. The counters must read 0 although stats_
  // still held the numbers of the join before.
  ASSERT_TRUE(MergePdfParts({c}, out, ms, error_, &empty, 0, &stats_));
  EXPECT_EQ(JsonAnnots(out), "\nLink\n\nattachments:\n");
  EXPECT_EQ(stats_.own, 0u);
  WriteFile(out, "earlier");
  // Called without a table, so only the join can fail. The time is expected to be 0 after the
  // failure, not the value of an earlier join.
  EXPECT_FALSE(MergePdfParts({a, dir_.path() / "missing.pdf", c}, out, ms, error_));
  EXPECT_EQ(error_, "Cannot open a rendered PDF part.");
  EXPECT_EQ(ms, 0u);
  WriteFile(dir_.path() / "junk.pdf", "junk");
  EXPECT_FALSE(MergePdfParts({a, dir_.path() / "junk.pdf"}, out, ms, error_));
  EXPECT_EQ(error_.rfind("Joining the rendered blocks into one PDF failed: ", 0), 0u);
  EXPECT_EQ(ReadFile(out), "earlier");
  EXPECT_FALSE(MergePdfParts({}, out, ms, error_));
  EXPECT_EQ(error_, "No PDF parts to merge.");
}

// Inspection: data up to 1 MiB is read, larger files are listed by size only.
TEST_F(PdfPass, InspectionDataLimit) {
  // Exactly 1 MiB is still read. One byte more is not, and then hasData is false while the size is
  // still reported.
  AddRow(0, 0, "exact.bin", std::string(1048576, 'e'));
  AddRow(0, 1, "over.bin", std::string(1048577, 'o'));
  const fs::path in = dir_.path() / "in.pdf";
  MakePdf(in, {{}});
  const fs::path out = dir_.path() / "out.pdf";
  ASSERT_TRUE(PostProcessPdfAttachments(in, out, links_, 0, stats_, error_));
  const std::vector<EmbeddedFileInfo> files = ListEmbeddedFiles(out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].hasData);
  EXPECT_EQ(files[0].data.size(), 1048576u);
  EXPECT_FALSE(files[1].hasData);
  EXPECT_EQ(files[1].size, 1048577);
}

}  // namespace
}  // namespace morrick
