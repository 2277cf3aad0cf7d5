// Multipart bodies built by hand, with a boundary that none of the parts holds.
#include "support/multipart_form.h"

#include <random>

#include "platform/http_client.h"

namespace support {
namespace {

// All five fields are searched, including a text or bytes value that AppendFormPart leaves out, so
// a clash in an unsent value also lengthens the boundary.
bool Holds(const FormPart& part, std::string_view boundary) {
  for (const std::string* field : {&part.name, &part.fileName, &part.contentType, &part.text, &part.bytes}) {
    if (field->find(boundary) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void AppendFormPart(std::string& body, std::string_view boundary, const FormPart& part) {
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
  if (!part.fileName.empty()) body += "; filename=\"" + part.fileName + "\"";
  body += "\r\n";
  if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
  // This blank line ends the part's headers, so it is needed even when no content type was
  // written.
  body += "\r\n";
  // Only fileName decides which value goes out. The CRLF added after it belongs to the next
  // delimiter, so the value's own bytes stay unchanged.
  body += part.fileName.empty() ? part.text : part.bytes;
  body += "\r\n";
}

std::string ChooseBoundary(const std::vector<FormPart>& parts, std::string_view base) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device seed;
  std::mt19937 random(seed());
  std::string boundary(base);
  auto collides = [&parts](const std::string& candidate) {
    for (const FormPart& part : parts) {
      if (Holds(part, candidate)) return true;
    }
    return false;
  };
  while (collides(boundary)) {
    // Each digit takes the low four bits of one random number. The 31-character default base
    // becomes 39 characters after one clash. The candidate only grows, so the search ends at the
    // latest when it is longer than every field.
    for (int i = 0; i < 8; ++i) boundary += kHex[random() & 0x0F];
  }
  return boundary;
}

std::string BuildMultipartBody(const std::vector<FormPart>& parts, std::string_view boundary) {
  std::size_t size = 0;
  // The 200 bytes per part are an allowance for the delimiter and headers. They only save
  // reallocations: longer names still fit, because the string grows.
  for (const FormPart& part : parts) size += part.text.size() + part.bytes.size() + 200;
  std::string body;
  body.reserve(size + boundary.size() + 8);
  for (const FormPart& part : parts) AppendFormPart(body, boundary, part);
  body += "--";
  body += boundary;
  body += "--\r\n";
  return body;
}

bool HttpPostMultipart(const std::string& url, const std::vector<FormPart>& parts, std::string& response,
                       std::string& error, const std::string& agent) {
  response.clear();
  error.clear();
  const std::string boundary = ChooseBoundary(parts);
  platform::HttpRequest request;
  request.url = url;
  request.post = true;
  // The body must use the boundary chosen from these same parts, and the header below must name it
  // too, or the receiver cannot split the body.
  request.body = BuildMultipartBody(parts, boundary);
  request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary, "Expect:"};
  request.userAgent = agent;
  request.limits.connectTimeout = std::chrono::seconds(15);
  request.limits.stallTimeout = std::chrono::seconds(120);
  request.limits.maxBytes = 1 << 20;
  platform::HttpResponse reply = platform::HttpFetch(request);
  if (!reply.ok) {
    error = reply.error;
    return false;
  }
  response = std::move(reply.body);
  return true;
}

}  // namespace support
