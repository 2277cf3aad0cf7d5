// The component's further entry points.
#include "mail/render/render_api.h"

#include <algorithm>
#include <cstring>

#include "mail/render/mime/eml_loading.h"
#include "mail/render/wkhtmltopdf_runner.h"
#include "mail/render/work_folder.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

bool ReadField(const char* emlPath, char* buffer, std::size_t size, bool sender) {
  if (!emlPath || !buffer || size < 1) return false;
  EmlMessage message;
  std::string error;
  if (!LoadEml(emlPath, message, error)) return false;
  std::string text;
  if (!(sender ? GetEmlSenderText(message, text) : GetEmlSubjectText(message, text))) return false;
  CopyUtf8ToBuffer(text, buffer, size);
  return true;
}

}  // namespace

void CopyUtf8ToBuffer(std::string_view text, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  std::size_t n = std::min(text.size(), size - 1);
  // Back off continuation bytes so that no code point is cut in two.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool ConvertEmlBatch(const char* const* emlPaths, int count, const char* output, const ApiOptions* options,
                     const char* wkhtmltopdfPath) {
  SetLastErrorText({});
  if (!emlPaths || count < 1 || !output || !options) {
    SetLastErrorText("Invalid batch arguments.");
    return false;
  }
  if (options->merged == 1) return RenderMergedDocument(emlPaths, count, output, options, wkhtmltopdfPath);
  for (int i = 0; i < count; ++i) {
    if (!emlPaths[i]) {
      SetLastErrorText("Null path in batch.");
      return false;
    }
    const fs::path out = MakeOutputPath(output, emlPaths[i], options->format);
    if (!ConvertOneEml(emlPaths[i], out.c_str(), options, wkhtmltopdfPath)) return false;
  }
  return true;
}

bool ConvertHtmlToPdf(const char* htmlPath, const char* outputPath, const ApiOptions* options,
                      const char* wkhtmltopdfPath) {
  SetLastErrorText({});
  if (!htmlPath || !outputPath || !options) {
    SetLastErrorText("Invalid arguments.");
    return false;
  }
  const fs::path renderer = wkhtmltopdfPath && *wkhtmltopdfPath ? fs::path(wkhtmltopdfPath) : FindWkhtmltopdf();
  std::string error;
  if (!WriteOutputDocument(htmlPath, outputPath, *options, renderer, error)) {
    SetLastErrorText(error);
    return false;
  }
  return true;
}

bool GetEmlSender(const char* emlPath, char* buffer, std::size_t size) {
  return ReadField(emlPath, buffer, size, true);
}

bool GetEmlSubject(const char* emlPath, char* buffer, std::size_t size) {
  return ReadField(emlPath, buffer, size, false);
}

bool ConvertEmlToHtmlFolder(const char* emlPath, char* pageBuffer, std::size_t pageSize, char* folderBuffer,
                            std::size_t folderSize) {
  if (!emlPath || !pageBuffer || pageSize == 0 || !folderBuffer || folderSize == 0) return false;
  EmlMessage message;
  std::string error, raw;
  const bool loaded = LoadEml(emlPath, message, error, &raw);
  const fs::path jobFolder = MakeJobDir();
  if (jobFolder.empty()) return false;
  HtmlRenderOptions options;
  options.inlineAssets = true;
  options.rawText = &raw;
  options.walkRawForAttachments = true;
  options.sanitize = true;
  HtmlPageFiles page;
  const bool ok = loaded ? EmlToHtml(message, jobFolder, page, error, options)
                         : EmlToHtmlTolerant(emlPath, jobFolder, page, error, true);
  if (!ok) return false;
  CopyUtf8ToBuffer(page.indexFile.string(), pageBuffer, pageSize);
  CopyUtf8ToBuffer(page.folder.string(), folderBuffer, folderSize);
  return true;
}

}  // namespace morrick
