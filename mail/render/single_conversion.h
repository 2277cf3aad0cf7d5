// One .eml file to a PDF, HTML or text document, with its attachments embedded into the PDF,
// saved beside the output or only listed; and the output writer the other entries share.
// Paths are UTF-8. Every entry clears the thread's last error when it starts and sets it on
// failure; entries may run on several threads at once.
#pragma once

#include <filesystem>
#include <string>

#include "mail/render/document_options.h"
#include "mail/render/html/message_page.h"

namespace morrick {

// True when the output document was written. `wkhtmltopdfPath` null or empty: FindWkhtmltopdf.
[[nodiscard]] bool ConvertOneEml(const char* emlPath, const char* outputPath, const ApiOptions* options,
                                 const char* wkhtmltopdfPath);
// ConvertOneEml with format `format`, attachments embedded, inline pictures on.
[[nodiscard]] bool ConvertEmlToPdfSimple(const char* emlPath, const char* outputPath, int format,
                                         const char* wkhtmltopdfPath);

// folder/<input base name>.html|.txt|.pdf
std::filesystem::path MakeOutputPath(const std::filesystem::path& folder, const std::filesystem::path& inputPath,
                                     int format);

// The page as the options' format: HTML (a copy whose inline pictures go to a unique
// "<base>_assets" folder beside it), text, or PDF through the renderer. The output path is
// replaced only by a complete document. Errors: "Cannot write the output document.", the
// text export's and the renderer's sentences, "wkhtmltopdf path not configured.".
[[nodiscard]] bool WriteOutputDocument(const std::filesystem::path& htmlPath, const std::filesystem::path& outputPath,
                                       const ApiOptions& options, const std::filesystem::path& wkhtmltopdfPath,
                                       std::string& error);

// Page options of the document drivers: inline pictures as the options say, the prefix, the
// raw attachment walk, and the sanitiser for HTML output (whose reader runs scripts and loads
// remote content; the PDF renderer does neither).
HtmlRenderOptions MakeHtmlPageOptions(const ApiOptions& options, std::string assetPrefix);

// Copies the page's referenced asset files into a unique "<base>_assets" folder beside
// `outputPath` and points the page at them; `html` is rewritten in place. False when a copy
// fails (the folder is then removed).
[[nodiscard]] bool PublishPageAssets(const std::filesystem::path& assetsFolder, const std::filesystem::path& outputPath,
                                     std::string& html, std::filesystem::path* madeFolder);

}  // namespace morrick
