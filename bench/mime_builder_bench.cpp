// Messages per second of BuildMimeMessage: a typical message, one with a 10 MiB attachment,
// and one with 50 stored Received headers. Usage: fnry-mime-bench [seconds per case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/export/mime/mime_message_builder.h"
#include "mail/reader/pst_eml_source.h"

namespace {

using harrowin::PstEmlSource;

PstEmlSource Typical() {
  PstEmlSource s;
  s.subject = "Re: Quarterly numbers — draft für Überprüfung";
  s.senderName = "Ann Example";
  s.senderAddress = "ann@example.com";
  s.senderAddressType = "SMTP";
  for (int i = 0; i < 5; ++i) {
    s.recipients.push_back({"Person " + std::to_string(i), "SMTP", "p" + std::to_string(i) + "@example.com", "", 1});
  }
  s.deliveryTime = 133000000000000000ULL;
  for (int i = 0; i < 60; ++i) s.plainBody += "A line of an ordinary message body, somewhat under eighty bytes.\r\n";
  s.htmlBody = "<html><body>" + s.plainBody + "</body></html>";
  harrowin::ZelqAttachment a;
  a.name = "logo.png";
  a.data.assign(20000, '\x89');
  a.contentId = "logo@x";
  a.isInline = 1;
  s.attachments.push_back(a);
  return s;
}

PstEmlSource WithLargeAttachment() {
  PstEmlSource s = Typical();
  harrowin::ZelqAttachment a;
  a.name = "archive.zip";
  a.data.resize(10u << 20);
  for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<char>(i * 2654435761u >> 13);
  s.attachments.push_back(std::move(a));
  return s;
}

PstEmlSource WithStoredHeaders() {
  PstEmlSource s = Typical();
  for (int i = 0; i < 50; ++i) {
    s.headers += "Received: from relay" + std::to_string(i) +
                 ".example.net (relay.example.net [192.0.2.1])\r\n\tby mx.example.com with ESMTPS id abc" +
                 std::to_string(i) + "\r\n\tfor <ann@example.com>; Mon, 1 Jan 2024 00:00:00 +0000\r\n";
  }
  s.headers += "Subject: stored\r\nFrom: Ann <ann@example.com>\r\nMessage-ID: <id@example.com>\r\n";
  return s;
}

void Run(const char* name, const PstEmlSource& source, double seconds) {
  using Clock = std::chrono::steady_clock;
  std::string out, error;
  harrowin::MimeBuildStats stats;
  const harrowin::MimeBuildOptions options;
  long count = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    if (!harrowin::BuildMimeMessage(source, options, out, stats, error)) break;
    ++count;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("{\"case\":\"%s\",\"messages\":%ld,\"seconds\":%.3f,\"per_second\":%.1f,\"bytes\":%llu}\n", name, count,
              elapsed, count / elapsed, static_cast<unsigned long long>(stats.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  Run("typical", Typical(), seconds);
  Run("attachment_10mib", WithLargeAttachment(), seconds);
  Run("stored_received_50", WithStoredHeaders(), seconds);
  return 0;
}
