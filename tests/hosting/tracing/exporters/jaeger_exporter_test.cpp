/*
 * Checks the Jaeger exporter from end to end. Spans from SpanFixture go through
 * make_jaeger_exporter or the jaeger encoder functions and come out as Thrift bytes, either on a
 * loopback UDP socket or in an HTTP POST. The schema-less thrift_test reader then decodes those
 * bytes, so field ids and tag types are checked without using the encoder's own code.
 * expect_fixture_batch holds the expectations for the fixture's two spans and is shared by the
 * agent path, the collector path and the dropped-span path. The last test decodes the same bytes
 * with Python's Thrift library through a helper script and compares its JSON with to_json of the
 * C++ reader; it is skipped when that library is absent.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "hosting/tracing/exporters/exporter_factories.h"
#include "hosting/tracing/exporters/jaeger_thrift.h"
#include "tests/hosting/tracing/exporters/thrift_reader.h"
#include "tests/hosting/tracing/span_fixture.h"
#include "tests/support/http_receiver.h"

namespace {

using namespace std::chrono_literals;
using hosting::testing::HttpReceiver;
using hosting::tracing::SpanData;
using hosting::tracing::exporters::make_jaeger_exporter;
using thrift_test::Value;

// Thrift message type for a oneway call: emitBatch to the agent gets no reply.
constexpr int oneway = 4;
// Jaeger TagType numbers as they appear in field 2 of each decoded Tag struct.
constexpr int tag_string = 0, tag_bool = 2, tag_long = 3;

// A UDP socket on loopback that the agent exporter sends to.
class UdpSink {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
  // back. A failed bind is recorded in bound_ instead of aborting, so EndpointForms can report a
  // host without IPv6 loopback.
  explicit UdpSink(bool v6) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // sockaddr_storage fits either family; the port is read through the cast that matches v6.
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~UdpSink() { ::close(fd_); }

  bool bound() const { return bound_; }
  int port() const { return port_; }

  // The next datagram, or nothing within the bound.
  std::optional<std::string> receive(std::chrono::milliseconds bound = 5s) {
    // poll waits at most bound; a timeout (0) or an error (-1) gives nullopt.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
    // 70000 bytes is more than a UDP length field can describe (65535), so recv never truncates a
    // datagram; the string is shrunk to the received length afterwards.
    std::string buf(70000, '\0');
    const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

 private:
  int fd_;
  bool bound_ = false;
  int port_ = 0;
};

// A decoded Jaeger tag: its TagType and the value taken from the field that type selects.
struct TagValue {
  int type;
  Value value;
};

// Turns a decoded list<Tag> into a map keyed by field 1. Field 3 is read for strings, 5 for bools
// and 6 for every other type. With duplicate keys the first tag is kept, because emplace does not
// overwrite.
std::map<std::string, TagValue> tags_of(const Value& list) {
  std::map<std::string, TagValue> out;
  for (const auto& tag : list.list().items) {
    const int type = static_cast<int>(tag.at(2).i());
    const int value_field = type == tag_string ? 3 : type == tag_bool ? 5 : 6;
    out.emplace(tag.at(1).s(), TagValue{type, tag.at(value_field)});
  }
  return out;
}

// Everything the fixture's two spans must become in a Jaeger Batch.
void expect_fixture_batch(const Value& batch) {
  // Batch field 1 is the process: its field 1 is the service name and its field 2 holds the tags.
  const Value& process = batch.at(1);
  EXPECT_EQ(process.at(1).s(), "crm-api");
  const auto process_tags = tags_of(process.at(2));
  // Exactly two process tags are expected, because the resource's service.name is carried only as
  // the process name.
  ASSERT_EQ(process_tags.size(), 2u) << "service.name is the service name, not a tag";
  EXPECT_EQ(process_tags.at("deployment.environment").type, tag_string);
  EXPECT_EQ(process_tags.at("deployment.environment").value.s(), "test");
  EXPECT_EQ(process_tags.at("host.cores").type, tag_long);
  EXPECT_EQ(process_tags.at("host.cores").value.i(), 8);

  // Batch field 2 is the span list, in the order the spans were passed in.
  const auto& spans = batch.at(2).list().items;
  ASSERT_EQ(spans.size(), 2u);

  const Value& server = spans[0];
  // The 128-bit trace id is split into two i64 halves. The high half 0xf102... has its top bit set
  // and so decodes as negative, hence the unsigned cast.
  EXPECT_EQ(server.at(1).i(), 0x090a0b0c0d0e0f10);                               // traceIdLow
  EXPECT_EQ(static_cast<std::uint64_t>(server.at(2).i()), 0xf102030405060708u);  // traceIdHigh
  EXPECT_EQ(static_cast<std::uint64_t>(server.at(3).i()), 0xa1a2a3a4a5a6a7a8u);
  EXPECT_EQ(server.at(4).i(), 0x1112131415161718);  // parentSpanId
  EXPECT_EQ(server.at(5).s(), "/tolvaran/customer");
  // Field 6 holds the references. A span with a parent gets one CHILD_OF reference, whose fields
  // 2, 3 and 4 repeat traceIdLow, traceIdHigh and the parent span id.
  const auto& refs = server.at(6).list().items;
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].at(1).i(), 0);  // CHILD_OF
  EXPECT_EQ(refs[0].at(2).i(), 0x090a0b0c0d0e0f10);
  EXPECT_EQ(static_cast<std::uint64_t>(refs[0].at(3).i()), 0xf102030405060708u);
  EXPECT_EQ(refs[0].at(4).i(), 0x1112131415161718);
  EXPECT_EQ(server.at(7).i(), 1);
  EXPECT_EQ(server.at(8).i(), 1'700'000'000'123'456);  // microseconds
  EXPECT_EQ(server.at(9).i(), 1'544);
  const auto server_tags = tags_of(server.at(10));
  // Each expected server tag with its Jaeger type. The status code is a long, net.peer.port keeps
  // its negative value -1, and an ERROR status adds error=true beside otel.status_code and
  // otel.status_description.
  const std::vector<std::tuple<std::string, int, std::variant<std::string, std::int64_t, bool>>>
      expected = {
          {"http.method", tag_string, std::string("POST")},
          {"http.status_code", tag_long, std::int64_t{500}},
          {"http.retried", tag_bool, true},
          {"net.peer.port", tag_long, std::int64_t{-1}},
          {"span.kind", tag_string, std::string("server")},
          {"otel.library.name", tag_string, std::string("tolvaran")},
          {"otel.status_code", tag_string, std::string("ERROR")},
          {"otel.status_description", tag_string, std::string("upstream failed")},
          {"error", tag_bool, true},
      };
  // The size is checked first, so an unexpected extra tag fails even though the loop only looks up
  // expected keys.
  EXPECT_EQ(server_tags.size(), expected.size());
  for (const auto& [key, type, value] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(server_tags.contains(key));
    const auto& tag = server_tags.at(key);
    EXPECT_EQ(tag.type, type);
    // The variant alternative decides which accessor reads the value, matching the tag type
    // checked just above.
    if (auto* s = std::get_if<std::string>(&value)) {
      EXPECT_EQ(tag.value.s(), *s);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
      EXPECT_EQ(tag.value.i(), *i);
    } else {
      EXPECT_EQ(tag.value.b(), std::get<bool>(value));
    }
  }

  // The second fixture span is a root: parent id 0, no references field, no kind or error tag, an
  // OK status, and its two dropped attributes reported as a tag.
  const Value& root = spans[1];
  EXPECT_EQ(root.at(1).i(), 2);
  EXPECT_EQ(root.at(2).i(), 1);
  EXPECT_EQ(root.at(4).i(), 0);
  // has rather than an empty list: the references field must be absent altogether.
  EXPECT_FALSE(root.has(6)) << "a root span has no references";
  EXPECT_EQ(root.at(9).i(), 1);
  const auto root_tags = tags_of(root.at(10));
  EXPECT_FALSE(root_tags.contains("span.kind")) << "internal spans carry no kind tag";
  EXPECT_FALSE(root_tags.contains("error"));
  EXPECT_EQ(root_tags.at("otel.status_code").value.s(), "OK");
  EXPECT_EQ(root_tags.at("otel.dropped_attributes_count").value.i(), 2);
}

// Agent path: one export of the fixture must arrive as a single compact-protocol datagram carrying
// a oneway emitBatch, whose argument 1 is the Batch.
TEST(JaegerAgentExporter, SendsOnewayEmitBatchInCompactThrift) {
  SpanFixture f;
  UdpSink sink(false);
  auto exporter = make_jaeger_exporter(fmt::format("udp://127.0.0.1:{}", sink.port()));
  ASSERT_TRUE(exporter.ok()) << exporter.error().text();
  const auto status = (*exporter)->export_spans(f.spans, 1s);
  // export_spans returns an error only on failure, so an empty result means success.
  ASSERT_FALSE(status) << status->text();

  const auto datagram = sink.receive();
  ASSERT_TRUE(datagram);
  const auto message = thrift_test::read_compact_message(*datagram);
  EXPECT_EQ(message.name, "emitBatch");
  EXPECT_EQ(message.type, oneway);
  expect_fixture_batch(message.args.at(1));
}

// The scheme matches in any case and an IPv6 literal loses its brackets.
TEST(JaegerAgentExporter, EndpointForms) {
  SpanFixture f;
  // The second form adds brackets and a path; binding the sink to ::1 proves the datagram went to
  // the IPv6 literal.
  for (const auto& [pattern, v6] :
       {std::pair{"UDP://127.0.0.1:{}", false}, std::pair{"Udp://[::1]:{}/ignored/path", true}}) {
    SCOPED_TRACE(pattern);
    UdpSink sink(v6);
    // Without IPv6 loopback, that form is recorded as a failure and the loop goes on to the next
    // pattern.
    if (!sink.bound()) {
      ADD_FAILURE() << "cannot bind the loopback address";
      continue;
    }
    // fmt::runtime is needed because the pattern is not a compile-time format string.
    auto exporter = make_jaeger_exporter(fmt::format(fmt::runtime(pattern), sink.port()));
    ASSERT_TRUE(exporter.ok()) << exporter.error().text();
    ASSERT_FALSE((*exporter)->export_spans(f.spans, 1s));
    const auto datagram = sink.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(thrift_test::read_compact_message(*datagram).name, "emitBatch");
  }
}

// Endpoints that could never reach an agent or a collector fail at creation,
// as an exporter that cannot be made, instead of failing every export.
TEST(JaegerExporterFactory, RefusesWhatIsNotAnAgentOrCollectorUrl) {
  // In order: no scheme, no scheme, a scheme that is neither udp nor http, an unclosed bracket, a
  // non-numeric port, and no host. Each error text must quote the endpoint it refused.
  for (const char* endpoint : {"127.0.0.1:6831", "localhost", "ftp://collector/api/traces",
                               "udp://[::1:6831", "udp://host:68x1", ":6831"}) {
    SCOPED_TRACE(endpoint);
    const auto exporter = make_jaeger_exporter(endpoint);
    ASSERT_FALSE(exporter.ok());
    EXPECT_NE(exporter.error().text().find(endpoint), std::string::npos) << exporter.error().text();
  }
}

// A span too large for any datagram is dropped and reported; the others in
// the batch still go out.
TEST(JaegerAgentExporter, DropsAndReportsSpansLargerThanAPacket) {
  SpanFixture f;
  // A copy of the root span with a 70000-byte attribute. It sits between the two fixture spans, so
  // the datagram that remains must still match expect_fixture_batch exactly.
  SpanData huge = f.spans[1];
  huge.name = "huge";
  huge.attributes = {{"blob", std::string(70'000, 'x')}};
  std::vector<SpanData> batch = {f.spans[0], huge, f.spans[1]};

  UdpSink sink(false);
  auto exporter = make_jaeger_exporter(fmt::format("udp://127.0.0.1:{}", sink.port()));
  ASSERT_TRUE(exporter.ok());
  const auto status = (*exporter)->export_spans(batch, 1s);
  // Here an error is expected, naming the one dropped span, even though the other two were sent.
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("1 span(s)"), std::string::npos) << status->text();

  // A single datagram is read: the two surviving spans fit in it, in the fixture's order.
  const auto datagram = sink.receive();
  ASSERT_TRUE(datagram);
  expect_fixture_batch(thrift_test::read_compact_message(*datagram).args.at(1));
}

// Batches larger than a packet are split; every datagram stays within the
// limit and the spans arrive complete and in order.
TEST(JaegerAgentEncoding, SplitsBatchesAtThePacketLimit) {
  SpanFixture f;
  std::vector<SpanData> batch;
  // Forty spans alternate between the fixture's two. Each is renamed and padded by 7*i bytes (0 to
  // 273), so sizes grow and no single span exceeds the limit.
  for (int i = 0; i < 40; ++i) {
    SpanData s = f.spans[i % 2];
    s.name = fmt::format("span-{}", i);
    s.attributes.push_back({"padding", std::string(static_cast<std::size_t>(i * 7), 'p')});
    batch.push_back(s);
  }
  // A 1500-byte limit forces several datagrams; the test requires more than three.
  constexpr std::size_t limit = 1500;
  const auto encoded =
      hosting::tracing::exporters::jaeger::encode_emit_batch_compact(&f.resource, batch, limit);
  EXPECT_EQ(encoded.oversized, 0u);
  ASSERT_GT(encoded.datagrams.size(), 3u);

  std::vector<std::string> names;
  for (const auto& datagram : encoded.datagrams) {
    EXPECT_LE(datagram.size(), limit);
    const auto batch_value = thrift_test::read_compact_message(datagram).args.at(1);
    EXPECT_EQ(batch_value.at(1).at(1).s(), "crm-api") << "every datagram names the process";
    // The names gathered from all datagrams must equal the input order, so the split lost,
    // duplicated or reordered nothing.
    for (const auto& span : batch_value.at(2).list().items) names.push_back(span.at(5).s());
  }
  ASSERT_EQ(names.size(), batch.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], batch[i].name);
}

// Thrift strings are UTF-8 text: a client's bytes that are not arrive as
// U+FFFD, in the collector's and in the agent's encoding alike.
TEST(JaegerThrift, TextsThatAreNotUtf8AreRepaired) {
  namespace jaeger = hosting::tracing::exporters::jaeger;
  SpanFixture f;
  f.spoil();
  // The same checks run for both encodings: the process tag's key and value, the span name (field
  // 5), the user-agent value, a tag key and the status description all read kClientBytesRepaired.
  auto expect_repaired = [](const Value& batch) {
    const auto process_tags = tags_of(batch.at(1).at(2));
    ASSERT_TRUE(process_tags.contains(kClientBytesRepaired));
    EXPECT_EQ(process_tags.at(kClientBytesRepaired).value.s(), kClientBytesRepaired);
    const Value& server = batch.at(2).list().items.at(0);
    EXPECT_EQ(server.at(5).s(), kClientBytesRepaired);
    const auto tags = tags_of(server.at(10));
    ASSERT_TRUE(tags.contains("http.user_agent") && tags.contains(kClientBytesRepaired) &&
                tags.contains("otel.status_description"));
    EXPECT_EQ(tags.at("http.user_agent").value.s(), kClientBytesRepaired);
    EXPECT_EQ(tags.at(kClientBytesRepaired).value.s(), "value");
    EXPECT_EQ(tags.at("otel.status_description").value.s(), kClientBytesRepaired);
  };
  // Collector encoding: a bare binary-protocol Batch struct.
  expect_repaired(
      thrift_test::read_binary_struct(jaeger::encode_batch_binary(&f.resource, f.spans)));
  // Agent encoding; a 65000-byte limit must hold the fixture in one datagram.
  const auto agent = jaeger::encode_emit_batch_compact(&f.resource, f.spans, 65000);
  ASSERT_EQ(agent.datagrams.size(), 1u);
  expect_repaired(thrift_test::read_compact_message(agent.datagrams[0]).args.at(1));
}

// Collector path: the exporter POSTs the binary Batch to the URL's path and query unchanged, as
// application/x-thrift, and a 202 reply counts as success.
TEST(JaegerCollectorExporter, PostsBinaryThriftBatch) {
  SpanFixture f;
  HttpReceiver receiver;
  receiver.reply_with("HTTP/1.1 202 Accepted");
  auto exporter = make_jaeger_exporter(
      fmt::format("http://127.0.0.1:{}/api/traces?format=jaeger.thrift", receiver.port()));
  ASSERT_TRUE(exporter.ok()) << exporter.error().text();
  const auto status = (*exporter)->export_spans(f.spans, 5s);
  ASSERT_FALSE(status) << status->text();

  const auto requests = receiver.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/traces?format=jaeger.thrift");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-thrift");
  expect_fixture_batch(thrift_test::read_binary_struct(requests[0].body));
}

TEST(JaegerCollectorExporter, ReportsRefusalsAndUnreachableCollectors) {
  SpanFixture f;
  // The URL outlives the receiver. The first export sees a 503 that must appear in the error;
  // afterwards nothing listens on that port, and the error must name the jaeger collector.
  std::string refused_url;
  {
    HttpReceiver receiver;
    receiver.reply_with("HTTP/1.1 503 Service Unavailable", "overloaded");
    refused_url = fmt::format("http://127.0.0.1:{}/api/traces", receiver.port());
    auto exporter = make_jaeger_exporter(refused_url);
    ASSERT_TRUE(exporter.ok());
    const auto status = (*exporter)->export_spans(f.spans, 5s);
    ASSERT_TRUE(status);
    EXPECT_NE(status->text().find("503"), std::string::npos) << status->text();
  }
  // The receiver is gone, so nothing listens on its port any more.
  auto exporter = make_jaeger_exporter(refused_url);
  ASSERT_TRUE(exporter.ok());
  const auto status = (*exporter)->export_spans(f.spans, 2s);
  ASSERT_TRUE(status);
  EXPECT_NE(status->text().find("jaeger collector"), std::string::npos) << status->text();
}

// --- Cross-check against the Apache Thrift Python library ---

constexpr const char* python = "/usr/bin/python3";

// True when python3 imports thrift with exit status 0; its output is discarded.
bool python_thrift_available() {
  return std::system(fmt::format("{} -c 'import thrift' >/dev/null 2>&1", python).c_str()) == 0;
}

// Writes the bytes to a temporary file named by mode and process id, runs thrift_dump.py on it,
// and parses the script's stdout as JSON. A pipe that cannot open gives rc -1. The file is removed
// before a nonzero rc throws with the output.
boost::json::value python_decode(const std::string& mode, const std::string& bytes) {
  const auto path =
      std::filesystem::temp_directory_path() / fmt::format("jaeger-{}-{}.bin", mode, ::getpid());
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string command =
      fmt::format("{} {}/tests/hosting/tracing/exporters/thrift_dump.py {} {}", python,
                  TOLVARAN_SOURCE_DIR, mode, path.string());
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buf[4096];
  // Reads until end of file; the final fread may return 0, which appends nothing.
  while (pipe && !std::feof(pipe)) {
    const auto n = std::fread(buf, 1, sizeof buf, pipe);
    output.append(buf, n);
  }
  const int rc = pipe ? ::pclose(pipe) : -1;
  std::filesystem::remove(path);
  if (rc != 0) throw std::runtime_error("python decoder failed: " + output);
  return boost::json::parse(output);
}

TEST(JaegerThriftCrossCheck, PythonThriftDecodesTheSameValues) {
  if (!python_thrift_available()) GTEST_SKIP() << "python3-thrift is not installed";
  SpanFixture f;
  namespace jaeger = hosting::tracing::exporters::jaeger;
  // Twenty spans: past the fifteen that fit a compact list's short header.
  std::vector<SpanData> spans;
  for (int i = 0; i < 20; ++i) spans.push_back(f.spans[i % 2]);

  // Python's reading of the binary struct must equal to_json of this reader's result for the same
  // bytes.
  const auto binary = jaeger::encode_batch_binary(&f.resource, spans);
  EXPECT_EQ(python_decode("binary-struct", binary),
            thrift_test::to_json(thrift_test::read_binary_struct(binary)));

  // 65000 bytes keeps all twenty spans in one datagram, so the list needs the long size form.
  const auto datagrams = jaeger::encode_emit_batch_compact(&f.resource, spans, 65000);
  ASSERT_EQ(datagrams.datagrams.size(), 1u);
  const auto message = thrift_test::read_compact_message(datagrams.datagrams[0]);
  ASSERT_EQ(message.args.at(1).at(2).list().items.size(), spans.size());
  // Header fields are wrapped with args in one object, the shape the script prints in
  // compact-message mode.
  const boost::json::value ours = {{"name", message.name},
                                   {"type", message.type},
                                   {"seqid", message.seq_id},
                                   {"args", thrift_test::to_json(message.args)}};
  EXPECT_EQ(python_decode("compact-message", datagrams.datagrams[0]), ours);
}

}  // namespace
