/*
 * Drives the metrics handler end to end: each test fills a registry, scrapes it through a blocking
 * call into a buffered writer, and inspects status, headers and body, undoing gzip and the
 * length-delimited protobuf where they were negotiated. The handler adds its own scrape series, an
 * in-flight gauge and a per-code request counter, and handlers built over one registry share them.
 * A failed collection becomes a 500 that the next scrape counts, and the text form is checked
 * against promtool when it is installed.
 */
#include "hosting/exposition/metrics_handler.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/exposition_model.pb.h"
#include "hosting/metrics/histogram_vec.h"
#include "hosting/metrics/protobuf_format.h"
#include "hosting/metrics/recording_switch.h"
#include "hosting/metrics/registry.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/metrics/text_format.h"

namespace hosting::exposition {
namespace {

using metrics::CounterVec;
using metrics::HistogramVec;
using metrics::MetricOptions;

struct Reply {
  int status;
  http::Headers headers;
  std::string body;
};

// Sends a GET for /metrics with an empty body from a fixed loopback peer, adding each given
// header, and returns status, headers and body as the writer holds them.
Reply scrape(const http::Handler& handler, std::vector<http::Headers::Entry> headers = {}) {
  http::Request r;
  r.method = "GET";
  r.target = r.path = "/metrics";
  r.body = std::make_shared<http::MemoryBodyReader>();
  r.remote_addr = "127.0.0.1:40000";
  for (const auto& [n, v] : headers) r.headers.add(n, v);
  http::BufferedResponseWriter w;
  http::run_blocking(handler(w, r));
  return {w.status(), w.headers(), w.body()};
}

// Window bits of 16 + MAX_WBITS ask zlib to expect a gzip wrapper; the output is sized at twenty
// times the input plus 1024 bytes because one Z_FINISH call cannot grow it, so a larger result
// fails rather than being cut. Trailing input after the stream also throws, and the result is
// trimmed to total_out.
std::string gunzip(const std::string& data) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out(data.size() * 20 + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || zs.avail_in != 0) throw std::runtime_error("not one gzip member");
  out.resize(zs.total_out);
  return out;
}

// Each message is a varint32 length followed by that many bytes of MetricFamily; PushLimit keeps
// parsing inside one message so the next length is read from the right place, and the loop ends
// when no further varint can be read.
std::vector<metrics::wire::MetricFamily> decode(const std::string& data) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            static_cast<int>(data.size()));
  std::vector<metrics::wire::MetricFamily> out;
  std::uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    auto limit = in.PushLimit(static_cast<int>(size));
    out.emplace_back();
    EXPECT_TRUE(out.back().ParseFromCodedStream(&in));
    in.PopLimit(limit);
  }
  return out;
}

// A registry of the test's own with one counter and one histogram series.
struct Fixture {
  metrics::Registry registry;
  std::shared_ptr<CounterVec> codes = std::make_shared<CounterVec>(
      MetricOptions{"", "", "requests_total", "Requests."}, std::vector<std::string>{"code"});
  std::shared_ptr<HistogramVec> durations =
      std::make_shared<HistogramVec>(MetricOptions{"", "", "duration_ms", "Durations."},
                                     std::vector<std::string>{}, std::vector<double>{5, 10});

  // One observation of 7 lands above the 5 bucket and within the 10 one, giving the expected
  // bucket counts 0, 1 and 1 with sum 7 and count 1.
  Fixture() {
    EXPECT_FALSE(registry.add(codes));
    EXPECT_FALSE(registry.add(durations));
    codes->with({"200"}).inc();
    durations->with(std::span<const std::string_view>{}).observe(7);
  }
};

// The gauge reads 1 because the scrape being served counts itself; the counter's sample lines
// follow in each test.
const std::string kScrapeSeries =
    "# HELP promhttp_metric_handler_requests_in_flight Current number of scrapes being served.\n"
    "# TYPE promhttp_metric_handler_requests_in_flight gauge\n"
    "promhttp_metric_handler_requests_in_flight 1\n"
    "# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP status code.\n"
    "# TYPE promhttp_metric_handler_requests_total counter\n";

