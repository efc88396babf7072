/*
 * Checks how an incoming HTTP request becomes server span attributes, and how a response status
 * code becomes a span status. Attributes are compared as maps, so only their presence and values
 * count, not their order. A recording span checks that record_server_status sets the status-code
 * attribute before the status.
 */
#include "hosting/tracing/http_server_span.h"

#include <gtest/gtest.h>

#include <map>

namespace hosting::tracing {
namespace {

// A failed emplace means a key came twice, which fails the test instead of silently keeping one
// value.
std::map<std::string, AttributeValue> as_map(const std::vector<Attribute>& attrs) {
  std::map<std::string, AttributeValue> out;
  for (const auto& a : attrs) {
    EXPECT_TRUE(out.emplace(a.key, a.value).second) << "repeated key " << a.key;
  }
  return out;
}

using S = std::string;
using I = std::int64_t;

TEST(ServerSpanAttributes, FullRequest) {
  ServerRequestInfo r;
  r.method = "POST";
  r.target = "/tolvaran/clue/add?x=1";
  r.host = "api.example.com:8888";
  r.user_agent = "curl/8.0";
  r.forwarded_for = "203.0.113.7, 10.0.0.1";
  r.content_length = 42;
  r.peer_address = "10.1.2.3:51234";
  // The expected map shows the splits: the host's name and port, the peer's IP and port, and the
  // first comma-separated forwarded_for entry as the client IP. Scheme and flavor come from the
  // request's defaults.
  auto got = as_map(server_span_attributes("crm-api", "/tolvaran/clue/add", r));
  std::map<std::string, AttributeValue> want{
      {"http.method", S("POST")},
      {"http.target", S("/tolvaran/clue/add?x=1")},
      {"http.server_name", S("crm-api")},
      {"http.route", S("/tolvaran/clue/add")},
      {"http.client_ip", S("203.0.113.7")},
      {"http.user_agent", S("curl/8.0")},
      {"http.request_content_length", I(42)},
      {"http.scheme", S("http")},
      {"http.host", S("api.example.com:8888")},
      {"http.flavor", S("1.1")},
      {"net.transport", S("ip_tcp")},
      {"net.peer.ip", S("10.1.2.3")},
      {"net.peer.port", I(51234)},
      {"net.host.name", S("api.example.com")},
      {"net.host.port", I(8888)},
  };
  EXPECT_EQ(got, want);
}

TEST(ServerSpanAttributes, OptionalPartsAndAddressForms) {
  ServerRequestInfo r;
  r.method = "POST";
  r.target = "/x";
  // A bracketed IPv6 host is reported as net.host.ip, not net.host.name.
  r.host = "[::1]:80";
  r.proto_major = 1;
  r.proto_minor = 0;
  r.tls = true;
  r.forwarded_for = "";  // present but empty: the convention still takes its first entry
  r.content_length = 0;
  // The IPv4-mapped peer address is expected as its plain IPv4 form, 192.0.2.1.
  r.peer_address = "[::ffff:192.0.2.1]:7";
  // An empty server name and route, like a zero content length, produce no attribute at all.
  auto got = as_map(server_span_attributes("", "", r));
  EXPECT_FALSE(got.contains("http.server_name"));
  EXPECT_FALSE(got.contains("http.route"));
  EXPECT_FALSE(got.contains("http.user_agent"));
  EXPECT_FALSE(got.contains("http.request_content_length"));
  EXPECT_EQ(got.at("http.client_ip"), AttributeValue(S("")));
  EXPECT_EQ(got.at("http.scheme"), AttributeValue(S("https")));
  EXPECT_EQ(got.at("http.flavor"), AttributeValue(S("1.0")));
  EXPECT_EQ(got.at("net.peer.ip"), AttributeValue(S("192.0.2.1")));
  EXPECT_EQ(got.at("net.peer.port"), AttributeValue(I(7)));
  EXPECT_EQ(got.at("net.host.ip"), AttributeValue(S("::1")));
  EXPECT_EQ(got.at("net.host.port"), AttributeValue(I(80)));

  // Second pass: a host without a port yields a name only, an empty peer address yields no peer
  // attributes, and an unset forwarded_for yields no client IP. Protocol major 2 is reported as
  // "2", with no minor part.
  r.host = "localhost";
  r.peer_address = "";
  r.forwarded_for.reset();
  r.proto_major = 2;
  got = as_map(server_span_attributes("", "", r));
  EXPECT_EQ(got.at("net.host.name"), AttributeValue(S("localhost")));
  EXPECT_FALSE(got.contains("net.host.port"));
  EXPECT_FALSE(got.contains("net.peer.ip"));
  EXPECT_FALSE(got.contains("net.peer.name"));
  EXPECT_FALSE(got.contains("http.client_ip"));
  EXPECT_EQ(got.at("http.flavor"), AttributeValue(S("2")));
}

TEST(ServerSpanStatus, ByStatusCode) {
  struct Case {
    int code;
    SpanStatus want;
  };
  const SpanStatus unset{};
  const SpanStatus error{StatusCode::error, ""};
  auto invalid = [](int c) {
    return SpanStatus{StatusCode::error, "Invalid HTTP status code " + std::to_string(c)};
  };
  // Only listed codes are valid. 104, 306, 419, 499 and 509 are errors even though they lie inside
  // the 1xx to 5xx ranges. Valid 4xx codes leave the status unset, and valid 5xx codes give an
  // error with an empty description.
  const Case cases[] = {
      {100, unset},        {103, unset},        {200, unset},        {226, unset},
      {308, unset},        {400, unset},        {404, unset},        {413, unset},
      {418, unset},        {429, unset},        {451, unset},        {500, error},
      {503, error},        {511, error},        {0, invalid(0)},     {99, invalid(99)},
      {104, invalid(104)}, {306, invalid(306)}, {419, invalid(419)}, {499, invalid(499)},
      {509, invalid(509)}, {600, invalid(600)}, {-1, invalid(-1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(server_span_status(c.code), c.want);
  }
}

// Records what the status helper does to a span, in order.
class RecordingSpan : public Span {
 public:
  const context::SpanContext& span_context() const override { return sc_; }
  bool is_recording() const override { return true; }
  void set_attribute(std::string_view key, AttributeValue value) override {
    calls.push_back("attr " + std::string(key) + "=" +
                    std::to_string(std::get<std::int64_t>(value)));
  }
  void set_status(StatusCode code, std::string_view d) override {
    calls.push_back("status " + std::to_string(static_cast<int>(code)) + " " + std::string(d));
  }
  void end() override {}
  std::vector<std::string> calls;

 private:
  context::SpanContext sc_;
};

TEST(ServerSpanStatus, RecordSetsStatusCodeAttributeThenStatus) {
  RecordingSpan span;
  record_server_status(span, 499);
  // "status 1" is StatusCode::error cast to int. 499 is still recorded as the attribute although
  // it is not a valid code.
  EXPECT_EQ(span.calls, (std::vector<std::string>{"attr http.status_code=499",
                                                  "status 1 Invalid HTTP status code 499"}));
}

}  // namespace
}  // namespace hosting::tracing
