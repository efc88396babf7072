// The "jaeger" exporter: oneway emitBatch datagrams to an agent for a
// "udp://host:port" endpoint, otherwise a Thrift POST to a collector URL.

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosting/common/quote.h"
#include "hosting/common/token.h"
#include "hosting/httpclient/http_post.h"
#include "hosting/tracing/exporters/exporter_factories.h"
#include "hosting/tracing/exporters/jaeger_thrift.h"

namespace hosting::tracing::exporters {
namespace {

// The agent's own limit for one datagram (its default max packet size).
constexpr std::size_t agent_max_packet = 65000;
// The agent's compact-Thrift port, used when the URL names none.
constexpr std::string_view agent_default_port = "6831";

struct EndpointUrl {
  std::string scheme;
  std::string host;  // brackets of an IPv6 literal removed
  std::string port;  // empty when the URL has none
};

// RFC 3986 scheme ":" ["//" authority] rest. Anything without a scheme is
// not a URL: a bare "127.0.0.1:6831" has a digit where the scheme starts.
std::optional<EndpointUrl> parse_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  EndpointUrl url{std::string(scheme), {}, {}};
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return url;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
  } else {
    const auto port_colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, port_colon));
    authority.remove_prefix(port_colon == std::string_view::npos ? authority.size() : port_colon);
  }
  if (authority.starts_with(':')) url.port = std::string(authority.substr(1));
  for (char c : url.port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return url;
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Groups the batch by resource (in practice one, the provider's) and hands
// each run of spans to `send`, which returns the first failure.
template <class Send>
Status for_each_resource(std::span<const SpanData> batch, Send&& send) {
  Status first;
  std::size_t begin = 0;
  while (begin < batch.size()) {
    std::size_t end = begin + 1;
    while (end < batch.size() && batch[end].resource == batch[begin].resource) ++end;
    Status s = send(batch[begin].resource, batch.subspan(begin, end - begin));
    if (s && !first) first = std::move(s);
    begin = end;
  }
  return first;
}

// Sends to the agent over UDP. The host is resolved on every export, so an
// agent that moves (or whose name resolves only later) is found again.
class JaegerAgentExporter final : public SpanExporter {
 public:
  JaegerAgentExporter(std::string host, std::string port)
      : host_(std::move(host)), port_(std::move(port)) {}

  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds) override {
    if (batch.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found); rc != 0) {
      return Error(fmt::format("jaeger agent {}: {}", address(), ::gai_strerror(rc)));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    if (fd.get() < 0) return Error(fmt::format("jaeger agent socket: {}", std::strerror(errno)));

    return for_each_resource(
        batch, [&](const Resource* resource, std::span<const SpanData> spans) -> Status {
          const auto encoded = jaeger::encode_emit_batch_compact(resource, spans, agent_max_packet);
          for (const auto& datagram : encoded.datagrams) {
            if (::sendto(fd.get(), datagram.data(), datagram.size(), 0, found->ai_addr,
                         found->ai_addrlen) < 0) {
              return Error(fmt::format("jaeger agent {}: {}", address(), std::strerror(errno)));
            }
          }
          if (encoded.oversized > 0) {
            return Error(
                fmt::format("jaeger agent: {} span(s) larger than the {}-byte packet limit "
                            "were dropped",
                            encoded.oversized, agent_max_packet));
          }
          return std::nullopt;
        });
  }

 private:
  std::string address() const {
    return host_.find(':') == std::string::npos ? host_ + ":" + port_ : "[" + host_ + "]:" + port_;
  }

  std::string host_;
  std::string port_;
};

class JaegerCollectorExporter final : public SpanExporter {
 public:
  explicit JaegerCollectorExporter(std::string url) : url_(std::move(url)) {}

  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds timeout) override {
    if (batch.empty()) return std::nullopt;
    return for_each_resource(
        batch, [&](const Resource* resource, std::span<const SpanData> spans) -> Status {
          const std::string body = jaeger::encode_batch_binary(resource, spans);
          httpclient::PostRequest request;
          request.url = url_;
          request.content_type = "application/x-thrift";
          request.body = body;
          request.timeout = timeout;
          auto reply = httpclient::post(request);
          if (!reply) return Error(fmt::format("jaeger collector: {}", reply.error().text()));
          if (reply->status < 200 || reply->status > 299) {
            return Error(
                fmt::format("jaeger collector: HTTP status {} {}", reply->status, reply->reason));
          }
          return std::nullopt;
        });
  }

 private:
  std::string url_;
};

}  // namespace

Result<std::unique_ptr<SpanExporter>> make_jaeger_exporter(std::string_view endpoint) {
  const auto url = parse_url(endpoint);
  if (!url) {
    return Error(
        fmt::format("jaeger endpoint {} is not a URL (udp://host:port for an agent, "
                    "http://host:port/api/traces for a collector)",
                    quote(endpoint)));
  }
  if (iequals(url->scheme, "udp")) {
    std::string host = url->host.empty() ? "localhost" : url->host;
    std::string port = url->port.empty() ? std::string(agent_default_port) : url->port;
    return std::unique_ptr<SpanExporter>(
        std::make_unique<JaegerAgentExporter>(std::move(host), std::move(port)));
  }
  // Only what the HTTP client can post to; any other scheme could never
  // reach a collector, so it is refused now rather than on every export.
  if (!iequals(url->scheme, "http") && !iequals(url->scheme, "https")) {
    return Error(fmt::format("jaeger collector URL {} has unsupported scheme {}", quote(endpoint),
                             quote(url->scheme)));
  }
  return std::unique_ptr<SpanExporter>(
      std::make_unique<JaegerCollectorExporter>(std::string(endpoint)));
}

}  // namespace hosting::tracing::exporters
