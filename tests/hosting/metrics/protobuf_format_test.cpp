/*
 * Checks write_protobuf_delimited, which writes each collected family as a message preceded by its
 * varint length. One test compares the output against hand-written bytes, another decodes it with
 * the generated wire classes and checks names, types, labels and values, and a third checks that
 * no families give no bytes.
 */
#include "hosting/metrics/protobuf_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/exposition_model.pb.h"
#include "hosting/metrics/gauge_vec.h"
#include "hosting/metrics/histogram_vec.h"

namespace hosting::metrics {
namespace {

// Builds a byte string from literal byte values, so golden bytes above 0x7f need no casts.
std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

// Reads a delimited stream back with the generated classes.
std::vector<wire::MetricFamily> decode(const std::string& data) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            static_cast<int>(data.size()));
  std::vector<wire::MetricFamily> out;
  std::uint32_t size = 0;
  // ReadVarint32 fails once the input is exhausted, which ends the loop. PushLimit bounds each
  // parse by its length prefix so one family cannot read into the next.
  while (in.ReadVarint32(&size)) {
    auto limit = in.PushLimit(static_cast<int>(size));
    wire::MetricFamily f;
    EXPECT_TRUE(f.ParseFromCodedStream(&in));
    // Confirms the parse stopped at the pushed limit rather than ending early inside the message.
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
    out.push_back(std::move(f));
  }
  // The loop must have stopped at the end of the data, not at a byte that could not be read as a
  // length.
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(data.size()));
  return out;
}

// Golden bytes written out by hand from the published field numbers, so a
// wrong number or wire type in our .proto cannot pass by round-tripping.
TEST(ProtobufFormat, GoldenBytes) {
  // Empty namespace and subsystem leave the family name as just a_total; one label k is given the
  // value v.
  CounterVec c({"", "", "a_total", "h"}, {"k"});
  c.with({"v"}).inc();
  // No labels and a single bound of 0.5, so the observation 0.25 falls in that bucket.
  HistogramVec h({"", "", "h", ""}, {}, {0.5});
  h.with(std::span<const std::string_view>{}).observe(0.25);
  std::vector<MetricFamily> families;
  c.collect(families);
  h.collect(families);

  const std::string counter = bytes({
      0x23,                                                          // length 35
      0x0a, 0x07, 'a',  '_',  't', 'o',  't',  'a', 'l',             // name
      0x12, 0x01, 'h',                                               // help
      0x18, 0x00,                                                    // type COUNTER
      0x22, 0x13,                                                    // metric
      0x0a, 0x06, 0x0a, 0x01, 'k', 0x12, 0x01, 'v',                  // label k="v"
      0x1a, 0x09, 0x09, 0,    0,   0,    0,    0,   0,   0xf0, 0x3f  // counter value 1.0
  });
  const std::string histogram = bytes({
      0x23,                                     // length 35
      0x0a, 0x01, 'h',                          // name
      0x12, 0x00,                               // help, empty
      0x18, 0x04,                               // type HISTOGRAM
      0x22, 0x1a,                               // metric
      0x3a, 0x18,                               // histogram (field 7)
      0x08, 0x01,                               // sample_count 1
      0x11, 0,    0,   0, 0, 0, 0, 0xd0, 0x3f,  // sample_sum 0.25
      0x1a, 0x0b,                               // bucket
      0x08, 0x01,                               // cumulative_count 1
      0x11, 0,    0,   0, 0, 0, 0, 0xe0, 0x3f   // upper_bound 0.5
  });
  // Families are written in collection order, counter first, with nothing between them but each
  // length prefix.
  EXPECT_EQ(write_protobuf_delimited(families), counter + histogram);
}

TEST(ProtobufFormat, DecodesBackToTheSameFamilies) {
  // Three labels in a deliberate order; the decoded labels must keep this declared order rather
  // than be sorted by name.
  CounterVec c({"http_server", "requests", "code_total", "codes"}, {"path", "code", "method"});
  c.with({"/a", "200", "POST"}).inc();
  c.with({"/a", "503", "POST"}).inc();
  // A gauge without labels, set to a negative value, whose help holds quotes and a newline.
  GaugeVec g({"", "", "in_flight", "now \"here\"\n"}, {});
  g.with(std::span<const std::string_view>{}).set(-2.5);
  HistogramVec h({"", "", "lat_ms", "latency"}, {"path"}, {5, 10});
  // The label value holds non-ASCII bytes, a quote and a backslash, and must come back byte for
  // byte.
  auto& s = h.with({"/\xc3\xa9\"\\"});
  // Bounds are inclusive: 5 lands in the le=5 bucket, 7 in le=10, and 1000 only in the implicit
  // +Inf. This gives cumulative counts 1 and 2, a count of 3 and a sum of 1012.
  s.observe(5);
  s.observe(7);
  s.observe(1000);
  std::vector<MetricFamily> families;
  c.collect(families);
  g.collect(families);
  h.collect(families);

  auto decoded = decode(write_protobuf_delimited(families));
  ASSERT_EQ(decoded.size(), 3u);

  EXPECT_EQ(decoded[0].name(), "http_server_requests_code_total");
  EXPECT_EQ(decoded[0].type(), wire::COUNTER);
  ASSERT_EQ(decoded[0].metric_size(), 2);
  // The second series is the 503 one, after the 200 series.
  const auto& m = decoded[0].metric(1);
  ASSERT_EQ(m.label_size(), 3);
  EXPECT_EQ(m.label(0).name(), "path");
  EXPECT_EQ(m.label(1).name(), "code");
  EXPECT_EQ(m.label(1).value(), "503");
  EXPECT_EQ(m.label(2).value(), "POST");
  EXPECT_EQ(m.counter().value(), 1);
  // Only the value field of the family's own type is set.
  EXPECT_FALSE(m.has_gauge());

  EXPECT_EQ(decoded[1].help(), "now \"here\"\n");  // no escaping on the wire
  EXPECT_EQ(decoded[1].type(), wire::GAUGE);
  EXPECT_EQ(decoded[1].metric(0).label_size(), 0);
  EXPECT_EQ(decoded[1].metric(0).gauge().value(), -2.5);

  EXPECT_EQ(decoded[2].type(), wire::HISTOGRAM);
  EXPECT_EQ(decoded[2].metric(0).label(0).value(), "/\xc3\xa9\"\\");
  const auto& hist = decoded[2].metric(0).histogram();
  EXPECT_EQ(hist.sample_count(), 3u);
  EXPECT_EQ(hist.sample_sum(), 1012);
  ASSERT_EQ(hist.bucket_size(), 2);  // +Inf is the sample count
  EXPECT_EQ(hist.bucket(0).upper_bound(), 5);
  EXPECT_EQ(hist.bucket(0).cumulative_count(), 1u);
  EXPECT_EQ(hist.bucket(1).upper_bound(), 10);
  EXPECT_EQ(hist.bucket(1).cumulative_count(), 2u);
}

// Zero families produce zero bytes, not a lone length prefix.
TEST(ProtobufFormat, NoFamiliesIsAnEmptyBody) { EXPECT_EQ(write_protobuf_delimited({}), ""); }

}  // namespace
}  // namespace hosting::metrics
