// Several .eml files as one combined document: one HTML page with a section per message, and
// for PDF output rendered in chunks under time budgets, failed chunks split in halves and
// retried within a retry budget, the parts joined with the attachments embedded or saved
// beside the output. Messages of blocks that still fail are left out and reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/render/document_options.h"
#include "mail/render/pdf/attach_pass_stats.h"

namespace morrick {

struct AttachmentLinkTable;

inline constexpr int kMessagesPerPdfChunk = 200;
inline constexpr std::uint64_t kChunkByteLimit = 8388607;
inline constexpr std::uint64_t kPendingFlushBytes = 2097151;

// True when the combined document was written, also when some messages are missing from it
// (the last error then says how many). `wkhtmltopdfPath` null or empty: FindWkhtmltopdf.
[[nodiscard]] bool RenderMergedDocument(const char* const* emlPaths, int count, const std::filesystem::path& outputPath,
                                        const ApiOptions* options, const char* wkhtmltopdfPath);

// ((bytes / MiB) + 2) * 60 seconds, at most 1,800.
std::uint32_t ChunkTimeBudget(std::uint64_t bytes);

struct HtmlChunkSet {
  std::vector<std::filesystem::path> paths;
  std::vector<std::uint64_t> bytes;
  std::vector<int> messageCounts;
  std::vector<std::vector<int>> indices;
  std::filesystem::path current;
  std::string pending;
  std::uint64_t totalBytes = 0;
  int currentMessages = 0;
};

struct ChunkLossStats {
  std::uint32_t blocksLost = 0;
  std::uint32_t messagesLost = 0;
  std::string firstError;
  std::vector<bool> lost;  // one bit per input entry
};

void StartHtmlChunk(HtmlChunkSet& chunks, const std::filesystem::path& jobFolder, bool pageBreakPerMessage);
[[nodiscard]] bool FlushHtmlChunk(HtmlChunkSet& chunks);

// Renders one chunk, or on failure its halves (down to depth 3 while the retry budget holds
// 30 s), appending part paths or recording losses.
void RenderChunk(const std::filesystem::path& wkhtmltopdfPath, const std::filesystem::path& jobFolder,
                 const std::filesystem::path& chunkHtmlPath, std::uint64_t bytes, int messageCount,
                 const std::vector<int>& messageIndices, int depth, bool failAlways, bool failOnce,
                 unsigned chunkNumber, unsigned chunkCount, unsigned* partCounter, unsigned* retryBudgetSeconds,
                 std::vector<std::filesystem::path>* parts, ChunkLossStats* losses, bool indicesExact);

[[nodiscard]] bool SplitChunk(const std::filesystem::path& chunkHtmlPath, const std::filesystem::path& jobFolder,
                              unsigned* partCounter, std::filesystem::path* pathA, std::filesystem::path* pathB,
                              std::uint64_t* bytesA, std::uint64_t* bytesB, int* countA, int* countB);

[[nodiscard]] bool AttachPassOverParts(const std::vector<std::filesystem::path>& parts,
                                       const std::filesystem::path& outputPath, const AttachmentLinkTable& links,
                                       std::int32_t attachmentMode, const std::vector<bool>& lost,
                                       AttachPassStats* stats, std::uint32_t* elapsedMs, std::string* error);

}  // namespace morrick
