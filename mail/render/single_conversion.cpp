// Single e-mail conversion.
#include "mail/render/single_conversion.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "mail/render/attachment_staging.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/attachments/attachment_names.h"
#include "mail/render/attachments/attachment_paths.h"
#include "mail/render/file_utils.h"
#include "mail/render/html_to_text.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/output_commit.h"
#include "mail/render/pdf/pdf_attachment_pass.h"
#include "mail/render/render_log.h"
#include "mail/render/wkhtmltopdf_runner.h"
#include "mail/render/work_folder.h"
#include "platform/file_read.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

constexpr int kPageTimeoutSeconds = 120;
constexpr const char* kCannotWriteOutput = "Cannot write the output document.";

std::string LowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool IsReferenceStart(char c) {
  return c == '"' || c == '\'' || c == '=' || c == '(' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Replaces "assets/<name>" where it starts an attribute value or a url(); true when found.
bool RewriteAssetReferences(std::string& html, const std::string& name, const std::string& replacement) {
  const std::string needle = "assets/" + name;
  bool found = false;
  for (std::size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at)) {
    if (at > 0 && !IsReferenceStart(html[at - 1])) {
      at += needle.size();
      continue;
    }
    html.replace(at, needle.size(), replacement);
    at += replacement.size();
    found = true;
  }
  return found;
}

fs::path UniqueAssetsFolder(const fs::path& outputPath) {
  const fs::path folder = outputPath.parent_path();
  const std::string base = outputPath.stem().string() + "_assets";
  std::error_code ec;
  for (int n = 1; n <= 9999; ++n) {
    const fs::path candidate = folder / (n == 1 ? base : base + " (" + std::to_string(n) + ")");
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return {};
}

bool FailAttachPassFromEnv() { return std::getenv("MORRICK_FAIL_ATTACH_PASS") != nullptr; }

fs::path ResolveRenderer(const char* wkhtmltopdfPath) {
  if (wkhtmltopdfPath && *wkhtmltopdfPath) return fs::path(wkhtmltopdfPath);
  return FindWkhtmltopdf();
}

// The parts of one conversion that must go when it ends, whatever the outcome.
struct JobCleanup {
  fs::path jobFolder;
  const AttachmentFiles* files = nullptr;
  std::int32_t mode = 0;
  std::int32_t format = 0;
  ~JobCleanup() {
    if (files) LogAttachmentFilesSummary(*files, mode, format, "morrick");
    if (!jobFolder.empty()) DeleteTree(jobFolder);
  }
};

bool RenderPage(bool loaded, const EmlMessage& message, const fs::path& emlPath, const fs::path& jobFolder,
                const HtmlRenderOptions& pageOptions, bool sanitizeTolerant, HtmlPageFiles& page, std::string& error) {
  if (loaded) return EmlToHtml(message, jobFolder, page, error, pageOptions);
  return EmlToHtmlTolerant(emlPath, jobFolder, page, error, sanitizeTolerant);
}

}  // namespace

fs::path MakeOutputPath(const fs::path& folder, const fs::path& inputPath, int format) {
  std::string name = inputPath.string();
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  const char* extension = format == kFormatHtml ? ".html" : format == kFormatText ? ".txt" : ".pdf";
  return folder / (name + extension);
}

HtmlRenderOptions MakeHtmlPageOptions(const ApiOptions& options, std::string assetPrefix) {
  HtmlRenderOptions page(options.inlineAssets, std::move(assetPrefix));
  page.walkRawForAttachments = true;
  page.sanitize = options.format == kFormatHtml;
  return page;
}

