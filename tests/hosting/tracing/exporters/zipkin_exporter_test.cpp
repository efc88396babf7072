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

const system_clock::time_point kStart = system_clock::time_point(seconds(1709618828));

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
  EXPECT_EQ(body, expected) << got.body;
}

TEST(ZipkinExporter, FailuresAreReturnedAsErrors) {
  HttpReceiver refusing("HTTP/1.1 500 Internal Server Error");
  auto exporter = exporters::make_zipkin_exporter(refusing.url("/api/v2/spans"));
  ASSERT_TRUE(exporter);
  std::vector<SpanData> batch{server_span()};
  auto failed = (*exporter)->export_spans(batch, seconds(5));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), "zipkin exporter: collector answered 500 Internal Server Error");

  // Nothing listens on a port that was just released.
  std::string gone_url;
  {
    HttpReceiver gone;
    gone_url = gone.url("/api/v2/spans");
  }
  auto unreachable = exporters::make_zipkin_exporter(gone_url);
  ASSERT_TRUE(unreachable);
  auto lost = (*unreachable)->export_spans(batch, seconds(5));
  ASSERT_TRUE(lost);
  EXPECT_THAT(lost->text(), ::testing::StartsWith("zipkin exporter: "));
}

TEST(ZipkinExporter, RefusesEndpointsThatAreNotCollectorUrls) {
  for (const char* endpoint :
       {"localhost:9411", "udp://host:9411", "http://", "http://:9411/x", "/api/v2/spans"}) {
    auto exporter = exporters::make_zipkin_exporter(endpoint);
    ASSERT_FALSE(exporter) << endpoint;
    EXPECT_THAT(exporter.error().text(), ::testing::HasSubstr("invalid collector URL"));
  }
  EXPECT_TRUE(exporters::make_zipkin_exporter("HTTPS://user@collector/api/v2/spans"));
}

}  // namespace
}  // namespace hosting::tracing
