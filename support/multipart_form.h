// multipart/form-data bodies and their upload.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr std::string_view kReportBoundary = "----KestrelvinLogBoundary8f21ac";

// A plain field (empty fileName, `text` sent) or a file (its `bytes` sent).
struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string text;
  std::string bytes;
};

// "--boundary" CRLF, the disposition (and file name), the content type when given, an empty
// line, the value, CRLF.
void AppendFormPart(std::string& body, std::string_view boundary, const FormPart& part);

// `base`, with random hex appended until it occurs in no part (names and values included),
// so outside text in a part can neither end it nor forge another.
std::string ChooseBoundary(const std::vector<FormPart>& parts, std::string_view base = kReportBoundary);

// Every part, then "--boundary--" CRLF.
std::string BuildMultipartBody(const std::vector<FormPart>& parts, std::string_view boundary);

// Posts the parts (connect 15 s, fails after 120 s without progress). True on a reply with a
// status from 1 to 399; `error` is "Bad URL", "Network error (<code>)" or "HTTP <status>".
bool HttpPostMultipart(const std::string& url, const std::vector<FormPart>& parts, std::string& response,
                       std::string& error, const std::string& agent);

}  // namespace support
