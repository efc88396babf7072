/*
 * Checks content negotiation for the metrics endpoint: negotiate_format chooses between text and
 * delimited protobuf from every Accept header line, and accepts_gzip decides on compression from
 * the Accept-Encoding lines. Each table row pairs one set of header lines with the expected
 * answer, and a header value is printed on failure to identify the row.
 */
#include "hosting/exposition/format_negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hosting::exposition {
namespace {

constexpr auto kText = ExpositionFormat::text;
constexpr auto kProto = ExpositionFormat::protobuf_delimited;

TEST(FormatNegotiation, Accept) {
  const std::string proto =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
  struct Case {
    std::vector<std::string> accept;
    ExpositionFormat want;
  };
  // Protobuf is chosen only for the delimited MetricFamily parameters, with the type matched
  // without regard to case and quoted values allowed, and never at q=0. The rows trace the
  // ranking: at q=0.7 against text's 0.3, protobuf wins whichever comes first, while at equal
  // quality the earlier entry wins; an unknown entry before it does not stop protobuf from being
  // chosen.
  const Case cases[] = {
      {{}, kText},
      {{""}, kText},
      {{"*/*"}, kText},
      {{proto}, kProto},
      // What Prometheus itself sends.
      {{proto + ";q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1"}, kProto},
      {{"text/plain;version=0.0.4;q=0.3," + proto + ";q=0.7"}, kProto},
      {{"text/plain;version=0.0.4," + proto}, kText},  // equal quality: the order given
      {{"Application/Vnd.Google.Protobuf; proto=\"io.prometheus.client.MetricFamily\"; "
        "encoding=delimited"},
       kProto},
      {{"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text"},
       kText},  // a protobuf form this process does not write
      {{"application/vnd.google.protobuf;proto=other.Message;encoding=delimited"}, kText},
      {{"application/vnd.google.protobuf;encoding=delimited"}, kText},
      {{proto + ";q=0"}, kText},                                 // refused
      {{"text/plain;version=1.0.0", proto + ";q=0.5"}, kProto},  // both header lines count
      {{"application/openmetrics-text;version=1.0.0," + proto + ";q=0.1"}, kProto},
      {{"garbage, " + proto}, kProto},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> values(c.accept.begin(), c.accept.end());
    EXPECT_EQ(negotiate_format(values), c.want) << (c.accept.empty() ? "(none)" : c.accept[0]);
  }
}

TEST(FormatNegotiation, AcceptEncoding) {
  struct Case {
    std::vector<std::string> values;
    bool gzip;
  };
  // Only the coding named gzip counts, in any case and from any header line; an explicit quality
  // of zero, as 0 or 0.0, refuses it, and x-gzip does not count.
  const Case cases[] = {
      {{}, false},
      {{"gzip"}, true},
      {{"deflate, gzip;q=0.5"}, true},
      {{"GZIP"}, true},
      {{"identity", "br, gzip"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip;q=0.0, deflate"}, false},
      {{"x-gzip"}, false},
      {{"deflate, br"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> values(c.values.begin(), c.values.end());
    EXPECT_EQ(accepts_gzip(values), c.gzip) << (c.values.empty() ? "(none)" : c.values.back());
  }
}

}  // namespace
}  // namespace hosting::exposition