// Both scrapes, without Accept and with text/plain, get text. In the second body the families
// appear in name order and the scrape counter already holds 1 for code 200, the first scrape, so a
// scrape is not counted in its own body; codes 500 and 503 appear at zero.
TEST(MetricsHandler, TextByDefaultWithItsOwnScrapeSeries) {
  Fixture f;
  auto handler = make_metrics_handler(f.registry);
  auto first = scrape(handler);
  auto second = scrape(handler, {{"Accept", "text/plain"}});
  for (const auto* reply : {&first, &second}) {
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->headers.get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_FALSE(reply->headers.has("Content-Encoding"));
  }
  EXPECT_EQ(second.body,
            "# HELP duration_ms Durations.\n"
            "# TYPE duration_ms histogram\n"
            "duration_ms_bucket{le=\"5\"} 0\n"
            "duration_ms_bucket{le=\"10\"} 1\n"
            "duration_ms_bucket{le=\"+Inf\"} 1\n"
            "duration_ms_sum 7\n"
            "duration_ms_count 1\n" +
                kScrapeSeries +
                "promhttp_metric_handler_requests_total{code=\"200\"} 1\n"
                "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
                "promhttp_metric_handler_requests_total{code=\"503\"} 0\n"
                "# HELP requests_total Requests.\n"
                "# TYPE requests_total counter\n"
                "requests_total{code=\"200\"} 1\n");
}

