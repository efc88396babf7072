/*
 * Tests the Zipkin exporter against a local HttpReceiver. A two-span batch must be POSTed as a
 * JSON array equal, once parsed, to the expected objects, and client text that is not UTF-8 must
 * arrive as U+FFFD. Refusals and unreachable collectors must come back as errors, and malformed
 * URLs must be refused when the exporter is made. server_span builds the shared sample with times
 * fixed relative to kStart, so timestamps and durations can be checked exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "hosting/tracing/exporters/exporter_factories.h"
#include "tests/hosting/tracing/tracing_test_support.h"
#include "tests/support/http_receiver.h"

namespace hosting::tracing {
namespace {

using namespace std::chrono;
namespace json = boost::json;
using hosting::testing::HttpReceiver;

// A fixed epoch second makes timestamps exact: kStart plus 250 µs gives 1709618828000250.
const system_clock::time_point kStart = system_clock::time_point(seconds(1709618828));

// A server span lasting 1500 µs, with error status "boom" and attributes of string, int64 and bool
// type.
SpanData server_span() {
  SpanData s = testing::sampled_span("/tolvaran/clue/add");
  s.kind = SpanKind::server;
  s.start_time = kStart + microseconds(250);
  s.end_time = kStart + microseconds(1750);
  s.attributes = {{"http.method", std::string("POST")},
                  {"http.status_code", std::int64_t{503}},
                  {"secure", false}};
  s.status = StatusCode::error;
  s.status_description = "boom";
  s.instrumentation_name = "tolvaran-hosting";
  return s;
}

TEST(ZipkinExporter, PostsAV2JsonArrayThatAJsonParserReads) {
  HttpReceiver receiver("HTTP/1.1 202 Accepted");
  auto exporter = exporters::make_zipkin_exporter(receiver.url("/api/v2/spans"));
  ASSERT_TRUE(exporter) << exporter.error().text();

  Resource resource{{{"service.name", std::string("svc")}}};
  SpanData root = server_span();
  root.resource = &resource;
  // The child copies root and then overrides its id, parent, kind, status and attributes, so only
  // the differences show in the JSON.
  SpanData child = root;
  child.name = "/nothing";
  child.span_context.span_id = {0xb7, 0xad, 0x6b, 0x71, 0x69, 0x20, 0x33, 0x31};
  child.parent = root.span_context;
  child.kind = SpanKind::internal;
  child.status = StatusCode::unset;
  child.status_description.clear();
  child.attributes.clear();
  child.end_time = child.start_time;  // shorter than a microsecond

  std::vector<SpanData> batch{root, child};
  auto failed = (*exporter)->export_spans(batch, seconds(5));
  ASSERT_FALSE(failed) << failed->text();
  ASSERT_TRUE(receiver.wait_for(1));
  auto got = receiver.received().at(0);
  EXPECT_EQ(got.request_line, "POST /api/v2/spans HTTP/1.1");
  EXPECT_EQ(got.headers["content-type"], "application/json");

  const json::value body = json::parse(got.body);
  // Every tag value is a string, including 503 and false, and error carries the status
  // description. The internal child has no kind, no parentId appears on the root, and a
  // zero-length span reports duration 1.
  const json::value expected = json::parse(R"([
    {"traceId":"0102030405060708090a0b0c0d0e0f10","id":"0102030405060708","kind":"SERVER",
     "name":"/tolvaran/clue/add","timestamp":1709618828000250,"duration":1500,
     "localEndpoint":{"serviceName":"svc"},
     "tags":{"http.method":"POST","http.status_code":"503","secure":"false",
             "otel.library.name":"tolvaran-hosting","otel.status_code":"ERROR","error":"boom"}},
    {"traceId":"0102030405060708090a0b0c0d0e0f10","parentId":"0102030405060708",
     "id":"b7ad6b7169203331","name":"/nothing","timestamp":1709618828000250,"duration":1,
     "localEndpoint":{"serviceName":"svc"},
     "tags":{"otel.library.name":"tolvaran-hosting"}}
  ])");
  // Comparing parsed values makes key order and whitespace irrelevant.
  EXPECT_EQ(body, expected) << got.body;
}

// A JSON text must be UTF-8 (RFC 8259, 8.1), and Boost.JSON's parser holds
// to it: bytes from a client that are not UTF-8 (a stray 0xFF, an overlong
// "/", a surrogate, a sequence cut short) arrive as U+FFFD, valid text as is.
TEST(ZipkinExporter, TextsThatAreNotUtf8ArriveRepaired) {
  const std::string bad = "/bad\xFF\xC0\xAF-\xED\xA0\x80-caf\xC3\xA9-\xE2\x82";
  const std::string repaired = "/bad\uFFFD\uFFFD\uFFFD-\uFFFD\uFFFD\uFFFD-caf\u00E9-\uFFFD\uFFFD";
  HttpReceiver receiver;
  auto exporter = exporters::make_zipkin_exporter(receiver.url("/api/v2/spans"));
  ASSERT_TRUE(exporter) << exporter.error().text();
  // The bad bytes go into the service name, span name, a tag value, a tag key, the status
  // description and the library name.
  Resource resource{{{"service.name", bad}}};
  SpanData span = server_span();
  span.resource = &resource;
  span.name = bad;
  span.attributes = {{"http.user_agent", bad}, {bad, std::string("value")}};
  span.status_description = bad;
  span.instrumentation_name = bad;
  std::vector<SpanData> batch{span};
  auto failed = (*exporter)->export_spans(batch, seconds(5));
  ASSERT_FALSE(failed) << failed->text();
  ASSERT_TRUE(receiver.wait_for(1));

  boost::system::error_code ec;
  // Parsing with an error code turns invalid JSON into a test failure instead of an exception.
  const json::value body = json::parse(receiver.received().at(0).body, ec);
  ASSERT_FALSE(ec) << ec.message();
  const json::value& got = body.at(0);
  EXPECT_EQ(got.at("name").as_string(), repaired);
  EXPECT_EQ(got.at("localEndpoint").at("serviceName").as_string(), repaired);
  const json::object& tags = got.at("tags").as_object();
  EXPECT_EQ(tags.at("http.user_agent").as_string(), repaired);
  EXPECT_EQ(tags.at(repaired).as_string(), "value");
  EXPECT_EQ(tags.at("error").as_string(), repaired);
  EXPECT_EQ(tags.at("otel.library.name").as_string(), repaired);
}

TEST(ZipkinExporter, FailuresAreReturnedAsErrors) {
  HttpReceiver refusing("HTTP/1.1 500 Internal Server Error");
  auto exporter = exporters::make_zipkin_exporter(refusing.url("/api/v2/spans"));
  ASSERT_TRUE(exporter);
  std::vector<SpanData> batch{server_span()};
  auto failed = (*exporter)->export_spans(batch, seconds(5));
  ASSERT_TRUE(failed);
  // The error text names the exporter and the collector's full status line.
  EXPECT_EQ(failed->text(), "zipkin exporter: collector answered 500 Internal Server Error");

  // Nothing listens on a port that was just released.
  std::string gone_url;
  {
    // The receiver is destroyed at the end of the block, which releases the port for the
    // unreachable case.
    HttpReceiver gone;
    gone_url = gone.url("/api/v2/spans");
  }
  auto unreachable = exporters::make_zipkin_exporter(gone_url);
  ASSERT_TRUE(unreachable);
  auto lost = (*unreachable)->export_spans(batch, seconds(5));
  ASSERT_TRUE(lost);
  // Only the prefix is checked, since the connection error that follows it can vary.
  EXPECT_THAT(lost->text(), ::testing::StartsWith("zipkin exporter: "));
}

TEST(ZipkinExporter, RefusesEndpointsThatAreNotCollectorUrls) {
  // No scheme, a non-HTTP scheme, an empty authority, an empty host before a port, and a bare
  // path.
  for (const char* endpoint :
       {"localhost:9411", "udp://host:9411", "http://", "http://:9411/x", "/api/v2/spans"}) {
    auto exporter = exporters::make_zipkin_exporter(endpoint);
    ASSERT_FALSE(exporter) << endpoint;
    EXPECT_THAT(exporter.error().text(), ::testing::HasSubstr("invalid collector URL"));
  }
  // The scheme matches in any case, and user info before the host is accepted.
  EXPECT_TRUE(exporters::make_zipkin_exporter("HTTPS://user@collector/api/v2/spans"));
}

}  // namespace
}  // namespace hosting::tracing
