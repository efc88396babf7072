// Tracing as a caller and an operator see it: the trace headers of replies
// under each telemetry setting, the span file, and a span file that cannot
// be opened.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "tests/e2e/tolvaran_process.h"
#include "tests/support/grpc_collector.h"
#include "tests/support/http_receiver.h"

namespace tolvaran::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace json = boost::json;
namespace collector = opentelemetry::proto::collector::trace::v1;

constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";
constexpr std::string_view kParentId = "b7ad6b7169203331";

std::string traceparent_line(std::string_view flags) {
  return "traceparent: 00-" + std::string(kTraceId) + "-" + std::string(kParentId) + "-" +
         std::string(flags) + "\r\n";
}

// Sets an environment variable for the servers started during its life.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~EnvScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Tracing : public ServedTest {
 protected:
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Polls, bounded, until the file holds `n` complete lines.
  std::vector<std::string> wait_lines(const std::string& path, std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      auto lines = complete_lines(read(path));
      if (lines.size() >= n || std::chrono::steady_clock::now() > until) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// No "Telemetry" block still installs a provider, with a ratio of 0: a
// caller without a trace gets a new, unsampled one; a sampled caller gets a
// new span under its trace.
TEST_F(Tracing, WithoutATelemetryBlockRootsAreNewAndUnsampled) {
  ASSERT_NO_FATAL_FAILURE(serve());
  auto root = exchange(post("/nowhere", ""));
  ASSERT_TRUE(root);
  const std::string tp = root->header("Traceparent").value_or("");
  EXPECT_THAT(tp, MatchesRegex("00-[0-9a-f]{32}-[0-9a-f]{16}-00"));
  EXPECT_THAT(tp, ::testing::Not(MatchesRegex("00-0{32}-.*")));
  auto again = exchange(post("/nowhere", ""));
  ASSERT_TRUE(again);
  EXPECT_NE(again->header("Traceparent").value_or("").substr(3, 32), tp.substr(3, 32));

  auto child = exchange(post("/nowhere", traceparent_line("01")));
  ASSERT_TRUE(child);
  const std::string ctp = child->header("Traceparent").value_or("");
  EXPECT_THAT(ctp, MatchesRegex("00-" + std::string(kTraceId) + "-[0-9a-f]{16}-01"));
  EXPECT_THAT(ctp, ::testing::Not(HasSubstr(kParentId)));
}

// Disabled: no provider, so the reply repeats the caller's context as it
// came, and carries none when none came.
TEST_F(Tracing, DisabledRepeatsTheCallersContext) {
  ASSERT_NO_FATAL_FAILURE(
      serve("Telemetry:\n  Disabled: true\n  Endpoint: spans.json\n"
            "  Batcher: file\n"));
  auto r = exchange(post("/tolvaran/clue/add", traceparent_line("01") + "tracestate: k=v\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Traceparent"),
            "00-" + std::string(kTraceId) + "-" + std::string(kParentId) + "-01");
  EXPECT_EQ(r->header("Tracestate"), "k=v");
  auto bare = exchange(post("/tolvaran/clue/add", ""));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->header("Traceparent"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "spans.json"));
}

