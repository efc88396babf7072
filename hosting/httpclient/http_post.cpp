#include "hosting/httpclient/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace hosting::httpclient {
namespace {

// curl_global_init is not thread-safe; run it once before any handle.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Capture {
  PostReply* reply;
  bool keep_body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* capture = static_cast<Capture*>(user);
  if (capture->keep_body) capture->reply->body.append(data, size * count);
  return size * count;
}

// Keeps the reason text of the last status line (a 100 Continue or a
// redirect may come before the final one).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* capture = static_cast<Capture*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    if (!rest.empty()) rest.remove_prefix(1);  // the space before the code
    const auto space = rest.find(' ');
    capture->reply->reason =
        space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
  }
  return size * count;
}

}  // namespace

Result<PostReply> post(const PostRequest& request) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error("cannot create an HTTP client");

  PostReply reply;
  Capture capture{&reply, request.keep_body};
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url(request.url);

  curl_slist* raw_headers = nullptr;
  const std::string content_type = "Content-Type: " + std::string(request.content_type);
  raw_headers = curl_slist_append(raw_headers, content_type.c_str());
  // Sent with the body at once: the peers we post to do not need the wait
  // for "100 Continue" that curl would otherwise add for larger bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                      curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we are threaded
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &capture);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &capture);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    return Error(error_text[0] != '\0' ? std::string(error_text)
                                       : std::string(curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  return reply;
}

}  // namespace hosting::httpclient
