// The PDF attachment pass.
#include "mail/render/pdf/pdf_attachment_pass.h"

#include <sys/stat.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "mail/render/attachments/attachment_link_action.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/attachments/attachment_list_html.h"
#include "mail/render/embed_limit.h"
#include "mail/render/pdf/pdf_attachment_pass_steps.h"
#include "mail/render/pdf/pdf_file.h"
#include "platform/ascii_text.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

// Rewrites the placeholder links of a rendered PDF and embeds staged files into it. Pages go
// first: each link is looked up by message and attachment number, then re-pointed, converted or
// dropped. The remaining step then enters embedded files into the document's name tree, so it must
// follow the last page to know which files have annotations. Both steps share one slot per staged
// row, which keeps a file from being embedded twice. File contents are read only during the final
// write, so a read failure travels back through a shared flag.
constexpr std::size_t kBlock = 65536;

constexpr std::string_view kPrecompressedTypes[] = {
    "application/zip", "application/x-zip-compressed", "application/x-7z-compressed",
    "application/x-rar-compressed", "application/vnd.rar", "application/gzip", "application/x-gzip",
    "image/jpeg", "image/jpg", "image/pjpeg", "image/png", "image/gif", "image/webp", "audio/mpeg",
    "audio/mp3", "audio/mp4", "video/mp4", "application/pdf"};
// Matched as prefixes because each office family has many subtypes, all of them zip packages.
constexpr std::string_view kPrecompressedPrefixes[] = {"application/vnd.openxmlformats-officedocument.",
                                                       "application/vnd.oasis.opendocument."};
constexpr std::string_view kPrecompressedExtensions[] = {"zip", "7z",   "rar",  "gz",  "tgz", "jpg", "jpeg",
                                                         "png", "gif",  "webp", "docx", "xlsx", "pptx", "odt",
                                                         "ods", "odp",  "mp3",  "mp4", "m4a", "pdf"};

// Going through uint32 stops a negative attachment number from sign-extending over the message
// half. Message 2, attachment 3 gives 0x0000000200000003.
std::uint64_t Key(std::int32_t message, std::int32_t attachment) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(message)) << 32) |
         static_cast<std::uint32_t>(attachment);
}

// Accepts only visible ASCII with a slash in it; a type that fails is left off the embedded stream
// rather than repaired.
bool ValidSubtype(std::string_view type) {
  if (type.empty() || type.size() > 127 || type.find('/') == std::string_view::npos) return false;
  for (char c : type) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) return false;
  }
  return true;
}

// Closes the file on every way out of the read loop, including an exception thrown by the
// pipeline.
class FileCloser {
 public:
  explicit FileCloser(std::FILE* f) : f_(f) {}
  ~FileCloser() {
    if (f_) std::fclose(f_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  std::FILE* f_;
};

}  // namespace

// The true given to the base class tells qpdf to call the overload with the warning and retry
// arguments, whose bool result reports failure.
StagedFileProvider::StagedFileProvider(fs::path path, std::uint64_t expectedSize, std::shared_ptr<bool> failed)
    : QPDFObjectHandle::StreamDataProvider(true),
      path_(std::move(path)),
      expected_(expectedSize),
      failed_(std::move(failed)) {}

StagedFileProvider::~StagedFileProvider() = default;

// Reads until a short block, which means either end of file or an error, so ferror and the byte
// total are both checked afterwards. A file of exactly 65536 bytes takes a second read that
// returns 0. The pipeline is finished only when the total equals the expected size. Exceptions
// stop here and become a false result, with the shared flag set.
bool StagedFileProvider::provideStreamData(QPDFObjGen const&, Pipeline* pipeline, bool, bool) {
  bool ok = false;
  std::FILE* file = OpenPdfFile(path_, "rb");
  if (file) {
    FileCloser closer(file);
    try {
      const auto buffer = std::make_unique<std::array<unsigned char, kBlock>>();
      std::uint64_t total = 0;
      for (;;) {
        const std::size_t n = std::fread(buffer->data(), 1, kBlock, file);
        if (n > 0) {
          pipeline->write(buffer->data(), n);
          total += n;
        }
        if (n < kBlock) break;
      }
      if (!std::ferror(file) && total == expected_) {
        pipeline->finish();
        ok = true;
      }
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok && failed_) *failed_ = true;
  return ok;
}

// A missing key comes back from qpdf as a null object, so the type tests also cover absent
// entries, and an annotation of another kind simply yields an empty string.
std::string GetLinkUri(QPDFObjectHandle annotation) {
  if (!annotation.isDictionary()) return {};
  QPDFObjectHandle subtype = annotation.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Link") return {};
  QPDFObjectHandle action = annotation.getKey("/A");
  if (!action.isDictionary()) return {};
  QPDFObjectHandle s = action.getKey("/S");
  if (!s.isName() || s.getName() != "/URI") return {};
  QPDFObjectHandle uri = action.getKey("/URI");
  if (!uri.isString()) return {};
  return uri.getStringValue();
}

// The MIME type is tried first, and the file name's last extension decides when the type says
// nothing useful: "application/octet-stream" with "Report.PDF" is still recognised through "pdf".
// A name without a dot gives false.
bool IsPrecompressedType(std::string_view mimeType, std::string_view fileName) {
  const std::string type = platform::AsciiLower(mimeType);
  for (std::string_view t : kPrecompressedTypes) {
    if (type == t) return true;
  }
  for (std::string_view p : kPrecompressedPrefixes) {
    if (type.compare(0, p.size(), p) == 0) return true;
  }
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = platform::AsciiLower(fileName.substr(dot + 1));
  for (std::string_view e : kPrecompressedExtensions) {
    if (extension == e) return true;
  }
  return false;
}

std::string AttachmentDisplayName(const StagedAttachment& row) {
  std::string name = CleanDisplayName(row.descriptor.name);
  return name.empty() ? "attachment" : name;
}

// A whole run of non-ASCII bytes becomes one underscore, so a multi-byte UTF-8 letter does not
// turn into several: "é.pdf" gives "_.pdf". Control characters, slashes, backslashes and colons
// are replaced one for one.
std::string AsciiFileName(std::string_view name) {
  std::string out;
  bool inRun = false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (!inRun) out.push_back('_');
      inRun = true;
      continue;
    }
    inRun = false;
    out.push_back(u < 0x20 || u == 0x7F || c == '/' || c == ':' || c == '\\' ? '_' : c);
  }
  return out.empty() ? "attachment" : out;
}

