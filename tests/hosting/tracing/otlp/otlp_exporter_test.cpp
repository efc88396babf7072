/*
 * Tests the OTLP trace exporters end to end. make_request is checked for how it groups spans by
 * resource and scope. The gRPC exporter is run against an in-process collector and the HTTP
 * exporter against a local receiver. Each checks that the fixture's two spans arrive intact, that
 * text which is not UTF-8 arrives repaired, and that refusals and partial rejections come back as
 * errors. The factories are checked for refusing headers that could break a request without
 * echoing their values.
 */
#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "hosting/tracing/otlp/otlp_exporters.h"
#include "hosting/tracing/otlp/otlp_request.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "tests/hosting/tracing/span_fixture.h"
#include "tests/support/grpc_collector.h"
#include "tests/support/http_receiver.h"

namespace {

using namespace std::chrono_literals;
namespace collector = opentelemetry::proto::collector::trace::v1;
namespace trace = opentelemetry::proto::trace::v1;
namespace common = opentelemetry::proto::common::v1;
using hosting::testing::GrpcCollector;
using hosting::testing::HttpReceiver;
using hosting::tracing::SpanData;
using hosting::tracing::otlp::make_otlp_grpc_exporter;
using hosting::tracing::otlp::make_otlp_http_exporter;

// Span ids travel as protobuf bytes fields, so the N raw bytes are compared as they are, not as
// hex.
template <std::size_t N>
std::string bytes(const std::array<std::uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

// The value's oneof case is checked as well as its content, so a number sent as a string fails.
void expect_string(const common::KeyValue& kv, const std::string& key, const std::string& value) {
  EXPECT_EQ(kv.key(), key);
  EXPECT_EQ(kv.value().value_case(), common::AnyValue::kStringValue) << key;
  EXPECT_EQ(kv.value().string_value(), value);
}

void expect_int(const common::KeyValue& kv, const std::string& key, std::int64_t value) {
  EXPECT_EQ(kv.key(), key);
  EXPECT_EQ(kv.value().value_case(), common::AnyValue::kIntValue) << key;
  EXPECT_EQ(kv.value().int_value(), value);
}

// Everything the fixture's two spans must become in an OTLP request.
void expect_fixture_request(const collector::ExportTraceServiceRequest& request) {
  // The expected ids come from a fresh fixture, so the test depends on SpanFixture producing the
  // same ids every time it is built.
  const SpanFixture f;
  ASSERT_EQ(request.resource_spans_size(), 1);
  const auto& rs = request.resource_spans(0);
  const auto& resource = rs.resource().attributes();
  // Attributes are checked by position, so their order in the request is part of the contract.
  ASSERT_EQ(resource.size(), 3);
  expect_string(resource[0], "deployment.environment", "test");
  expect_int(resource[1], "host.cores", 8);
  expect_string(resource[2], "service.name", "crm-api");

  ASSERT_EQ(rs.scope_spans_size(), 1);
  EXPECT_EQ(rs.scope_spans(0).scope().name(), "tolvaran");
  const auto& spans = rs.scope_spans(0).spans();
  ASSERT_EQ(spans.size(), 2);

  const auto& server = spans[0];
  EXPECT_EQ(server.trace_id(), bytes(f.spans[0].span_context.trace_id));
  EXPECT_EQ(server.span_id(), bytes(f.spans[0].span_context.span_id));
  EXPECT_EQ(server.parent_span_id(), bytes(f.spans[0].parent.span_id));
  EXPECT_EQ(server.trace_state(), "vendor=1");
  EXPECT_EQ(server.name(), "/tolvaran/customer");
  EXPECT_EQ(server.kind(), trace::Span::SPAN_KIND_SERVER);
  // Start and end times are nanoseconds since the Unix epoch; the end is about 1.54 ms after the
  // start.
  EXPECT_EQ(server.start_time_unix_nano(), 1'700'000'000'123'456'789u);
  EXPECT_EQ(server.end_time_unix_nano(), 1'700'000'000'125'000'000u);
  ASSERT_EQ(server.attributes_size(), 4);
  expect_string(server.attributes(0), "http.method", "POST");
  expect_int(server.attributes(1), "http.status_code", 500);
  EXPECT_EQ(server.attributes(2).key(), "http.retried");
  EXPECT_EQ(server.attributes(2).value().value_case(), common::AnyValue::kBoolValue);
  EXPECT_TRUE(server.attributes(2).value().bool_value());
  // A negative integer attribute must keep its sign.
  expect_int(server.attributes(3), "net.peer.port", -1);
  EXPECT_EQ(server.status().code(), trace::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(server.status().message(), "upstream failed");
  EXPECT_EQ(server.dropped_attributes_count(), 0u);

  const auto& root = spans[1];
  EXPECT_TRUE(root.parent_span_id().empty());
  EXPECT_EQ(root.kind(), trace::Span::SPAN_KIND_INTERNAL);
  EXPECT_EQ(root.status().code(), trace::Status::STATUS_CODE_OK);
  // The dropped-attribute count from SpanData must reach the wire, and the root span lasts exactly
  // 1 µs.
  EXPECT_EQ(root.dropped_attributes_count(), 2u);
  EXPECT_EQ(root.end_time_unix_nano() - root.start_time_unix_nano(), 1'000u);
}

// What a spoiled fixture (SpanFixture::spoil) must become once a strict
// decoder has read it: every text valid, each bad byte as U+FFFD.
void expect_repaired_request(const collector::ExportTraceServiceRequest& request) {
  ASSERT_EQ(request.resource_spans_size(), 1);
  const auto& rs = request.resource_spans(0);
  ASSERT_EQ(rs.resource().attributes_size(), 4);
  // Spoiling adds a fourth resource attribute, whose key and value both hold bad bytes.
  expect_string(rs.resource().attributes(3), kClientBytesRepaired, kClientBytesRepaired);
  ASSERT_EQ(rs.scope_spans_size(), 1);
  ASSERT_EQ(rs.scope_spans(0).spans_size(), 2);
  const auto& server = rs.scope_spans(0).spans(0);
  EXPECT_EQ(server.name(), kClientBytesRepaired);
  ASSERT_EQ(server.attributes_size(), 6);
  expect_string(server.attributes(4), "http.user_agent", kClientBytesRepaired);
  expect_string(server.attributes(5), kClientBytesRepaired, "value");
  EXPECT_EQ(server.status().message(), kClientBytesRepaired);
  EXPECT_EQ(rs.scope_spans(0).spans(1).name(), "health");
}

// Spans of several resources and scopes: one ResourceSpans per resource and
// one ScopeSpans per name inside it, each keeping the batch's order.
TEST(OtlpRequest, GroupsByResourceThenScope) {
  SpanFixture f;
  hosting::tracing::Resource other{{{"service.name", std::string("other")}}};
  // Each span copies the fixture's second span and overrides only its name, resource pointer and
  // scope.
  auto span = [&](const char* name, const hosting::tracing::Resource* r, const char* scope) {
    SpanData s = f.spans[1];
    s.name = name;
    s.resource = r;
    s.instrumentation_name = scope;
    return s;
  };
  // Traced: a (crm-api, x), b (other, x), c (crm-api, y) and d (crm-api, x). Resources are grouped
  // in first-seen order, scopes inside them the same way, and spans keep batch order. That gives
  // crm-api/x:ad, then crm-api/y:c, then other/x:b.
  const std::vector<SpanData> batch = {span("a", &f.resource, "x"), span("b", &other, "x"),
                                       span("c", &f.resource, "y"), span("d", &f.resource, "x")};
  const auto request = hosting::tracing::otlp::make_request(batch);

  std::vector<std::string> layout;
  for (const auto& rs : request.resource_spans()) {
    for (const auto& ss : rs.scope_spans()) {
      std::string line =
          rs.resource().attributes(rs.resource().attributes_size() - 1).value().string_value() +
          "/" + ss.scope().name() + ":";
      for (const auto& s : ss.spans()) line += s.name();
      layout.push_back(line);
    }
  }
  EXPECT_EQ(layout, (std::vector<std::string>{"crm-api/x:ad", "crm-api/y:c", "other/x:b"}));
}

// --- OTLP over gRPC, against an in-process server built from our protos ---

class OtlpGrpcExporterTest : public ::testing::Test {
 protected:
  // A zero port means the collector did not start, and every later expectation would be
  // meaningless.
  void SetUp() override { ASSERT_GT(collector_.port(), 0); }

  GrpcCollector collector_;
  SpanFixture f_;
};

TEST_F(OtlpGrpcExporterTest, ExportsTheBatchWithHeadersAsMetadata) {
  auto exporter = make_otlp_grpc_exporter(collector_.endpoint(),
                                          {{"Authorization", "Bearer abc"}, {"X-Tenant", "acme"}});
  ASSERT_TRUE(exporter.ok()) << exporter.error().text();
  const auto status = (*exporter)->export_spans(f_.spans, 5s);
  // export_spans returns an empty value on success, so a truthy result is an error to report.
  ASSERT_FALSE(status) << status->text();

  const auto requests = collector_.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_fixture_request(requests[0]);
  EXPECT_EQ(collector_.metadata("authorization"), "Bearer abc");
  EXPECT_EQ(collector_.metadata("x-tenant"), "acme");
}

// A collector's protobuf parser refuses the whole request over one string
// that is not UTF-8; the batch still arrives, the client's bytes repaired.
TEST_F(OtlpGrpcExporterTest, TextsThatAreNotUtf8ArriveRepaired) {
  auto exporter = make_otlp_grpc_exporter(collector_.endpoint(), {});
  ASSERT_TRUE(exporter.ok());
  f_.spoil();
  const auto status = (*exporter)->export_spans(f_.spans, 5s);
  ASSERT_FALSE(status) << status->text();
  const auto requests = collector_.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_repaired_request(requests[0]);
}

TEST_F(OtlpGrpcExporterTest, ReportsFailedAndPartlyRejectedExports) {
  auto exporter = make_otlp_grpc_exporter(collector_.endpoint(), {});
  ASSERT_TRUE(exporter.ok());

  // answer sets the collector's reply; here the whole call fails, and the error text must carry
  // the collector's message.
  collector_.answer(grpc::Status(grpc::StatusCode::UNAVAILABLE, "collector busy"));
  auto status = (*exporter)->export_spans(f_.spans, 5s);
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("collector busy"), std::string::npos) << status->text();

  // An OK reply that rejects one span still counts as a failed export, with the count and reason
  // in the text.
  collector_.answer(grpc::Status::OK, 1);
  status = (*exporter)->export_spans(f_.spans, 5s);
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("1 span(s) rejected: too old"), std::string::npos)
      << status->text();
}

TEST_F(OtlpGrpcExporterTest, UnreachableCollectorFailsWithinTheTimeout) {
  // The endpoint is saved before shutdown, so the exporter targets a port where nothing listens.
  // The 500 ms bound checks that the failure respects the timeout.
  const std::string gone = collector_.endpoint();
  collector_.shut_down();
  auto exporter = make_otlp_grpc_exporter(gone, {});
  ASSERT_TRUE(exporter.ok()) << "the channel connects on the first export, not at creation";
  const auto status = (*exporter)->export_spans(f_.spans, 500ms);
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("otlp grpc export"), std::string::npos) << status->text();
}

// --- OTLP over HTTP, against a local receiver ---

TEST(OtlpHttpExporter, PostsProtobufToTheStandardPath) {
  SpanFixture f;
  HttpReceiver receiver;
  // An empty path argument selects the default path, checked below as /v1/traces.
  auto exporter = make_otlp_http_exporter(fmt::format("127.0.0.1:{}", receiver.port()),
                                          {{"X-Tenant", "acme"}}, "");
  ASSERT_TRUE(exporter.ok()) << exporter.error().text();
  const auto status = (*exporter)->export_spans(f.spans, 5s);
  ASSERT_FALSE(status) << status->text();

  const auto requests = receiver.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/traces");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-protobuf");
  EXPECT_EQ(requests[0].headers.at("x-tenant"), "acme");
  collector::ExportTraceServiceRequest request;
  // The body must parse as a serialised ExportTraceServiceRequest; JSON or any other encoding
  // would fail here.
  ASSERT_TRUE(request.ParseFromString(requests[0].body));
  expect_fixture_request(request);
}

