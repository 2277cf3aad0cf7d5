// The working parts of the attachment pass, for the join and for tests that drive the pass
// step by step. qpdf types appear here only.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/render/pdf/attach_pass_stats.h"

namespace morrick {

struct AttachmentLinkTable;
struct StagedAttachment;

// Feeds an embedded file stream from its staged file in 64 KiB blocks at write time; any
// failure (missing file, read error, other size, pipeline error) answers false and is also
// recorded in the shared flag, since qpdf writes what it got and goes on.
class StagedFileProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  StagedFileProvider(std::filesystem::path path, std::uint64_t expectedSize, std::shared_ptr<bool> failed);
  ~StagedFileProvider() override;
  bool provideStreamData(QPDFObjGen const& og, Pipeline* pipeline, bool suppressWarnings,
                         bool willRetry) override;
  using QPDFObjectHandle::StreamDataProvider::provideStreamData;

 private:
  std::filesystem::path path_;
  std::uint64_t expected_;
  std::shared_ptr<bool> failed_;
};

class PdfAttachmentPass {
 public:
  PdfAttachmentPass(QPDF& pdf, const AttachmentLinkTable& links, std::int32_t mode, AttachPassStats& stats,
                    const std::vector<bool>* lost = nullptr);
  PdfAttachmentPass(const PdfAttachmentPass&) = delete;
  PdfAttachmentPass& operator=(const PdfAttachmentPass&) = delete;

  void ProcessPage(QPDFObjectHandle page);
  void EmbedRemaining();
  // True when a staged file did not read back whole while the document was written.
  bool ProviderFailed() const { return *providerFailed_; }

 private:
  struct Slot {
    int state = 0;  // 0 not tried, 1 embedded, 2 failed
    QPDFObjectHandle fileSpec;
    std::uint32_t annotations = 0;
  };
  bool IsLost(std::int32_t message) const;
  bool EnsureEmbedded(std::size_t row);

  QPDF& pdf_;
  const AttachmentLinkTable& links_;
  std::int32_t mode_;
  AttachPassStats& stats_;
  const std::vector<bool>* lost_;
  std::vector<Slot> slots_;
  std::unordered_map<std::uint64_t, std::size_t> rowOf_;
  std::shared_ptr<bool> providerFailed_;
};

// The URI of a /Link annotation's /URI action, else empty.
std::string GetLinkUri(QPDFObjectHandle annotation);
QPDFObjectHandle EmbedAttachmentFile(QPDF& pdf, const StagedAttachment& row, std::shared_ptr<bool> failed);
bool ConvertLinkToFileAttachment(QPDF& pdf, QPDFObjectHandle annotation, QPDFObjectHandle fileSpec,
                                 const std::string& displayName);
bool IsPrecompressedType(std::string_view mimeType, std::string_view fileName);
std::string AttachmentDisplayName(const StagedAttachment& row);
std::string AsciiFileName(std::string_view name);

// PostProcessPdfAttachments with a call between the last step and the write.
[[nodiscard]] bool RunPdfAttachmentPass(const std::filesystem::path& input, const std::filesystem::path& output,
                                        const AttachmentLinkTable& links, std::int32_t mode, AttachPassStats& stats,
                                        std::string& error, const std::function<void()>& beforeWrite);

}  // namespace morrick
