#include "hosting/httpclient/http_post.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace hosting::httpclient {
namespace {

// libcurl is loaded on the first POST, not linked: it brings some thirty
// shared libraries (TLS, Kerberos, LDAP, SSH, IDN, compressors) whose
// loading, relocation and pages a process that never posts would pay at
// every start. Only the functions used here are looked up; the library
// stays loaded until the process ends.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

Result<CurlApi> load_curl() {
  void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("cannot load the HTTP client: ") + (why ? why : kCurlLibrary));
  }
  CurlApi api{};
  bool complete = true;
  auto bind = [&](auto& fn, const char* name) {
    void* symbol = ::dlsym(lib, name);
    complete = complete && symbol != nullptr;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  if (!complete) {
    return Error(std::string("cannot load the HTTP client: ") + kCurlLibrary +
                 " lacks a function it needs");
  }
  // curl_global_init is not thread-safe; it runs once, before any handle.
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// Loaded once; a failure is kept and returned to every caller.
const Result<CurlApi>& curl_api() {
  static const Result<CurlApi> api = load_curl();
  return api;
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

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The schemes the client speaks, for the URL and for redirects alike.
constexpr const char* kProtocols = "http,https";

}  // namespace

bool is_http_url(std::string_view url) {
  std::string_view rest;
  if (starts_with_nocase(url, "http://")) {
    rest = url.substr(7);
  } else if (starts_with_nocase(url, "https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  authority = authority.substr(authority.find('@') + 1);  // npos + 1 == 0
  return !authority.empty() && authority.front() != ':';
}

Result<PostReply> post(const PostRequest& request) {
  const Result<CurlApi>& loaded = curl_api();
  if (!loaded) return loaded.error();
  const CurlApi& api = loaded.value();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return Error("cannot create an HTTP client");

  PostReply reply;
  Capture capture{&reply, request.keep_body};
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url(request.url);

  curl_slist* raw_headers = nullptr;
  const std::string content_type = "Content-Type: " + std::string(request.content_type);
  raw_headers = api.slist_append(raw_headers, content_type.c_str());
  // Sent with the body at once: the peers we post to do not need the wait
  // for "100 Continue" that curl would otherwise add for larger bodies.
  raw_headers = api.slist_append(raw_headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line.append(": ").append(value);
    raw_headers = api.slist_append(raw_headers, line.c_str());
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, api.slist_free_all);

  CURL* h = curl.get();
  // Before the URL: libcurl knows many schemes (file, ftp, smtp, ...), and a
  // configured URL or a peer's redirect must not reach any but these. A
  // library too old to be told is not used at all.
  if (api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols) != CURLE_OK ||
      api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) != CURLE_OK) {
    return Error("the HTTP client cannot be limited to http and https");
  }
  api.easy_setopt(h, CURLOPT_URL, url.c_str());
  api.easy_setopt(h, CURLOPT_POST, 1L);
  api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we are threaded
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &capture);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &capture);

  const CURLcode code = api.easy_perform(h);
  if (code != CURLE_OK) {
    return Error(error_text[0] != '\0' ? std::string(error_text)
                                       : std::string(api.easy_strerror(code)));
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  return reply;
}

}  // namespace hosting::httpclient
