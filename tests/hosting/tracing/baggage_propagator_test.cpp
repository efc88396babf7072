/*
 * Checks BaggagePropagator in both directions over a test header carrier. extract parses a baggage
 * header into the context only if every member is valid and the limits hold; otherwise it leaves
 * the earlier baggage as it was. inject percent-encodes the context's baggage into one Baggage
 * header, and what it writes must read back unchanged.
 */
#include "hosting/tracing/baggage_propagator.h"

#include <gtest/gtest.h>

#include "tests/hosting/tracing/test_carrier.h"

namespace hosting::tracing {
namespace {

using testing::HeaderCarrier;

context::Baggage extract(const std::string& header) {
  HeaderCarrier carrier{{"baggage", header}};
  context::Context ctx;
  // The prior entry shows whether extract replaced the baggage or ignored the header: valid
  // headers drop it, and rejected ones leave only it.
  ctx.set_baggage({{"before", "1"}});
  BaggagePropagator().extract(carrier, ctx);
  return ctx.baggage();
}

struct Case {
  std::string header;
  context::Baggage expected;
};

TEST(BaggagePropagator, ExtractsMembersOrIgnoresTheHeaderWhole) {
  const context::Baggage untouched{{"before", "1"}};
  // Blanks and tabs around keys and values are trimmed, escapes are decoded, and one bad member
  // anywhere rejects the whole header.
  const Case cases[] = {
      {"userId=alice,serverNode=DF%2028,isProduction=false",
       {{"userId", "alice"}, {"serverNode", "DF 28"}, {"isProduction", "false"}}},
      {" a = 1 ,\tb=2\t", {{"a", "1"}, {"b", "2"}}},
      {"a=1;prop=x;flag,b=", {{"a", "1"}, {"b", ""}}},  // properties checked, not kept
      {"a=1,b=2,a=3", {{"a", "3"}, {"b", "2"}}},        // later value, first place
      {"a=%E2%82%AC", {{"a", "\xE2\x82\xAC"}}},
      {"a=1,,b=2", untouched},  // empty member
      {"a", untouched},         // no value
      {"a b=1", untouched},     // key is not a token
      {"a=x y", untouched},     // space inside a value
      {"a=\"q\"", untouched},   // quote
      {"a=%zz", untouched},     // bad escape
      {"a=%4", untouched},      // cut escape
      {"a=1;=x", untouched},    // property without key
      {"", untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(extract(c.header), c.expected);
  }
}

TEST(BaggagePropagator, RefusesMoreThan180MembersOr8192Bytes) {
  std::string members;
  // 180 members are exactly the limit; one more and the header is ignored, leaving only the prior
  // entry, hence size 1.
  for (int i = 0; i < 180; ++i) members += (i ? ",k" : "k") + std::to_string(i) + "=v";
  EXPECT_EQ(extract(members).size(), 180u);
  EXPECT_EQ(extract(members + ",last=v").size(), 1u) << "ignored whole";

  // "a=" plus 8190 bytes makes 8192 bytes, the largest header accepted; one more byte and the
  // header is dropped.
  std::string big = "a=" + std::string(8190, 'x');
  EXPECT_EQ(extract(big).front().first, "a");
  EXPECT_EQ(extract(big + "x").front().first, "before");
}

TEST(BaggagePropagator, InjectsEncodedMembersInOrder) {
  context::Context ctx;
  ctx.set_baggage({{"userId", "alice"}, {"note", "50% off, \"now\";\\"}, {"bad key", "x"}});
  HeaderCarrier out;
  BaggagePropagator().inject(ctx, out);
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(out.lines()[0].first, "Baggage");
  // %, space, comma, quote, semicolon and backslash are escaped; the member whose key holds a
  // space is left out, not encoded.
  EXPECT_EQ(out.lines()[0].second, "userId=alice,note=50%25%20off%2C%20%22now%22%3B%5C");

  // What is written reads back as it was.
  HeaderCarrier back{{"baggage", out.lines()[0].second}};
  context::Context read;
  BaggagePropagator().extract(back, read);
  EXPECT_EQ(read.baggage(),
            (context::Baggage{{"userId", "alice"}, {"note", "50% off, \"now\";\\"}}));
}

TEST(BaggagePropagator, InjectsNothingWithoutBaggage) {
  HeaderCarrier out;
  BaggagePropagator().inject(context::Context{}, out);
  EXPECT_TRUE(out.lines().empty());
}

}  // namespace
}  // namespace hosting::tracing
