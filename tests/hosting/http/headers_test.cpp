#include "hosting/http/headers.h"

#include <gtest/gtest.h>

namespace hosting::http {
namespace {

TEST(Headers, NamesAreCanonicalAndLookupsIgnoreCase) {
  Headers h;
  h.add("content-type", "text/plain");
  h.add("X-FORWARDED-FOR", "a");
  h.add("x-forwarded-for", "b");
  ASSERT_EQ(h.entries().size(), 3u);
  EXPECT_EQ(h.entries()[0].first, "Content-Type");
  EXPECT_EQ(h.entries()[1].first, "X-Forwarded-For");
  EXPECT_EQ(h.get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(h.get("x-forwarded-for"), "a");
  EXPECT_EQ(h.values("X-Forwarded-For"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(h.get("Missing"), "");
  EXPECT_FALSE(h.has("Missing"));
  EXPECT_EQ(h.names(), (std::vector<std::string>{"Content-Type", "X-Forwarded-For"}));
}

TEST(Headers, SetReplacesEveryValueAndRemoveDropsThem) {
  Headers h;
  h.add("Allow", "GET");
  h.add("Other", "x");
  h.add("allow", "PUT");
  h.set("ALLOW", "POST");
  EXPECT_EQ(h.values("Allow"), (std::vector<std::string_view>{"POST"}));
  h.set_values("Other", {"1", "2"});
  EXPECT_EQ(h.values("other"), (std::vector<std::string_view>{"1", "2"}));
  h.remove("other");
  EXPECT_FALSE(h.has("Other"));
  EXPECT_EQ(h.size(), 1u);
}

TEST(Headers, NamesThatAreNotTokensOnlyMatchThemselves) {
  Headers h;
  h.add("bad name", "1");
  EXPECT_EQ(h.entries()[0].first, "bad name");
  EXPECT_EQ(h.get("bad name"), "1");
  EXPECT_FALSE(h.has("Bad Name"));
}

}  // namespace
}  // namespace hosting::http