// Sampler 0 with the span file: an unsampled root is never written, a
// sampled caller's span is, with its remote parent, the HTTP attributes and
// the service name on the resource.
TEST_F(Tracing, ASampledCallersSpanIsWrittenToTheSpanFile) {
  EnvScope delay("OTEL_BSP_SCHEDULE_DELAY", "20");
  const std::string path = dir_ / "spans.json";
  ASSERT_NO_FATAL_FAILURE(
      serve("Telemetry:\n  Endpoint: " + path + "\n  Batcher: file\n  Sampler: 0\n"));
  auto unsampled = exchange(post("/tolvaran/clue/add?root=1", ""));
  ASSERT_TRUE(unsampled);
  EXPECT_THAT(unsampled->header("Traceparent").value_or(""), ::testing::EndsWith("-00"));

  auto sampled = exchange(
      post("/tolvaran/clue/add?child=1", traceparent_line("01") + "User-Agent: e2e-agent\r\n"));
  ASSERT_TRUE(sampled);
  EXPECT_EQ(sampled->status, 400);
  const std::string tp = sampled->header("Traceparent").value_or("");
  ASSERT_THAT(tp, MatchesRegex("00-" + std::string(kTraceId) + "-[0-9a-f]{16}-01"));

  auto lines = wait_lines(path, 1);
  ASSERT_EQ(lines.size(), 1u) << read(path);
  const json::object span = json::parse(lines[0]).as_object();
  EXPECT_EQ(span.at("Name"), "/tolvaran/clue/add");
  EXPECT_EQ(span.at("SpanKind"), 2);
  const auto& own = span.at("SpanContext").as_object();
  EXPECT_EQ(own.at("TraceID").as_string(), kTraceId);
  EXPECT_EQ(own.at("SpanID").as_string(), tp.substr(36, 16));
  EXPECT_EQ(own.at("TraceFlags"), "01");
  const auto& parent = span.at("Parent").as_object();
  EXPECT_EQ(parent.at("SpanID").as_string(), kParentId);
  EXPECT_EQ(parent.at("Remote"), true);

  std::map<std::string, json::value> attrs;
  for (const auto& a : span.at("Attributes").as_array()) {
    attrs[std::string(a.at("Key").as_string())] = a.at("Value").at("Value");
  }
  EXPECT_EQ(attrs["http.method"], "POST");
  EXPECT_EQ(attrs["http.target"], "/tolvaran/clue/add?child=1");
  EXPECT_EQ(attrs["http.route"], "/tolvaran/clue/add");
  EXPECT_EQ(attrs["http.server_name"], "e2e");
  EXPECT_EQ(attrs["http.user_agent"], "e2e-agent");
  EXPECT_EQ(attrs["http.status_code"], 400);
  EXPECT_EQ(attrs["net.peer.ip"], "127.0.0.1");
  EXPECT_EQ(span.at("Status").at("Code"), "Unset");
  EXPECT_EQ(span.at("Resource"), json::parse(R"([{"Key":"service.name",)"
                                             R"("Value":{"Type":"STRING","Value":"e2e"}}])"));
  EXPECT_EQ(span.at("InstrumentationLibrary").at("Name"), "tolvaran-hosting");
  EXPECT_EQ(process().text(Stream::err), "");
}