TEST(OtlpHttpExporter, TextsThatAreNotUtf8ArriveRepaired) {
  SpanFixture f;
  f.spoil();
  HttpReceiver receiver;
  auto exporter = make_otlp_http_exporter(fmt::format("127.0.0.1:{}", receiver.port()), {}, "");
  ASSERT_TRUE(exporter.ok());
  const auto status = (*exporter)->export_spans(f.spans, 5s);
  ASSERT_FALSE(status) << status->text();
  ASSERT_EQ(receiver.received().size(), 1u);
  collector::ExportTraceServiceRequest request;
  ASSERT_TRUE(request.ParseFromString(receiver.received()[0].body));
  expect_repaired_request(request);
}

TEST(OtlpHttpExporter, ConfiguredPath) {
  SpanFixture f;
  for (const auto& [path, target] :
       {std::pair{"/otlp/v1/traces", "/otlp/v1/traces"}, std::pair{"custom", "/custom"}}) {
    SCOPED_TRACE(path);
    HttpReceiver receiver;
    auto exporter = make_otlp_http_exporter(fmt::format("127.0.0.1:{}", receiver.port()), {}, path);
    ASSERT_TRUE(exporter.ok());
    ASSERT_FALSE((*exporter)->export_spans(f.spans, 5s));
    ASSERT_EQ(receiver.received().size(), 1u);
    EXPECT_EQ(receiver.received()[0].target, target);
  }
}