TEST(MetricsHandler, ProtobufWhenAskedAndGzipWhenListed) {
  Fixture f;
  auto handler = make_metrics_handler(f.registry);
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
      "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3";

  auto reply = scrape(handler, {{"Accept", proto}});
  EXPECT_EQ(reply.headers.get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
  auto families = decode(reply.body);
  // Four families in name order: duration_ms, the in-flight gauge, the scrape counter with one
  // series each for 200, 500 and 503, and requests_total.
  ASSERT_EQ(families.size(), 4u);
  EXPECT_EQ(families[0].name(), "duration_ms");
  EXPECT_EQ(families[0].metric(0).histogram().sample_count(), 1u);
  EXPECT_EQ(families[1].name(), "promhttp_metric_handler_requests_in_flight");
  EXPECT_EQ(families[1].metric(0).gauge().value(), 1);
  EXPECT_EQ(families[2].metric_size(), 3);

  auto zipped = scrape(handler, {{"Accept", proto}, {"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.headers.get("Content-Encoding"), "gzip");
  auto unzipped = decode(gunzip(zipped.body));
  ASSERT_EQ(unzipped.size(), 4u);
  EXPECT_EQ(unzipped[2].metric(0).counter().value(), 1);  // the scrape before it

  // No Accept header, so text, yet gzip still applies because Accept-Encoding lists it.
  auto text = scrape(handler, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(text.headers.get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(text.headers.get("Content-Encoding"), "gzip");
  EXPECT_NE(gunzip(text.body).find("requests_total{code=\"200\"} 1\n"), std::string::npos);
}

// A collector that fails while `fail` is set, as a broken /proc read would.
class Flaky final : public metrics::Collector {
 public:
  std::vector<std::string> family_names() const override { return {"flaky"}; }
  void collect(std::vector<metrics::MetricFamily>&) const override {
    if (fail) throw std::runtime_error("source unreadable");
  }
  std::atomic<bool> fail{true};
};

// The failure is a plain-text 500 left uncompressed although gzip was accepted, and the message
// names the failing family. Once the collector recovers, the next scrape shows code 500 counted
// once.
TEST(MetricsHandler, FailedGatherIsA500AndCounted) {
  Fixture f;
  auto flaky = std::make_shared<Flaky>();
  ASSERT_FALSE(f.registry.add(flaky));
  auto handler = make_metrics_handler(f.registry);

  auto failed = scrape(handler, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(failed.headers.has("Content-Encoding"));
  EXPECT_EQ(failed.body,
            "An error has occurred while serving metrics:\n\ncollecting flaky: source "
            "unreadable\n");

  flaky->fail = false;
  auto ok = scrape(handler);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("promhttp_metric_handler_requests_total{code=\"500\"} 1\n"),
            std::string::npos);
  EXPECT_NE(ok.body.find("promhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);
}

// After one scrape through a and one through b, the third through a sees code 200 at 2, so both
// handlers update the same counter.
TEST(MetricsHandler, HandlersOverOneRegistryShareTheScrapeSeries) {
  Fixture f;
  auto a = make_metrics_handler(f.registry);
  auto b = make_metrics_handler(f.registry);
  scrape(a);
  scrape(b);
  auto reply = scrape(a);
  EXPECT_NE(reply.body.find("promhttp_metric_handler_requests_total{code=\"200\"} 2\n"),
            std::string::npos);
  // The gauge went back to 0 after each scrape: only this one is in flight.
  EXPECT_NE(reply.body.find("promhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);
}

// Without a registry the handler serves the process-wide series; most only need to be present, but
// the open connection count must read 0.
TEST(MetricsHandler, ProcessRegistryCarriesProcessAndRuntimeSeries) {
  auto handler = make_metrics_handler();
  auto reply = scrape(handler);
  ASSERT_EQ(reply.status, 200) << reply.body;
  for (const char* series :
       {"\nprocess_cpu_seconds_total ", "\nprocess_open_fds ", "\nprocess_max_fds ",
        "\nprocess_virtual_memory_bytes ", "\nprocess_resident_memory_bytes ",
        "\nprocess_start_time_seconds ", "\nruntime_threads ", "\nruntime_open_connections 0\n",
        "\nruntime_malloc_in_use_bytes ", "\n# TYPE process_cpu_seconds_total counter\n",
        "\n# TYPE process_open_fds gauge\n"}) {
    EXPECT_NE(reply.body.find(series), std::string::npos) << series;
  }
}

// What `promtool check metrics` says of an exposition: success when it
// parses and its only lint findings are those the required series names
// cause ("http_server_requests_duration_ms" spells its unit as "ms"). It
// exits 1 when the text does not parse and 3 on lint findings, one per
// line as "<metric> <finding>".
::testing::AssertionResult promtool_accepts(const std::string& exposition) {
  static constexpr std::string_view kRequiredNameFinding =
      "http_server_requests_duration_ms metric names should not contain abbreviated units";
  // The process id in the file name keeps concurrent test processes apart; promtool reads the file
  // on standard input, with its standard error joined to the captured output.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tolvaran_promtool_" + std::to_string(::getpid()) + ".txt");
  // The temporary stream is flushed and closed at the end of this statement, before promtool reads
  // the file.
  std::ofstream(path, std::ios::binary) << exposition;
  const std::string command = "promtool check metrics < " + path.string() + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "cannot run promtool";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose yields the shell's wait status; a death by signal maps to -1, which counts as failure.
  const int status = ::pclose(pipe);
  std::filesystem::remove(path);
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto failure = [&] {
    return ::testing::AssertionFailure() << "promtool exited " << exit_code << ":\n"
                                         << output << "\non:\n"
                                         << exposition;
  };
  if (exit_code == 0) return ::testing::AssertionSuccess();
  // Exit 3 passes only if every non-empty output line is the allowed finding; any other line fails
  // the check.
  if (exit_code != 3) return failure();
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line != kRequiredNameFinding) return failure();
  }
  return ::testing::AssertionSuccess();
}

// The text form against Prometheus's own checker, when it is installed (the
// dependency script installs it for the tests): the required request series,
// with a label value that needs every escape, and the process-wide
// exposition.
TEST(MetricsHandler, PromtoolAcceptsTheTextForm) {
  // The shell's command -v returns nonzero when promtool is not on the path, and the test is then
  // skipped rather than failed.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool is not installed";
  }
  // Recording must be switched on for record_duration and record_status to produce samples; the
  // path holds a quote, a backslash and a newline, which the label value has to escape.
  metrics::RecordingSwitch on;
  on.turn_on();
  metrics::RequestMetrics requests(on);
  metrics::Registry registry;
  ASSERT_FALSE(registry.add(requests.durations_collector()));
  ASSERT_FALSE(registry.add(requests.codes_collector()));
  const std::string odd_path = "/odd \"value\" \\ with\nnewline";
  requests.record_duration(7, odd_path, "POST");
  requests.record_status(odd_path, "200", "POST");
  const std::string request_series = scrape(make_metrics_handler(registry)).body;
  ASSERT_NE(request_series.find("http_server_requests_duration_ms_bucket{"), std::string::npos);
  EXPECT_TRUE(promtool_accepts(request_series));
  EXPECT_TRUE(promtool_accepts(scrape(make_metrics_handler()).body));

  // The check itself can fail: on text that does not parse, and on a finding
  // that no required name causes (a counter without "_total").
  EXPECT_FALSE(promtool_accepts(request_series + "broken{ 1\n"));
  EXPECT_FALSE(
      promtool_accepts(request_series + "# HELP hits Hits.\n# TYPE hits counter\nhits 1\n"));
}

}  // namespace
}  // namespace hosting::exposition
