// PDF file opening and writing.
#include "mail/render/pdf/pdf_file.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "mail/render/output_commit.h"

namespace morrick {

std::FILE* OpenPdfFile(const std::filesystem::path& path, const char* mode) {
  const std::string withCloexec = std::string(mode) + "e";
  return std::fopen(path.c_str(), withCloexec.c_str());
}

bool WritePdfToOutput(QPDF& pdf, const std::filesystem::path& output, bool objectStreams,
                      const std::function<bool()>& good, const std::string& cannotCreate,
                      const std::string& notGood, std::string& error) {
  PendingOutput pending(output, ".pdf");
  std::FILE* file = OpenPdfFile(pending.path(), "wb");
  if (!file) {
    error = cannotCreate;
    return false;
  }
  {
    const std::string description = output.string();
    QPDFWriter writer(pdf, description.c_str(), file, true);
    if (objectStreams) writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
  }
  if ((good && !good()) || !pending.Commit()) {
    error = notGood;
    return false;
  }
  return true;
}

}  // namespace morrick
