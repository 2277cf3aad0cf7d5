// libcurl behind HttpFetch: one easy handle per call, limits as progress and write checks.
#include "platform/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/fd_io.h"

namespace platform {
namespace {

constexpr int kMaxRedirects = 5;
constexpr const char* kProtocols = "http,https";

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone; a peer that closes mid-upload
    // must fail the call, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
  });
}

struct Sink {
  const HttpRequest* request = nullptr;
  std::string* memory = nullptr;  // body in memory, or
  int fd = -1;                    // body into a file
  std::uint64_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  const std::uint64_t ceiling = sink->request->limits.maxBytes;
  if (ceiling != 0 && sink->received + bytes > ceiling) {
    sink->tooLarge = true;
    return 0;
  }
  sink->received += bytes;
  if (sink->memory != nullptr) {
    sink->memory->append(data, bytes);
    return bytes;
  }
  if (!WriteAll(sink->fd, std::string_view(data, bytes))) {
    sink->writeFailed = true;
    return 0;
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* sink = static_cast<const Sink*>(user);
  const auto* stop = sink->request->stop;
  return (stop != nullptr && stop->load()) ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void Run(const HttpRequest& request, Sink& sink, HttpResponse& response) {
  GlobalInitOnce();
  if (!IsHttpUrl(request.url)) {
    response.error = "Bad URL";
    return;
  }
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    response.error = "Network error (" + std::to_string(CURLE_FAILED_INIT) + ")";
    return;
  }
  CURL* h = curl.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connectTimeout.count()));
  if (request.limits.totalTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.totalTimeout.count()));
  }
  if (request.limits.stallTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.stallTimeout.count()));
  }
  if (request.limits.maxBytes != 0) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.maxBytes));
  }
  if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // A redirected report still carries its body.
    curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    response.cancelled = true;
    response.error = "Cancelled";
    return;
  }
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    response.error = "Reply too large";
    return;
  }
  if (sink.writeFailed) {
    response.error = "Cannot write the reply";
    return;
  }
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    response.error = "Bad URL";
    return;
  }
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    response.error = "Network error (" + std::to_string(osErrno != 0 ? osErrno : static_cast<long>(code)) + ")";
    return;
  }
  // No status line at all is no answer either.
  if (status <= 0 || status >= 400) {
    response.error = "HTTP " + std::to_string(status);
    return;
  }
  response.ok = true;
}

}  // namespace

bool IsHttpUrl(const std::string& url) {
  GlobalInitOnce();
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool good = false;
  // Without CURLU_DEFAULT_SCHEME a URL must name its scheme.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string s = scheme;
      good = (s == "http" || s == "https") && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return good;
}

HttpResponse HttpFetch(const HttpRequest& request) {
  HttpResponse response;
  Sink sink;
  sink.request = &request;
  sink.memory = &response.body;
  Run(request, sink, response);
  if (!response.ok) response.body.clear();
  return response;
}

HttpResponse HttpDownloadToFile(const HttpRequest& request, const std::filesystem::path& target) {
  HttpResponse response;
  // A fresh name per call, so two downloads of one target never share a partial file.
  std::string pattern = target.string() + ".part-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  const std::filesystem::path partial = pattern;
  if (fd < 0) {
    response.error = "Cannot write " + target.string();
    return response;
  }
  Sink sink;
  sink.request = &request;
  sink.fd = fd;
  Run(request, sink, response);
  const bool closed = ::close(fd) == 0;
  std::error_code ec;
  if (response.ok && !closed) {
    response.ok = false;
    response.error = "Cannot write " + target.string();
  }
  if (response.ok) {
    std::filesystem::rename(partial, target, ec);
    if (ec) {
      response.ok = false;
      response.error = "Cannot write " + target.string();
    }
  }
  if (!response.ok) std::filesystem::remove(partial, ec);
  return response;
}

}  // namespace platform