QPDFObjectHandle EmbedAttachmentFile(QPDF& pdf, const StagedAttachment& row, std::shared_ptr<bool> failed) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
  const std::string display = AttachmentDisplayName(row);
  // The provider only remembers the path and size here; the staged file must therefore stay in
  // place until the document is written. An empty file needs no provider and is never read.
  if (row.size != 0) {
    auto provider = std::make_shared<StagedFileProvider>(row.stagedPath, static_cast<std::uint64_t>(row.size),
                                                         std::move(failed));
    stream.replaceStreamData(provider, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    // Compressing such data again would cost time for little gain, so the stream is written as it
    // is.
    if (IsPrecompressedType(row.descriptor.mimeType, row.descriptor.name)) stream.setFilterOnWrite(false);
  } else {
    stream.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    stream.setFilterOnWrite(false);
  }
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
  QPDFObjectHandle params = QPDFObjectHandle::newDictionary();
  params.replaceKey("/Size", QPDFObjectHandle::newInteger(row.size));
  dict.replaceKey("/Params", params);
  QPDFEFStreamObjectHelper ef(stream);
  const std::string type = platform::AsciiLower(row.descriptor.mimeType);
  if (ValidSubtype(type)) ef.setSubtype(type);
  QPDFFileSpecObjectHelper spec = QPDFFileSpecObjectHelper::createFileSpec(pdf, display, ef);
  // The display name goes into the Unicode entry and the ASCII form into the older /F entry, for
  // readers that know only that one.
  spec.setFilename(display, AsciiFileName(display));
  return spec.getObjectHandle();
}

