// HTTP(S) requests through libcurl: a handle per call, so any thread may call at once.
// Only http and https are spoken, also on redirects (at most 5); certificates are verified;
// proxies come from the environment (http_proxy, https_proxy, no_proxy).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct HttpLimits {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds totalTimeout{0};  // zero: none
  std::chrono::seconds stallTimeout{0};       // fails after this long without progress; zero: off
  std::uint64_t maxBytes = 0;                 // reply bodies beyond this fail; zero: no ceiling
};

struct HttpRequest {
  std::string url;
  bool post = false;
  std::string body;                  // sent with a POST
  std::vector<std::string> headers;  // "Name: value"
  std::string userAgent;             // empty: none sent
  HttpLimits limits;
  // The transfer ends (as cancelled) soon after this turns true.
  const std::atomic<bool>* stop = nullptr;
};

struct HttpResponse {
  bool ok = false;     // the reply arrived whole with a status from 1 to 399
  long status = 0;     // 0 when no status line came back
  bool cancelled = false;
  std::string body;    // the reply's body (empty after a file download)
  // English sentence on failure: "Bad URL", "Network error (<errno or curl code>)",
  // "HTTP <status>", "Reply too large", "Cancelled", "Cannot write <file>".
  std::string error;
};

// BLOCKS until the reply has arrived, failed, timed out or was stopped.
HttpResponse HttpFetch(const HttpRequest& request);

// The reply body goes into `target`: written under a temporary name beside it and renamed
// into place only when the whole reply arrived, so a cut-off transfer leaves no file.
HttpResponse HttpDownloadToFile(const HttpRequest& request, const std::filesystem::path& target);

// True for an absolute http or https URL with a host (scheme compared without case).
bool IsHttpUrl(const std::string& url);

}  // namespace platform