bool PublishPageAssets(const fs::path& assetsFolder, const fs::path& outputPath, std::string& html,
                       fs::path* madeFolder) {
  std::error_code ec;
  if (!fs::is_directory(assetsFolder, ec)) return true;
  std::vector<std::string> referenced;
  for (const fs::directory_entry& entry : fs::directory_iterator(assetsFolder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (html.find("assets/" + name) != std::string::npos) referenced.push_back(name);
  }
  if (referenced.empty()) return true;
  const fs::path folder = UniqueAssetsFolder(outputPath);
  if (folder.empty() || !CreateFolderLevel(folder)) return false;
  if (madeFolder) *madeFolder = folder;
  const std::string prefix = PercentEncode(folder.filename().string()) + "/";
  for (const std::string& name : referenced) {
    if (!CopyFileOverwrite(assetsFolder / name, folder / name)) {
      DeleteTree(folder);
      if (madeFolder) madeFolder->clear();
      return false;
    }
    RewriteAssetReferences(html, name, prefix + PercentEncode(name));
  }
  return true;
}

bool WriteOutputDocument(const fs::path& htmlPath, const fs::path& outputPath, const ApiOptions& options,
                         const fs::path& wkhtmltopdfPath, std::string& error) {
  if (options.format == kFormatHtml) {
    std::string html;
    if (platform::ReadWholeFile(htmlPath, kMaxPageFileBytes, html) != platform::FileReadStatus::kOk) {
      error = kCannotWriteOutput;
      return false;
    }
    fs::path assets;
    if (!PublishPageAssets(htmlPath.parent_path() / "assets", outputPath, html, &assets)) {
      error = kCannotWriteOutput;
      return false;
    }
    PendingOutput out(outputPath);
    if (!WriteFileBytes(out.path(), html) || !out.Commit()) {
      if (!assets.empty()) DeleteTree(assets);
      error = kCannotWriteOutput;
      return false;
    }
    return true;
  }
  if (options.format == kFormatText) {
    PendingOutput out(outputPath);
    if (!HtmlFileToText(htmlPath, out.path(), error)) return false;
    if (!out.Commit()) {
      error = kCannotWriteOutput;
      return false;
    }
    return true;
  }
  if (wkhtmltopdfPath.empty()) {
    error = "wkhtmltopdf path not configured.";
    return false;
  }
  const std::string ext = LowerExtension(htmlPath);
  if (ext == "html" || ext == "htm") {
    return RenderHtmlFileToPdf(wkhtmltopdfPath, htmlPath, outputPath, kPageTimeoutSeconds, nullptr, &error);
  }
  // The renderer reads a page by its extension: a copy with a unique .html name, in the
  // page's own folder so that its relative references still resolve, removed after the run.
  const fs::path copy = PendingOutputPath(htmlPath, ".html");
  const bool copied = CopyFileOverwrite(htmlPath, copy);
  const bool ok =
      RenderHtmlFileToPdf(wkhtmltopdfPath, copied ? copy : htmlPath, outputPath, kPageTimeoutSeconds, nullptr, &error);
  if (copied) RemoveFile(copy);
  return ok;
}

bool ConvertOneEml(const char* emlPath, const char* outputPath, const ApiOptions* options,
                   const char* wkhtmltopdfPath) {
  SetLastErrorText({});
  if (!emlPath || !outputPath || !options) {
    SetLastErrorText("Invalid arguments.");
    return false;
  }
  const ApiOptions& opts = *options;
  const fs::path eml(emlPath);
  const fs::path output(outputPath);
  EmlMessage message;
  std::string loadError;
  std::string raw;
  const bool loaded = LoadEml(eml, message, loadError, &raw);
  const fs::path jobFolder = MakeJobDir();
  if (jobFolder.empty()) {
    SetLastErrorText("Cannot create temp directory.");
    return false;
  }
  AttachmentFiles files;
  JobCleanup cleanup{jobFolder, &files, opts.attachmentMode, opts.format};
  HtmlPageFiles page;
  HtmlRenderOptions pageOptions = MakeHtmlPageOptions(opts, {});
  pageOptions.rawText = &raw;
  AttachmentLinkTable links;
  StagingContext staging;
  const bool handleAttachments = loaded && opts.attachmentMode != kAttachListOnly &&
                                 (opts.format == kFormatPdf || opts.format == kFormatHtml);
  if (handleAttachments) {
    if (opts.format == kFormatPdf) links.jobToken = RandomHexToken();
    files.stagingRoot = jobFolder / "att";
    files.allToFolder = opts.attachmentMode == kAttachToFolder || opts.format == kFormatHtml;
    files.folder.outputPath = output;
    files.dropStagedNumber = DropStagedFromEnv();
    staging.files = &files;
    staging.rawText = &raw;
    pageOptions.attachmentMode = opts.attachmentMode;
    pageOptions.attachmentContext = &links;
    pageOptions.onAttachment = &StageAttachmentCallback;
    pageOptions.onAttachmentData = &staging;
    pageOptions.linkToFiles = opts.format == kFormatHtml;
    CleanStaleWorkDirsOnce();
  }
  const bool sanitizeTolerant = opts.format == kFormatHtml;
  std::string error;
  if (!RenderPage(loaded, message, eml, jobFolder, pageOptions, sanitizeTolerant, page, error)) {
    SetLastErrorText(error);
    return false;
  }
  if (handleAttachments && files.Revalidate() > 0) {
    links.staged.clear();
    if (!RenderPage(loaded, message, eml, jobFolder, pageOptions, sanitizeTolerant, page, error)) {
      SetLastErrorText(error);
      return false;
    }
  }
  const fs::path renderer = ResolveRenderer(wkhtmltopdfPath);
  if (opts.format != kFormatPdf || !HasKeptAttachment(links)) {
    if (!WriteOutputDocument(page.indexFile, output, opts, renderer, error)) {
      SetLastErrorText(error);
      return false;
    }
    if (opts.format == kFormatHtml && handleAttachments) files.PublishToFolder();
    return true;
  }
  if (renderer.empty()) {
    SetLastErrorText("wkhtmltopdf path not configured.");
    return false;
  }
  const fs::path rawPdf = jobFolder / "raw.pdf";
  if (!RenderHtmlFileToPdf(renderer, page.indexFile, rawPdf, kPageTimeoutSeconds, nullptr, &error)) {
    SetLastErrorText(error);
    return false;
  }
  AttachPassStats stats;
  const auto start = std::chrono::steady_clock::now();
  std::string passError;
  bool passed = PostProcessPdfAttachments(rawPdf, output, links, opts.attachmentMode, stats, passError);
  if (FailAttachPassFromEnv()) passed = false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  LogPrintf("morrick: attachments pass: mode=%d attachments=%u own=%d unmatched=%d removed=%d foreign=%d folder=%d "
            "embedded=%d embedded_files=%d unlinked=%d downgraded=%d %s in %lu ms",
            static_cast<int>(opts.attachmentMode), static_cast<unsigned>(links.staged.size()),
            static_cast<int>(stats.own), static_cast<int>(stats.unmatched), static_cast<int>(stats.removed),
            static_cast<int>(stats.foreign), static_cast<int>(stats.folder), static_cast<int>(stats.embedded),
            static_cast<int>(stats.embedded_files), static_cast<int>(stats.unlinked),
            static_cast<int>(stats.downgraded), passed ? "ok" : "FAILED", static_cast<unsigned long>(ms.count()));
  if (passed) {
    files.PublishToFolder();
    return true;
  }
  // The document is never lost: written again without its attachments.
  pageOptions.attachmentMode = kAttachListOnly;
  pageOptions.attachmentContext = nullptr;
  pageOptions.onAttachment = nullptr;
  pageOptions.onAttachmentData = nullptr;
  if (!RenderPage(loaded, message, eml, jobFolder, pageOptions, sanitizeTolerant, page, error) ||
      !WriteOutputDocument(page.indexFile, output, opts, renderer, error)) {
    SetLastErrorText(error);
    return false;
  }
  return true;
}

bool ConvertEmlToPdfSimple(const char* emlPath, const char* outputPath, int format, const char* wkhtmltopdfPath) {
  ApiOptions options;
  options.format = format;
  options.attachmentMode = kAttachEmbed;
  options.merged = 0;
  options.inlineAssets = true;
  return ConvertOneEml(emlPath, outputPath, &options, wkhtmltopdfPath);
}

}  // namespace morrick