// Every check on the rectangle comes before the first change, so a false result leaves the
// annotation as it was.
bool ConvertLinkToFileAttachment(QPDF& pdf, QPDFObjectHandle annotation, QPDFObjectHandle fileSpec,
                                 const std::string& displayName) {
  QPDFObjectHandle rect = annotation.getKey("/Rect");
  if (!rect.isArray() || rect.getArrayNItems() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = rect.getArrayItem(i);
    if (!item.isNumber()) return false;
    v[i] = item.getNumericValue();
  }
  // A PDF rectangle may name any two opposite corners. [300 700 100 650] becomes left 100, bottom
  // 650, right 300, top 700, and the appearance box is 200 by 50.
  const double left = std::min(v[0], v[2]), right = std::max(v[0], v[2]);
  const double bottom = std::min(v[1], v[3]), top = std::max(v[1], v[3]);
  // The empty form draws nothing, so the page's own content stays visible where a viewer would
  // otherwise paint its attachment icon.
  QPDFObjectHandle appearance = QPDFObjectHandle::newStream(&pdf, "");
  QPDFObjectHandle ad = appearance.getDict();
  ad.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  ad.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  ad.replaceKey("/BBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                             QPDFObjectHandle::newReal(0.0, 3), QPDFObjectHandle::newReal(0.0, 3),
                             QPDFObjectHandle::newReal(right - left, 3), QPDFObjectHandle::newReal(top - bottom, 3)}));
  QPDFObjectHandle apDict = QPDFObjectHandle::newDictionary();
  apDict.replaceKey("/N", appearance);
  // These entries belong to the former link; a leftover /A would still carry the placeholder
  // address.
  for (const char* key : {"/A", "/Dest", "/H", "/PA", "/QuadPoints"}) annotation.removeKey(key);
  annotation.replaceKey("/Subtype", QPDFObjectHandle::newName("/FileAttachment"));
  annotation.replaceKey("/Rect", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     QPDFObjectHandle::newReal(left, 3), QPDFObjectHandle::newReal(bottom, 3),
                                     QPDFObjectHandle::newReal(right, 3), QPDFObjectHandle::newReal(top, 3)}));
  annotation.replaceKey("/FS", fileSpec);
  annotation.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(displayName));
  annotation.replaceKey("/Name", QPDFObjectHandle::newName("/Paperclip"));
  annotation.replaceKey("/F", QPDFObjectHandle::newInteger(4));
  annotation.replaceKey("/AP", apDict);
  return true;
}

// The slots run parallel to the staged rows, so one index serves both. The document, link table,
// statistics and lost list are held by reference or pointer and must outlive the pass.
PdfAttachmentPass::PdfAttachmentPass(QPDF& pdf, const AttachmentLinkTable& links, std::int32_t mode,
                                     AttachPassStats& stats, const std::vector<bool>* lost)
    : pdf_(pdf),
      links_(links),
      mode_(mode),
      stats_(stats),
      lost_(lost),
      slots_(links.staged.size()),
      providerFailed_(std::make_shared<bool>(false)) {
  for (std::size_t i = 0; i < links.staged.size(); ++i) {
    const StagedAttachment& row = links.staged[i];
    rowOf_.emplace(Key(row.messageNumber, row.attachmentIndex), i);  // the first row of a pair wins
  }
}

// Without a list, or with a number outside it, a message counts as present.
bool PdfAttachmentPass::IsLost(std::int32_t message) const {
  return lost_ && message >= 0 && static_cast<std::size_t>(message) < lost_->size() &&
         (*lost_)[static_cast<std::size_t>(message)];
}

// Settles each row once and remembers the answer, so several links to one file share its file
// specification and a failed row is counted as downgraded a single time. The file must be regular,
// within the limit (a size equal to it passes) and still have the recorded size. Later changes are
// caught by the provider during the write.
bool PdfAttachmentPass::EnsureEmbedded(std::size_t index) {
  Slot& slot = slots_[index];
  if (slot.state == 0) {
    const StagedAttachment& row = links_.staged[index];
    struct stat st;
    const bool fits = row.size >= 0 && static_cast<std::uint64_t>(row.size) <= GetEmbedLimit() &&
                      !row.stagedPath.empty() && ::stat(row.stagedPath.c_str(), &st) == 0 &&
                      S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == row.size;
    if (fits) {
      slot.fileSpec = EmbedAttachmentFile(pdf_, row, providerFailed_);
      slot.state = 1;
    } else {
      slot.state = 2;
      ++stats_.downgraded;
    }
  }
  return slot.state == 1;
}

