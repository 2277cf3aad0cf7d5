// Merged document rendering.
#include "mail/render/merged_rendering.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/render/attachment_staging.h"
#include "mail/render/attachments/attachment_files.h"
#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/attachments/attachment_list_html.h"
#include "mail/render/file_utils.h"
#include "mail/render/html/message_page.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/output_commit.h"
#include "mail/render/pdf/pdf_attachment_pass.h"
#include "mail/render/pdf/pdf_merge.h"
#include "mail/render/render_log.h"
#include "mail/render/single_conversion.h"
#include "mail/render/wkhtmltopdf_runner.h"
#include "mail/render/work_folder.h"
#include "platform/file_read.h"
#include "platform/html_escape.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSectionStart = "<section class=\"eml-letter\">";
constexpr std::string_view kPageEnd = "</body></html>";
constexpr unsigned kMinRetrySeconds = 30;
constexpr int kMaxSplitDepth = 3;

unsigned long MsSince(Clock::time_point start) {
  return static_cast<unsigned long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A decimal value of at most 15 characters; `fallback` otherwise.
long long EnvNumber(const char* name, long long fallback) {
  const char* env = std::getenv(name);
  if (!env || !*env || std::strlen(env) > 15) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(env, &end, 10);
  if (!end || *end != '\0') return fallback;
  return value;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

void LogMergedAttachPass(std::int32_t mode, int count, const AttachmentLinkTable& links, const AttachPassStats& s,
                         std::uint32_t lostMessages, bool ok, unsigned long ms) {
  LogPrintf("morrick: merged attachments: mode=%d messages=%d attachments=%u own=%d unmatched=%d removed=%d "
            "foreign=%d folder=%d embedded=%d embedded_files=%d unlinked=%d downgraded=%d lost_messages=%d "
            "lost_skipped=%d %s in %lu ms",
            static_cast<int>(mode), count, static_cast<unsigned>(links.staged.size()), static_cast<int>(s.own),
            static_cast<int>(s.unmatched), static_cast<int>(s.removed), static_cast<int>(s.foreign),
            static_cast<int>(s.folder), static_cast<int>(s.embedded), static_cast<int>(s.embedded_files),
            static_cast<int>(s.unlinked), static_cast<int>(s.downgraded), static_cast<int>(lostMessages),
            static_cast<int>(s.lost_skipped), ok ? "ok" : "FAILED", ms);
}

struct MergedCleanup {
  fs::path jobFolder;
  const AttachmentFiles* files = nullptr;
  std::int32_t mode = 0;
  std::int32_t format = 0;
  ~MergedCleanup() {
    if (files) LogAttachmentFilesSummary(*files, mode, format, "morrick");
    if (!jobFolder.empty()) DeleteTree(jobFolder);
  }
};

fs::path JobFile(const fs::path& jobFolder, const char* format, unsigned number) {
  char name[64];
  std::snprintf(name, sizeof name, format, number);
  return jobFolder / name;
}

}  // namespace

std::uint32_t ChunkTimeBudget(std::uint64_t bytes) {
  const std::uint64_t minutes = bytes / 1048576 + 2;
  if (minutes > 30) return 1800;
  return static_cast<std::uint32_t>(minutes * 60);
}

void StartHtmlChunk(HtmlChunkSet& chunks, const fs::path& jobFolder, bool pageBreakPerMessage) {
  const fs::path path = JobFile(jobFolder, "part_%04u.html", static_cast<unsigned>(chunks.paths.size()));
  RemoveFile(path);
  chunks.paths.push_back(path);
  chunks.bytes.push_back(0);
  chunks.messageCounts.push_back(0);
  chunks.indices.emplace_back();
  chunks.current = path;
  chunks.currentMessages = 0;
  chunks.pending =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Combined emails</title>"
      "<style>body{font-family:\"Segoe UI\",\"Segoe UI Emoji\",Arial,sans-serif;margin:16px;color:#222;}"
      ".hdr{border-collapse:collapse;margin-bottom:16px;width:100%;}"
      ".hdr td{padding:4px 8px;vertical-align:top;}"
      ".hdr .lbl{font-weight:600;width:72px;color:#555;}"
      ".att{margin-top:24px;font-size:90%;color:#555;}";
  chunks.pending += pageBreakPerMessage
                        ? ".eml-letter{page-break-before:always;border-top:1px solid #ccc;padding-top:16px;"
                          "margin-top:16px;}"
                        : ".eml-letter{border-top:1px solid #ccc;padding-top:16px;margin-top:16px;}";
  chunks.pending +=
      ".eml-letter:first-of-type{page-break-before:auto;border-top:none;padding-top:0;margin-top:0;}"
      ".eml-error{color:#a00;font-style:italic;}</style></head><body>";
}

bool FlushHtmlChunk(HtmlChunkSet& chunks) {
  if (chunks.pending.empty() || chunks.paths.empty()) return true;
  chunks.totalBytes += chunks.pending.size();
  chunks.bytes.back() += chunks.pending.size();
  std::FILE* file = std::fopen(chunks.current.c_str(), "abe");
  bool ok = file != nullptr;
  if (file) {
    ok = std::fwrite(chunks.pending.data(), 1, chunks.pending.size(), file) == chunks.pending.size();
    ok = std::fclose(file) == 0 && ok;
  }
  chunks.pending.clear();
  return ok;
}

bool SplitChunk(const fs::path& chunkHtmlPath, const fs::path& jobFolder, unsigned* partCounter, fs::path* pathA,
                fs::path* pathB, std::uint64_t* bytesA, std::uint64_t* bytesB, int* countA, int* countB) {
  std::string text;
  if (platform::ReadWholeFile(chunkHtmlPath, kMaxPageFileBytes, text) != platform::FileReadStatus::kOk) {
    return false;
  }
  std::vector<std::size_t> starts;
  for (std::size_t at = text.find(kSectionStart); at != std::string::npos; at = text.find(kSectionStart, at + 1)) {
    starts.push_back(at);
  }
  if (starts.size() < 2) return false;
  std::size_t end = text.size();
  const std::size_t last = text.rfind(kPageEnd);
  if (last != std::string::npos && last > starts.back()) end = last;
  const std::string head = text.substr(0, starts.front());
  const std::size_t n = starts.size();
  const std::size_t m = n / 2;
  const std::string a = head + text.substr(starts.front(), starts[m] - starts.front()) + std::string(kPageEnd);
  const std::string b = head + text.substr(starts[m], end - starts[m]) + std::string(kPageEnd);
  const unsigned number = (*partCounter)++;
  *pathA = JobFile(jobFolder, "part_%05u_a.html", number);
  *pathB = JobFile(jobFolder, "part_%05u_b.html", number);
  if (!WriteFileBytes(*pathA, a) || !WriteFileBytes(*pathB, b)) return false;
  *bytesA = a.size();
  *bytesB = b.size();
  *countA = static_cast<int>(m);
  *countB = static_cast<int>(n - m);
  return true;
}

void RenderChunk(const fs::path& wkhtmltopdfPath, const fs::path& jobFolder, const fs::path& chunkHtmlPath,
                 std::uint64_t bytes, int messageCount, const std::vector<int>& messageIndices, int depth,
                 bool failAlways, bool failOnce, unsigned chunkNumber, unsigned chunkCount, unsigned* partCounter,
                 unsigned* retryBudgetSeconds, std::vector<fs::path>* parts, ChunkLossStats* losses,
                 bool indicesExact) {
  const fs::path partPath = JobFile(jobFolder, "part_%05u.pdf", (*partCounter)++);
  RemoveFile(partPath);
  unsigned budget = ChunkTimeBudget(bytes);
  if (depth >= 1) budget = std::min(budget, *retryBudgetSeconds);
  const bool forced = failAlways || (failOnce && depth == 0);
  ProcessResult result;
  std::string error;
  const auto start = Clock::now();
  const bool rendered = RenderHtmlFileToPdf(wkhtmltopdfPath, chunkHtmlPath, partPath, static_cast<int>(budget),
                                            &result, &error);
  const unsigned long ms = MsSince(start);
  if (rendered && !forced) {
    parts->push_back(partPath);
    if (depth == 0) {
      LogPrintf("morrick: chunk %u/%u ok in %lu ms (%llu bytes, budget %u s)", chunkNumber, chunkCount, ms,
                static_cast<unsigned long long>(bytes), budget);
    } else {
      LogPrintf("morrick: chunk %u/%u half ok in %lu ms (depth %d, %d message(s), %llu bytes, budget %u s)",
                chunkNumber, chunkCount, ms, depth, messageCount, static_cast<unsigned long long>(bytes), budget);
    }
    return;
  }
  if (forced) error = "chunk failed on purpose (MORRICK_FAIL_CHUNK)";
  LogPrintf("morrick: chunk %u/%u%s FAILED in %lu ms (exit %lu, timeout %s, %d message(s), %llu bytes, budget %u s): %s",
            chunkNumber, chunkCount, depth >= 1 ? " half" : "", ms, static_cast<unsigned long>(result.exitCode),
            result.timedOut ? "yes" : "no", messageCount, static_cast<unsigned long long>(bytes), budget,
            error.c_str());
  if (depth >= 1) {
    const unsigned spent = static_cast<unsigned>(ms / 1000);
    *retryBudgetSeconds = spent >= *retryBudgetSeconds ? 0 : *retryBudgetSeconds - spent;
  }
  if (*retryBudgetSeconds < kMinRetrySeconds && depth < kMaxSplitDepth && messageCount > 1) {
    LogPrintf("morrick: chunk %u/%u retry budget spent, %d message(s) given up", chunkNumber, chunkCount,
              messageCount);
  }
  if (*retryBudgetSeconds >= kMinRetrySeconds && depth < kMaxSplitDepth && messageCount >= 2) {
    fs::path pathA, pathB;
    std::uint64_t bytesA = 0, bytesB = 0;
    int countA = 0, countB = 0;
    if (SplitChunk(chunkHtmlPath, jobFolder, partCounter, &pathA, &pathB, &bytesA, &bytesB, &countA, &countB)) {
      LogPrintf("morrick: chunk %u/%u retry: split into %d + %d message(s) (depth %d)", chunkNumber, chunkCount,
                countA, countB, depth + 1);
      std::vector<int> indicesA = messageIndices, indicesB = messageIndices;
      bool exact = indicesExact && static_cast<std::size_t>(countA + countB) == messageIndices.size();
      if (exact) {
        indicesA.assign(messageIndices.begin(), messageIndices.begin() + countA);
        indicesB.assign(messageIndices.begin() + countA, messageIndices.end());
      }
      RenderChunk(wkhtmltopdfPath, jobFolder, pathA, bytesA, countA, indicesA, depth + 1, failAlways, false,
                  chunkNumber, chunkCount, partCounter, retryBudgetSeconds, parts, losses, exact);
      RenderChunk(wkhtmltopdfPath, jobFolder, pathB, bytesB, countB, indicesB, depth + 1, failAlways, false,
                  chunkNumber, chunkCount, partCounter, retryBudgetSeconds, parts, losses, exact);
      return;
    }
  }
  ++losses->blocksLost;
  losses->messagesLost += static_cast<std::uint32_t>(messageCount);
  if (losses->firstError.empty()) losses->firstError = error;
  for (int index : messageIndices) {
    if (index >= 0 && static_cast<std::size_t>(index) < losses->lost.size()) {
      losses->lost[static_cast<std::size_t>(index)] = true;
    }
  }
}

bool AttachPassOverParts(const std::vector<fs::path>& parts, const fs::path& outputPath,
                         const AttachmentLinkTable& links, std::int32_t attachmentMode, const std::vector<bool>& lost,
                         AttachPassStats* stats, std::uint32_t* elapsedMs, std::string* error) {
  if (parts.size() != 1) {
    return MergePdfParts(parts, outputPath, *elapsedMs, *error, &links, attachmentMode, stats, &lost);
  }
  const auto start = Clock::now();
  const bool anyLost = std::find(lost.begin(), lost.end(), true) != lost.end();
  AttachmentLinkTable kept;
  std::uint32_t skipped = 0;
  if (anyLost) {
    kept.jobToken = links.jobToken;
    kept.messageIndex = links.messageIndex;
    for (const StagedAttachment& record : links.staged) {
      const auto m = static_cast<std::size_t>(record.messageNumber < 0 ? 0 : record.messageNumber);
      if (m < lost.size() && lost[m]) {
        ++skipped;
      } else {
        kept.staged.push_back(record);
      }
    }
  }
  const bool ok = PostProcessPdfAttachments(parts.front(), outputPath, anyLost ? kept : links, attachmentMode,
                                            *stats, *error);
  stats->lost_skipped = skipped;
  *elapsedMs = static_cast<std::uint32_t>(MsSince(start));
  return ok;
}

bool RenderMergedDocument(const char* const* emlPaths, int count, const fs::path& outputPath,
                          const ApiOptions* options, const char* wkhtmltopdfPath) {
  // A true result with a last error means messages are missing: an earlier call's error must
  // not read as that.
  SetLastErrorText({});
  if (!emlPaths || count < 1 || !options) {
    SetLastErrorText("Invalid batch arguments.");
    return false;
  }
  const ApiOptions& opts = *options;
  const fs::path jobFolder = MakeJobDir();
  if (jobFolder.empty()) {
    SetLastErrorText("Cannot create temp directory.");
    return false;
  }
  AttachmentFiles files;
  MergedCleanup cleanup{jobFolder, &files, opts.attachmentMode, opts.format};
  (void)EnsureDirectory(jobFolder / "assets");
  const bool pdf = opts.format == kFormatPdf;
  const int limit = pdf ? kMessagesPerPdfChunk : count + 1;
  const bool handleAttachments =
      opts.attachmentMode != kAttachListOnly && (opts.format == kFormatPdf || opts.format == kFormatHtml);
  AttachmentLinkTable links;
  if (handleAttachments) {
    if (pdf) links.jobToken = RandomHexToken();
    files.stagingRoot = jobFolder / "att";
    files.allToFolder = opts.attachmentMode == kAttachToFolder || opts.format == kFormatHtml;
    files.perMessageFolders = true;
    files.folder.outputPath = outputPath;
    files.dropStagedNumber = DropStagedFromEnv();
    CleanStaleWorkDirsOnce();
  }
  HtmlChunkSet chunks;
  StartHtmlChunk(chunks, jobFolder, opts.pageBreakPerMessage);
  const auto cannotWriteChunk = [] {
    SetLastErrorText("Cannot write combined HTML chunk.");
    return false;
  };
  for (int i = 0; i < count; ++i) {
    if (!emlPaths[i]) continue;
    if (pdf && (chunks.currentMessages >= limit ||
                chunks.bytes.back() + chunks.pending.size() > kChunkByteLimit)) {
      chunks.pending += kPageEnd;
      if (!FlushHtmlChunk(chunks)) return cannotWriteChunk();
      StartHtmlChunk(chunks, jobFolder, opts.pageBreakPerMessage);
    }
    chunks.pending += kSectionStart;
    chunks.indices.back().push_back(i);
    const fs::path eml(emlPaths[i]);
    EmlMessage message;
    std::string loadError, raw;
    if (LoadEml(eml, message, loadError, &raw)) {
      StagingContext staging;
      HtmlRenderOptions page = MakeHtmlPageOptions(opts, "m" + std::to_string(i) + "_");
      page.rawText = &raw;
      if (handleAttachments) {
        links.messageIndex = i;
        staging.files = &files;
        staging.rawText = &raw;
        page.attachmentMode = opts.attachmentMode;
        page.attachmentContext = &links;
        page.onAttachment = &StageAttachmentCallback;
        page.onAttachmentData = &staging;
        page.linkToFiles = opts.format == kFormatHtml;
      }
      std::string section, error;
      std::uint64_t assetBytes = 0;
      if (RenderMessageSection(message, jobFolder, section, error, page, &assetBytes)) {
        chunks.pending += section;
        chunks.pending += "</section>";
      } else {
        if (handleAttachments) {
          while (!links.staged.empty() && links.staged.back().messageNumber == i) links.staged.pop_back();
          if (static_cast<std::size_t>(i) < files.rows.size()) {
            for (AttachmentFileRow& row : files.rows[static_cast<std::size_t>(i)]) {
              if (row.used && row.state == AttachmentFileState::Kept) DropAttachmentRow(row.stagedPath, row);
            }
          }
        }
        chunks.pending += "<p class=\"eml-error\">Could not render: ";
        platform::AppendHtmlEscaped(chunks.pending, eml.string(), platform::HtmlQuoteRule::Double);
        chunks.pending += " - ";
        platform::AppendHtmlEscaped(chunks.pending, error, platform::HtmlQuoteRule::Double);
        chunks.pending += "</p></section>";
      }
      chunks.bytes.back() += assetBytes;
      chunks.totalBytes += assetBytes;
    } else {
      std::string section;
      if (RenderTolerantFileSection(eml, section, opts.format == kFormatHtml)) {
        chunks.pending += section;
        chunks.pending += "</section>";
      } else {
        chunks.pending += "<p class=\"eml-error\">Could not parse: ";
        platform::AppendHtmlEscaped(chunks.pending, eml.string(), platform::HtmlQuoteRule::Double);
        chunks.pending += " - ";
        platform::AppendHtmlEscaped(chunks.pending, loadError, platform::HtmlQuoteRule::Double);
        chunks.pending += "</p></section>";
      }
    }
    ++chunks.currentMessages;
    ++chunks.messageCounts.back();
    if (chunks.pending.size() > kPendingFlushBytes && !FlushHtmlChunk(chunks)) return cannotWriteChunk();
    if (opts.progress) opts.progress(opts.progressUser, i, count);
  }
  chunks.pending += kPageEnd;
  if (!FlushHtmlChunk(chunks)) return cannotWriteChunk();
  const unsigned chunkCount = static_cast<unsigned>(chunks.paths.size());
  LogPrintf("morrick: merged %d message(s) -> %u html chunk(s), %llu bytes", count, chunkCount,
            static_cast<unsigned long long>(chunks.totalBytes));

  fs::path renderer = wkhtmltopdfPath && *wkhtmltopdfPath ? fs::path(wkhtmltopdfPath) : FindWkhtmltopdf();
  std::string error;
  if (!pdf) {
    if (!WriteOutputDocument(chunks.paths.front(), outputPath, opts, renderer, error)) {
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
  const long long failChunk = EnvNumber("MORRICK_FAIL_CHUNK", 0);
  const long long failChunkOnce = EnvNumber("MORRICK_FAIL_CHUNK_ONCE", 0);
  const auto start = Clock::now();
  std::vector<fs::path> parts;
  ChunkLossStats losses;
  losses.lost.assign(static_cast<std::size_t>(count), false);
  unsigned partCounter = 0;
  for (unsigned j = 1; j <= chunkCount; ++j) {
    unsigned retryBudget = 2 * ChunkTimeBudget(chunks.bytes[j - 1]);
    if (std::getenv("MORRICK_RETRY_BUDGET")) {
      const long long seconds = EnvNumber("MORRICK_RETRY_BUDGET", 0);
      retryBudget = seconds > 0 ? static_cast<unsigned>(std::min<long long>(seconds, UINT32_MAX)) : 0;
    }
    RenderChunk(renderer, jobFolder, chunks.paths[j - 1], chunks.bytes[j - 1], chunks.messageCounts[j - 1],
                chunks.indices[j - 1], 0, failChunk >= 1 && j == failChunk, failChunkOnce >= 1 && j == failChunkOnce,
                j, chunkCount, &partCounter, &retryBudget, &parts, &losses, true);
    if (opts.progress) opts.progress(opts.progressUser, count + static_cast<int>(j), count + static_cast<int>(chunkCount));
  }
  if (parts.empty()) {
    LogPrintf("morrick: merged render FAILED, all %u chunk(s) lost", chunkCount);
    SetLastErrorText(losses.firstError.empty() ? "Merged PDF render produced nothing." : losses.firstError);
    return false;
  }
  if (HasKeptAttachment(links)) {
    const auto lostMessages =
        static_cast<std::uint32_t>(std::count(losses.lost.begin(), losses.lost.end(), true));
    if (files.Revalidate() > 0) {
      for (StagedAttachment& record : links.staged) {
        const AttachmentFileRow& row = files.Row(record.messageNumber, record.attachmentIndex);
        if (row.state == AttachmentFileState::Dropped) {
          record.status = AttachmentFileState::Dropped;
          record.linked = false;
          record.link.clear();
        }
      }
    }
    if (parts.size() == 1) {
      LogPrintf("morrick: single part, attachments pass");
    } else {
      LogPrintf("morrick: merge start: %u part(s)", static_cast<unsigned>(parts.size()));
    }
    AttachPassStats stats;
    std::uint32_t ms = 0;
    std::string passError;
    bool ok = AttachPassOverParts(parts, outputPath, links, opts.attachmentMode, losses.lost, &stats, &ms, &passError);
    if (std::getenv("MORRICK_FAIL_ATTACH_PASS")) ok = false;
    LogMergedAttachPass(opts.attachmentMode, count, links, stats, lostMessages, ok, ms);
    if (ok) {
      files.PublishToFolder(&losses.lost);
    } else {
      AttachPassStats retryStats;
      std::string retryError;
      const bool retried = AttachPassOverParts(parts, outputPath, links, kAttachListOnly, losses.lost, &retryStats,
                                               &ms, &retryError);
      LogMergedAttachPass(kAttachListOnly, count, links, retryStats, lostMessages, retried, ms);
      if (!retried) {
        LogPrintf("morrick: merge FAILED in %lu ms (attachments pass and names retry)", static_cast<unsigned long>(ms));
        SetLastErrorText(retryError.empty() ? passError : retryError);
        return false;
      }
    }
  } else if (parts.size() == 1) {
    LogPrintf("morrick: single part, no merge needed");
    if (!CopyFileToOutput(parts.front(), outputPath)) {
      LogPrintf("morrick: single part copy FAILED");
      SetLastErrorText("Cannot write the combined PDF.");
      return false;
    }
  } else {
    LogPrintf("morrick: merge start: %u part(s)", static_cast<unsigned>(parts.size()));
    std::uint32_t ms = 0;
    if (!MergePdfParts(parts, outputPath, ms, error)) {
      LogPrintf("morrick: merge FAILED in %lu ms: %s", static_cast<unsigned long>(ms), error.c_str());
      SetLastErrorText(error);
      return false;
    }
  }
  if (losses.blocksLost > 0) {
    LogPrintf("morrick: merged render PARTIAL: %u part(s) of %u chunk(s) joined, %u block(s) / %d message(s) lost, "
              "first error: %s",
              static_cast<unsigned>(parts.size()), chunkCount, losses.blocksLost,
              static_cast<int>(losses.messagesLost), losses.firstError.c_str());
    SetLastErrorText(Format("%d message(s) could not be rendered and are missing from the combined PDF: %s",
                            static_cast<int>(losses.messagesLost), losses.firstError.c_str()));
  } else {
    LogPrintf("morrick: merged render ok: %u part(s) of %u chunk(s) joined in %lu ms",
              static_cast<unsigned>(parts.size()), chunkCount, MsSince(start));
  }
  return true;
}

}  // namespace morrick
