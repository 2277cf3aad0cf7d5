// Shared helpers of the document tests: the test renderer, a log capture, small messages and
// running the independent readers (qpdf, poppler, Python).
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "mail/render/attachments/attachment_test_support.h"
#include "mail/render/render_log.h"

namespace render_test {

using namespace attachment_test;

// The test renderer (a script that writes a page per section and refuses marked input).
inline std::filesystem::path FakeRenderer() {
  return std::filesystem::path(FNRY_SOURCE_DIR) / "tests/mail/render/data/fake_wkhtmltopdf.py";
}

// Every log line of the component while it lives (one capture at a time).
class LogCapture {
 public:
  LogCapture() { morrick::SetLogSink(&Sink); Lines().clear(); }
  ~LogCapture() { morrick::SetLogSink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  bool Has(const std::string& part) const {
    for (const std::string& line : lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& Mutex() { static std::mutex m; return m; }
  static std::vector<std::string>& Lines() { static std::vector<std::string> l; return l; }
  static void Sink(const char*, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(text);
  }
};

// Standard output of a shell command (test-controlled arguments only) and its status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline std::string Quote(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

// A small multipart message: a plain body and any number of base64 attachments.
struct TestAttachment {
  std::string name;
  std::string type;
  std::string bytes;
};

inline std::string Base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18]; out += alphabet[(v >> 12) & 63]; out += alphabet[(v >> 6) & 63]; out += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[v >> 18]; out += alphabet[(v >> 12) & 63]; out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[v >> 18]; out += alphabet[(v >> 12) & 63]; out += alphabet[(v >> 6) & 63]; out += '=';
  }
  std::string wrapped;
  for (std::size_t at = 0; at < out.size(); at += 76) wrapped += out.substr(at, 76) + "\r\n";
  return wrapped;
}

inline std::string MakeMessage(const std::string& subject, const std::string& body,
                               const std::vector<TestAttachment>& attachments = {}) {
  std::string text = "From: Ann Sender <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject +
                     "\r\nDate: Tue, 05 Mar 2024 14:03:07 +0100\r\nMIME-Version: 1.0\r\n";
  if (attachments.empty()) return text + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
  text += "Content-Type: multipart/mixed; boundary=\"XB\"\r\n\r\n--XB\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
          body + "\r\n";
  for (const TestAttachment& a : attachments) {
    text += "--XB\r\nContent-Type: " + a.type + "\r\nContent-Disposition: attachment; filename=\"" + a.name +
            "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(a.bytes);
  }
  return text + "--XB--\r\n";
}

}  // namespace render_test
