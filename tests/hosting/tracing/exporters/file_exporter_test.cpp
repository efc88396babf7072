/*
 * Checks the file span exporter built by make_file_exporter. Each span becomes one JSON line
 * appended to the file, with a fixed key order, nested span contexts, typed attribute lists and
 * times in the process's local offset. The fixture gives each test a scratch directory, reads
 * files back as whole text or as lines, and fails the test if creating the exporter or exporting
 * fails. ScopedTimeZone sets a POSIX TZ string for one test or case, so the expected times do not
 * depend on the machine's zone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <ctime>
#include <fstream>
#include <sstream>

#include "hosting/tracing/exporters/exporter_factories.h"
#include "tests/hosting/configload/file_fixture.h"
#include "tests/support/time_zone.h"

namespace hosting::tracing {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

// 2024-03-05T06:07:08Z.
const system_clock::time_point kStart = system_clock::time_point(seconds(1709618828));

using ::hosting::testing::ScopedTimeZone;

// Fills the ids from lowercase hex: trace needs 32 digits and span 16. nibble handles only 0-9 and
// a-f, and the helper checks neither lengths nor digits.
context::SpanContext span_context(std::string_view trace, std::string_view span, std::uint8_t flags,
                                  std::string state, bool remote) {
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  context::SpanContext sc;
  for (std::size_t i = 0; i < 16; ++i)
    sc.trace_id[i] = nibble(trace[2 * i]) << 4 | nibble(trace[2 * i + 1]);
  for (std::size_t i = 0; i < 8; ++i)
    sc.span_id[i] = nibble(span[2 * i]) << 4 | nibble(span[2 * i + 1]);
  sc.flags = flags;
  sc.trace_state = std::move(state);
  sc.remote = remote;
  return sc;
}

class FileExporter : public FileFixture {
 protected:
  std::string read(const std::string& path) {
    // Opened in binary mode, so the bytes come back as written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(read(path));
    // Splits on newlines; a final newline adds no empty entry.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void export_to(const std::string& path, const std::vector<SpanData>& spans) {
    auto exporter = exporters::make_file_exporter(path);
    ASSERT_TRUE(exporter) << exporter.error().text();
    // A false result means success; otherwise it holds the error whose text is reported.
    auto failed = (*exporter)->export_spans(spans, seconds(1));
    EXPECT_FALSE(failed) << failed->text();
  }

  // The & in a value checks that the Resource list is escaped as well as the attributes.
  Resource resource{{{"service.name", std::string("svc")}, {"team", std::string("a&b")}}};
};

TEST_F(FileExporter, GoldenLines) {
  // In POSIX TZ strings the sign is west-positive, so XYZ-05:30 is five and a half hours ahead of
  // UTC and the start instant 06:07:08Z shows as 11:37:08+05:30.
  ScopedTimeZone zone("XYZ-05:30");
  SpanData root;
  root.name = "/tolvaran/clue/add";
  root.span_context =
      span_context("4bf92f3577b34da6a3ce929d0e0e4736", "00abbad3b4a0df1b", 1, "", false);
  root.kind = SpanKind::server;
  // 123 450 000 ns past the start prints as .12345: trailing zeros of the fraction are dropped,
  // and a whole second gets no fraction at all.
  root.start_time = kStart + nanoseconds(123450000);
  root.end_time = kStart + seconds(1);
  root.attributes = {{"http.method", std::string("POST")},
                     {"net.host.port", std::int64_t{8888}},
                     {"flag", false},
                     {"odd", std::string("<a> & \"q\"\\\n\t\x01 \xc3\xa9 \xff")}};
  root.status = StatusCode::error;
  root.status_description = "Invalid HTTP status code 999";
  root.dropped_attributes = 3;
  root.instrumentation_name = "tolvaran-hosting";
  root.resource = &resource;

  // The child copies the root and overrides most fields; the instrumentation name carries over,
  // and a null resource gives an empty Resource list.
  SpanData child = root;
  child.name = "/nothing";
  child.span_context =
      span_context("0af7651916cd43dd8448eb211c80319c", "b7c831c35306241b", 1, "", false);
  // A remote parent with trace state; the root has none and is written with a default parent whose
  // flags read 00.
  child.parent =
      span_context("0af7651916cd43dd8448eb211c80319c", "00abbad3b4a0df1b", 1, "k=v", true);
  child.start_time = kStart;
  // One nanosecond past the start shows all nine fraction digits.
  child.end_time = kStart + nanoseconds(1);
  child.attributes = {};
  child.status = StatusCode::unset;
  child.status_description = "";
  child.dropped_attributes = 0;
  child.resource = nullptr;

  const std::string path = dir_ / "spans.json";
  export_to(path, {root, child});
  EXPECT_THAT(
      lines(path),
      ElementsAre(
          R"({"Name":"/tolvaran/clue/add",)"
          R"("SpanContext":{"TraceID":"4bf92f3577b34da6a3ce929d0e0e4736","SpanID":"00f067aa0ba902b7","TraceFlags":"01","TraceState":"","Remote":false},)"
          R"("Parent":{"TraceID":"00000000000000000000000000000000","SpanID":"0000000000000000","TraceFlags":"00","TraceState":"","Remote":false},)"
          R"("SpanKind":2,"StartTime":"2024-03-05T11:37:08.12345+05:30","EndTime":"2024-03-05T11:37:09+05:30",)"
          R"("Attributes":[{"Key":"http.method","Value":{"Type":"STRING","Value":"POST"}},)"
          R"({"Key":"net.host.port","Value":{"Type":"INT64","Value":8888}},)"
          R"({"Key":"flag","Value":{"Type":"BOOL","Value":false}},)"
          R"({"Key":"odd","Value":{"Type":"STRING","Value":"\u003ca\u003e \u0026 \"q\"\\\n\t\u0001 é \ufffd"}}],)"
          R"("Events":null,"Links":null,"Status":{"Code":"Error","Description":"Invalid HTTP status code 999"},)"
          R"("DroppedAttributes":3,"DroppedEvents":0,"DroppedLinks":0,"ChildSpanCount":0,)"
          R"("Resource":[{"Key":"service.name","Value":{"Type":"STRING","Value":"svc"}},)"
          R"({"Key":"team","Value":{"Type":"STRING","Value":"a\u0026b"}}],)"
          R"("InstrumentationLibrary":{"Name":"tolvaran-hosting","Version":"","SchemaURL":""}})",
          R"({"Name":"/nothing",)"
          R"("SpanContext":{"TraceID":"0af7651916cd43dd8448eb211c80319c","SpanID":"b7ad6b7169203331","TraceFlags":"01","TraceState":"","Remote":false},)"
          R"("Parent":{"TraceID":"0af7651916cd43dd8448eb211c80319c","SpanID":"00f067aa0ba902b7","TraceFlags":"01","TraceState":"k=v","Remote":true},)"
          R"("SpanKind":2,"StartTime":"2024-03-05T11:37:08+05:30","EndTime":"2024-03-05T11:37:08.000000001+05:30",)"
          R"("Attributes":[],"Events":null,"Links":null,"Status":{"Code":"Unset","Description":""},)"
          R"("DroppedAttributes":0,"DroppedEvents":0,"DroppedLinks":0,"ChildSpanCount":0,)"
          R"("Resource":[],)"
          R"("InstrumentationLibrary":{"Name":"tolvaran-hosting","Version":"","SchemaURL":""}})"));
}

TEST_F(FileExporter, TimesCarryTheLocalOffset) {
  struct Case {
    const char* tz;
    nanoseconds after;
    const char* expected;
  };
  // UTC0 yields Z. XYZ+03 is three hours behind UTC, so 06:07:08 becomes 03:07:08-03:00, and 120
  // ns prints as .00000012.
  const Case cases[] = {
      {"UTC0", nanoseconds(0), "2024-03-05T06:07:08Z"},
      {"UTC0", nanoseconds(500000000), "2024-03-05T06:07:08.5Z"},
      {"XYZ+03", nanoseconds(120), "2024-03-05T03:07:08.00000012-03:00"},
      {"XYZ-14", nanoseconds(0), "2024-03-05T20:07:08+14:00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.tz);
    SpanData s;
    s.start_time = kStart + c.after;
    s.end_time = kStart + c.after;
    // Each case writes its own file, so exactly one line is expected.
    const std::string path = dir_ / (std::to_string(n++) + ".json");
    export_to(path, {s});
    auto line = lines(path);
    ASSERT_EQ(line.size(), 1u);
    auto parsed = boost::json::parse(line[0]).as_object();
    EXPECT_EQ(parsed.at("StartTime").as_string(), c.expected) << c.tz;
  }
}

TEST_F(FileExporter, AppendsAndCreatesWithMode0666) {
  // With a zero mask the file's mode is exactly what the exporter requests; the old mask is
  // restored right after the export, before the check.
  const mode_t old_mask = umask(0);
  const std::string fresh = dir_ / "fresh.json";
  SpanData s;
  s.name = "one";
  export_to(fresh, {s});
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // An existing file is appended to: its line stays first, and each export adds one line after it.
  const std::string existing = write("existing.json", "kept\n");
  export_to(existing, {s});
  s.name = "two";
  export_to(existing, {s});
  auto got = lines(existing);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "kept");
  EXPECT_THAT(got[1], ::testing::StartsWith(R"({"Name":"one",)"));
  EXPECT_THAT(got[2], ::testing::StartsWith(R"({"Name":"two",)"));
}

TEST_F(FileExporter, AnUnopenablePathFailsWithTheSystemsText) {
  const std::string path = dir_ / "missing" / "spans.json";
  auto exporter = exporters::make_file_exporter(path);
  ASSERT_FALSE(exporter);
  // The text joins a prefix, the open call with its path, and the system's message for a missing
  // directory.
  EXPECT_EQ(exporter.error().text(),
            "file exporter endpoint error: open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace hosting::tracing