// A span file that cannot be opened: one error entry, no provider (the
// caller's context comes back as it was), and serving goes on.
TEST_F(Tracing, AnUnopenableSpanFileIsLoggedAndServingGoesOn) {
  const std::string path = dir_ / "missing" / "spans.json";
  ASSERT_NO_FATAL_FAILURE(serve("Telemetry:\n  Endpoint: " + path + "\n  Batcher: file\n"));
  auto entry = process().wait_for_line(Stream::err, "file exporter endpoint error");
  ASSERT_TRUE(entry) << process().text(Stream::err);
  EXPECT_THAT(*entry, HasSubstr(R"("content":"file exporter endpoint error: open )" + path +
                                R"(: No such file or directory","level":"error")"));

  auto r = exchange(post("/tolvaran/clue/add", traceparent_line("01")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->header("Traceparent"),
            "00-" + std::string(kTraceId) + "-" + std::string(kParentId) + "-01");
  EXPECT_EQ(complete_lines(process().text(Stream::err)).size(), 1u);
}

// A span file that is a FIFO would hold the start in its open until a
// reader came: it is refused as a file that cannot be opened.
TEST_F(Tracing, ASpanFileThatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string path = dir_ / "spans.fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(serve("Telemetry:\n  Endpoint: " + path + "\n  Batcher: file\n"));
  auto entry = process().wait_for_line(Stream::err, "file exporter endpoint error");
  ASSERT_TRUE(entry) << process().text(Stream::err);
  EXPECT_THAT(*entry, HasSubstr(R"("content":"file exporter endpoint error: open )" + path +
                                R"(: not a regular file","level":"error")"));
  auto r = exchange(post("/tolvaran/clue/add", ""));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

// "zipkin" posts the sampled spans to the collector URL; once the
// collector is gone, each failed export is an "[otel] error: %v" entry and
// replies are not affected.
TEST_F(Tracing, ZipkinExportsAndItsFailuresBecomeOtelErrorEntries) {
  EnvScope delay("OTEL_BSP_SCHEDULE_DELAY", "20");
  std::optional<hosting::testing::HttpReceiver> collector(std::in_place, "HTTP/1.1 202 Accepted");
  ASSERT_NO_FATAL_FAILURE(serve("Telemetry:\n  Endpoint: " + collector->url("/api/v2/spans") +
                                "\n  Batcher: zipkin\n"));
  auto first = exchange(post("/tolvaran/clue/add", traceparent_line("00") + "X-N: 1\r\n"));
  ASSERT_TRUE(first);
  // A caller's unsampled flag wins over a ratio of 1.
  EXPECT_THAT(first->header("Traceparent").value_or(""), ::testing::EndsWith("-00"));
  auto second = exchange(post("/tolvaran/clue/add", ""));
  ASSERT_TRUE(second);
  const std::string tp = second->header("Traceparent").value_or("");
  ASSERT_THAT(tp, MatchesRegex("00-[0-9a-f]{32}-[0-9a-f]{16}-01"));

  ASSERT_TRUE(collector->wait_for(1));
  auto posted = collector->received().at(0);
  EXPECT_EQ(posted.request_line, "POST /api/v2/spans HTTP/1.1");
  const json::array spans = json::parse(posted.body).as_array();
  ASSERT_EQ(spans.size(), 1u) << posted.body;
  EXPECT_EQ(spans[0].at("traceId").as_string(), tp.substr(3, 32));
  EXPECT_EQ(spans[0].at("id").as_string(), tp.substr(36, 16));
  EXPECT_EQ(spans[0].at("localEndpoint").at("serviceName").as_string(), "e2e");
  EXPECT_EQ(spans[0].at("tags").at("http.status_code").as_string(), "400");

  collector.reset();
  auto third = exchange(post("/tolvaran/clue/add", ""));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 400);
  auto entry = process().wait_for_line(Stream::err, "[otel] error: ");
  ASSERT_TRUE(entry) << process().text(Stream::err);
  EXPECT_THAT(*entry, HasSubstr(R"("content":"[otel] error: zipkin exporter: )"));
  EXPECT_THAT(*entry, HasSubstr(R"("level":"error")"));
}

// What every OTLP export of one sampled request must hold: its span under
// the caller's trace, with the service's name on the resource.
void expect_one_server_span(const collector::ExportTraceServiceRequest& request,
                            const std::string& traceparent) {
  ASSERT_EQ(request.resource_spans_size(), 1);
  const auto& rs = request.resource_spans(0);
  bool named = false;
  for (const auto& kv : rs.resource().attributes()) {
    if (kv.key() == "service.name") named = kv.value().string_value() == "e2e";
  }
  EXPECT_TRUE(named) << request.ShortDebugString();
  ASSERT_EQ(rs.scope_spans_size(), 1);
  ASSERT_EQ(rs.scope_spans(0).spans_size(), 1);
  const auto& span = rs.scope_spans(0).spans(0);
  EXPECT_EQ(span.name(), "/tolvaran/clue/add");
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
  };
  EXPECT_EQ(hex(span.trace_id()), kTraceId);
  EXPECT_EQ(hex(span.span_id()), traceparent.substr(36, 16));
  EXPECT_EQ(hex(span.parent_span_id()), kParentId);
}

// The OTLP exporters come from the exporter module, which the service loads
// only when "Telemetry" asks for one of them: a sampled request's span
// reaches a gRPC collector, with "OtlpHeaders" as metadata.
TEST_F(Tracing, OtlpGrpcExportsThroughTheExporterModule) {
  EnvScope delay("OTEL_BSP_SCHEDULE_DELAY", "20");
  hosting::testing::GrpcCollector collector;
  ASSERT_GT(collector.port(), 0);
  ASSERT_NO_FATAL_FAILURE(serve(
      fmt::format("Telemetry:\n  Endpoint: 127.0.0.1:{}\n  Batcher: otlpgrpc\n  OtlpHeaders:\n"
                  "    X-Tenant: acme\n",
                  collector.port())));
  auto r = exchange(post("/tolvaran/clue/add", traceparent_line("01")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  const std::string tp = r->header("Traceparent").value_or("");
  ASSERT_THAT(tp, MatchesRegex("00-" + std::string(kTraceId) + "-[0-9a-f]{16}-01"));

  auto request = collector.first();
  ASSERT_TRUE(request) << process().text(Stream::err);
  expect_one_server_span(*request, tp);
  EXPECT_EQ(collector.metadata("x-tenant"), "acme");
}

// The same module's HTTP exporter: one protobuf POST to the standard path.
TEST_F(Tracing, OtlpHttpExportsThroughTheExporterModule) {
  EnvScope delay("OTEL_BSP_SCHEDULE_DELAY", "20");
  hosting::testing::HttpReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(serve(
      fmt::format("Telemetry:\n  Endpoint: 127.0.0.1:{}\n  Batcher: otlphttp\n", receiver.port())));
  auto r = exchange(post("/tolvaran/clue/add", traceparent_line("01")));
  ASSERT_TRUE(r);
  const std::string tp = r->header("Traceparent").value_or("");
  ASSERT_THAT(tp, MatchesRegex("00-" + std::string(kTraceId) + "-[0-9a-f]{16}-01"));

  ASSERT_TRUE(receiver.wait_for(1)) << process().text(Stream::err);
  const auto posted = receiver.received().at(0);
  EXPECT_EQ(posted.request_line, "POST /v1/traces HTTP/1.1");
  EXPECT_EQ(posted.headers.at("content-type"), "application/x-protobuf");
  collector::ExportTraceServiceRequest request;
  ASSERT_TRUE(request.ParseFromString(posted.body));
  expect_one_server_span(request, tp);
}

// A client's bytes that are not UTF-8, here in the path of a 404 (the span
// is named after the decoded path) and in its User-Agent, must not make a
// collector's strict decoder refuse the batch: they arrive as U+FFFD.
TEST_F(Tracing, ClientBytesThatAreNotUtf8ReachTheCollectorRepaired) {
  EnvScope delay("OTEL_BSP_SCHEDULE_DELAY", "20");
  hosting::testing::HttpReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(serve(
      fmt::format("Telemetry:\n  Endpoint: 127.0.0.1:{}\n  Batcher: otlphttp\n", receiver.port())));
  auto r = exchange(post("/bad%FFpath", "User-Agent: \xFF\xFE\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  ASSERT_TRUE(receiver.wait_for(1)) << process().text(Stream::err);
  collector::ExportTraceServiceRequest request;
  ASSERT_TRUE(request.ParseFromString(receiver.received().at(0).body))
      << "a strict decoder refused the batch";
  ASSERT_EQ(request.resource_spans_size(), 1);
  ASSERT_EQ(request.resource_spans(0).scope_spans_size(), 1);
  ASSERT_EQ(request.resource_spans(0).scope_spans(0).spans_size(), 1);
  const auto& span = request.resource_spans(0).scope_spans(0).spans(0);
  EXPECT_EQ(span.name(), "/bad\uFFFDpath");
  std::optional<std::string> agent;
  for (const auto& kv : span.attributes()) {
    if (kv.key() == "http.user_agent") agent = kv.value().string_value();
  }
  EXPECT_EQ(agent, "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace tolvaran::e2e