// Builds a new annotation list and leaves the page untouched unless it held a link of this job.
// Links are edited through their handles, so the list decides only which ones stay.
void PdfAttachmentPass::ProcessPage(QPDFObjectHandle page) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return;
  std::vector<QPDFObjectHandle> kept;
  bool ownSeen = false;
  for (QPDFObjectHandle item : annots.aitems()) {
    const std::string uri = GetLinkUri(item);
    std::int32_t m = -1, a = -1;
    const int kind = uri.empty() ? kNotAttachmentLink : ParseAttachmentLink(uri, links_.jobToken, m, a);
    if (kind == kNotAttachmentLink) {
      kept.push_back(item);
      continue;
    }
    if (kind == kForeignAttachmentLink) {
      ++stats_.foreign;
      kept.push_back(item);
      continue;
    }
    ownSeen = true;
    ++stats_.own;
    // An own link with a malformed path skips the lookup and is treated like one whose numbers
    // match no row: counted as unmatched, then removed.
    auto found = kind == kOwnAttachmentLink ? rowOf_.find(Key(m, a)) : rowOf_.end();
    bool keep = false;
    if (found == rowOf_.end()) {
      ++stats_.unmatched;
    } else if (!IsLost(m)) {
      const std::size_t index = found->second;
      const StagedAttachment& row = links_.staged[index];
      // A saved file with a link target is re-pointed in embed mode too; only list-only mode
      // refuses. Embedding is left for kept rows that have no such link.
      if (row.status == AttachmentFileState::Kept && row.linked) {
        if (mode_ != kAttachListOnly && SetAttachmentLinkAction(item, row)) {
          ++stats_.folder;
          keep = true;
        }
      } else if (row.status == AttachmentFileState::Kept && mode_ == kAttachEmbed) {
        // Embedding comes first because the annotation needs the file specification. If the
        // conversion then fails, the link is dropped but the file stays embedded and is entered
        // later as unlinked.
        if (EnsureEmbedded(index) &&
            ConvertLinkToFileAttachment(pdf_, item, slots_[index].fileSpec, AttachmentDisplayName(row))) {
          ++slots_[index].annotations;
          ++stats_.embedded;
          keep = true;
        }
      }
    }
    if (keep) {
      kept.push_back(item);
    } else {
      ++stats_.removed;
    }
  }
  if (!ownSeen) return;
  if (kept.empty()) {
    page.removeKey("/Annots");
  } else {
    page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
  }
}

// Covers files already embedded for a link as well as those no page mentioned, so both kinds
// appear in the document's attachment list. Rows of lost messages are counted and skipped before
// the mode is looked at.
void PdfAttachmentPass::EmbedRemaining() {
  std::unique_ptr<QPDFEmbeddedFileDocumentHelper> files;
  for (std::size_t i = 0; i < links_.staged.size(); ++i) {
    const StagedAttachment& row = links_.staged[i];
    if (IsLost(row.messageNumber)) {
      ++stats_.lost_skipped;
      continue;
    }
    if (mode_ != kAttachEmbed || row.status != AttachmentFileState::Kept || row.linked) continue;
    if (!EnsureEmbedded(i)) continue;
    if (!files) files = std::make_unique<QPDFEmbeddedFileDocumentHelper>(pdf_);
    char key[32];
    // Zero padding makes the name tree's text order follow the numbers: message 3, attachment 12
    // becomes "00003-0012", which sorts before "00010-0001".
    std::snprintf(key, sizeof key, "%05d-%04d", static_cast<int>(row.messageNumber),
                  static_cast<int>(row.attachmentIndex));
    files->replaceEmbeddedFile(key, QPDFFileSpecObjectHelper(slots_[i].fileSpec));
    ++stats_.embedded_files;
    if (slots_[i].annotations == 0) ++stats_.unlinked;
  }
}

bool RunPdfAttachmentPass(const fs::path& input, const fs::path& output, const AttachmentLinkTable& links,
                          std::int32_t mode, AttachPassStats& stats, std::string& error,
                          const std::function<void()>& beforeWrite) {
  stats.Reset();
  std::FILE* file = OpenPdfFile(input, "rb");
  if (!file) {
    error = "Cannot open the rendered PDF.";
    return false;
  }
  const std::string failed = "Attachment post-processing of the PDF failed: ";
  try {
    QPDF pdf;
    const std::string description = input.string();
    // The last argument hands the open file to qpdf, which closes it. Objects are loaded from it
    // on demand, so the input has to remain available during the write.
    pdf.processFile(description.c_str(), file, true);
    PdfAttachmentPass pass(pdf, links, mode, stats);
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      pass.ProcessPage(page.getObjectHandle());
    }
    pass.EmbedRemaining();
    // At this point all edits are made but no staged file has been read for its contents.
    if (beforeWrite) beforeWrite();
    // The provider check is passed as a callback because its flag can turn true only while the
    // write pulls in the staged files; testing it beforehand would tell nothing.
    return WritePdfToOutput(
        pdf, output, stats.embedded_files > 0, [&pass] { return !pass.ProviderFailed(); }, "Cannot create the PDF.",
        failed + kStagedFileChanged + ".", error);
  } catch (const std::exception& e) {
    error = failed + e.what();
    return false;
  }
}

bool PostProcessPdfAttachments(const fs::path& input, const fs::path& output, const AttachmentLinkTable& links,
                               std::int32_t mode, AttachPassStats& stats, std::string& error) {
  return RunPdfAttachmentPass(input, output, links, mode, stats, error, {});
}

}  // namespace morrick