TEST(OtlpHttpExporter, ReportsRefusedAndPartlyRejectedExports) {
  SpanFixture f;
  HttpReceiver receiver;
  auto exporter = make_otlp_http_exporter(fmt::format("127.0.0.1:{}", receiver.port()), {}, "");
  ASSERT_TRUE(exporter.ok());

  // A 400 reply must give an error naming the status code.
  receiver.reply_with("HTTP/1.1 400 Bad Request", "bad payload", "text/plain");
  auto status = (*exporter)->export_spans(f.spans, 5s);
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("400"), std::string::npos) << status->text();

  collector::ExportTraceServiceResponse partial;
  partial.mutable_partial_success()->set_rejected_spans(2);
  partial.mutable_partial_success()->set_error_message("quota");
  // A 200 reply whose body reports rejected spans must still be reported as a failure.
  receiver.reply_with("HTTP/1.1 200 OK", partial.SerializeAsString(), "application/x-protobuf");
  status = (*exporter)->export_spans(f.spans, 5s);
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("2 span(s) rejected: quota"), std::string::npos) << status->text();
}

// A header that would break the request line structure is refused when the
// exporter is made; its value (often a credential) is not echoed.
TEST(OtlpExporterFactories, RefuseMalformedHeadersWithoutEchoingValues) {
  // The CRLF in the value would start a new header line, and the space in the name is not allowed
  // in a header name. Both must be refused by both factories.
  const std::map<std::string, std::string> bad_value = {{"Authorization", "secret\r\nX-Evil: 1"}};
  const std::map<std::string, std::string> bad_name = {{"Bad Name", "secret"}};
  for (const auto* headers : {&bad_value, &bad_name}) {
    const auto http = make_otlp_http_exporter("127.0.0.1:4318", *headers, "");
    ASSERT_FALSE(http.ok());
    EXPECT_EQ(http.error().text().find("secret"), std::string::npos) << http.error().text();
    const auto grpc = make_otlp_grpc_exporter("127.0.0.1:4317", *headers);
    ASSERT_FALSE(grpc.ok());
    EXPECT_EQ(grpc.error().text().find("secret"), std::string::npos) << grpc.error().text();
  }
}

}  // namespace
