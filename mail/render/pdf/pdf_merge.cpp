// Joining PDF parts.
#include "mail/render/pdf/pdf_merge.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <chrono>
#include <exception>
#include <memory>

#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/pdf/pdf_attachment_pass.h"
#include "mail/render/pdf/pdf_attachment_pass_steps.h"
#include "mail/render/pdf/pdf_file.h"

namespace morrick {

namespace fs = std::filesystem;

bool MergePdfParts(const std::vector<fs::path>& parts, const fs::path& output, std::uint32_t& elapsedMs,
                   std::string& error, const AttachmentLinkTable* links, std::int32_t mode, AttachPassStats* stats,
                   const std::vector<bool>* lost) {
  elapsedMs = 0;
  AttachPassStats own;
  AttachPassStats& counters = stats ? *stats : own;
  counters.Reset();
  if (parts.empty()) {
    error = "No PDF parts to merge.";
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&start] {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  };
  const std::string failed = "Joining the rendered blocks into one PDF failed: ";
  try {
    QPDF result;
    result.emptyPDF();
    QPDFPageDocumentHelper pages(result);
    std::unique_ptr<PdfAttachmentPass> pass;
    if (links && !links->staged.empty()) {
      pass = std::make_unique<PdfAttachmentPass>(result, *links, mode, counters, lost);
    }
    std::vector<std::shared_ptr<QPDF>> documents;
    documents.reserve(parts.size());
    for (const fs::path& part : parts) {
      std::FILE* file = OpenPdfFile(part, "rb");
      if (!file) {
        error = "Cannot open a rendered PDF part.";
        return false;
      }
      auto document = std::make_shared<QPDF>();
      const std::string description = part.string();
      document->processFile(description.c_str(), file, true);
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*document).getAllPages()) {
        pages.addPage(page, false);
        if (pass) pass->ProcessPage(result.getAllPages().back());
      }
      documents.push_back(std::move(document));
    }
    if (pass) pass->EmbedRemaining();
    const bool written = WritePdfToOutput(
        result, output, counters.embedded_files > 0, [&pass] { return !pass || !pass->ProviderFailed(); },
        "Cannot create the combined PDF.", failed + kStagedFileChanged + ".", error);
    if (!written && error == "Cannot create the combined PDF.") return false;
    elapsedMs = elapsed();
    return written;
  } catch (const std::exception& e) {
    elapsedMs = elapsed();
    error = failed + e.what();
    return false;
  }
}

}  // namespace morrick
