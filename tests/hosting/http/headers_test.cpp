/*
 * Checks the header set. Token names are stored in canonical capitalisation and looked up without
 * regard to case. get returns the first value, values returns every value in order, and names
 * lists each name once, in first-seen order. set, set_values, remove and clear rewrite entries but
 * keep the rest in order. clear keeps the entries' storage for reuse, so a cleared, copied,
 * assigned or moved-from set must still show none of its old entries.
 */
#include "hosting/http/headers.h"

#include <gtest/gtest.h>

namespace hosting::http {
namespace {

TEST(Headers, NamesAreCanonicalAndLookupsIgnoreCase) {
  Headers h;
  h.add("content-type", "text/plain");
  h.add("X-FORWARDED-FOR", "a");
  // add never merges: these make three entries under two names, which names() then lists once
  // each.
  h.add("x-forwarded-for", "b");
  ASSERT_EQ(h.entries().size(), 3u);
  EXPECT_EQ(h.entries()[0].first, "Content-Type");
  EXPECT_EQ(h.entries()[1].first, "X-Forwarded-For");
  EXPECT_EQ(h.get("CONTENT-TYPE"), "text/plain");
  // The first of the two X-Forwarded-For values, in arrival order.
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
  // Both Allow entries, added under different cases, give way to one entry holding POST.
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
  // A name holding a space is not a token, so it keeps its spelling and no case-folded lookup
  // reaches it.
  h.add("bad name", "1");
  EXPECT_EQ(h.entries()[0].first, "bad name");
  EXPECT_EQ(h.get("bad name"), "1");
  EXPECT_FALSE(h.has("Bad Name"));
}

// A cleared set keeps its entries' storage for the next request; none of
// the old entries may show through again, in lookups, copies or moves.
TEST(Headers, ClearedEntriesNeverShowThrough) {
  Headers h;
  // A value longer than the small-string buffer lives on the heap, so reused storage could still
  // hold its bytes after clear.
  h.add("Content-Type", "application/json; charset=utf-8, a value longer than SSO");
  h.add("X-Old", "1");
  h.add("X-Old", "2");
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_FALSE(h.has("X-Old"));
  h.add("accept", "*/*");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.entries()[0].first, "Accept");
  EXPECT_EQ(h.entries()[0].second, "*/*");
  EXPECT_EQ(h.get("Content-Type"), "");
  EXPECT_EQ(h.names(), (std::vector<std::string>{"Accept"}));

  Headers copy = h;
  EXPECT_EQ(copy.size(), 1u);
  Headers assigned;
  assigned.add("X-Mine", "x");
  assigned.add("X-Mine", "y");
  // Assignment replaces the target's entries rather than merging with them, so neither X-Mine
  // value survives.
  assigned = h;
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_FALSE(assigned.has("X-Mine"));

  Headers moved = std::move(h);
  EXPECT_EQ(moved.get("Accept"), "*/*");
  EXPECT_TRUE(h.empty());  // NOLINT(bugprone-use-after-move): moved-from sets are empty
  h.add("X-New", "1");
  EXPECT_EQ(h.size(), 1u);
}

TEST(Headers, RemoveKeepsTheOrderOfTheRest) {
  Headers h;
  h.add("A", "1");
  h.add("B", "2");
  // "a" matches "A" without regard to case, so remove("A") drops both entries and leaves B and C
  // in order.
  h.add("a", "3");
  h.add("C", "4");
  h.remove("A");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.entries()[0], (Headers::Entry{"B", "2"}));
  EXPECT_EQ(h.entries()[1], (Headers::Entry{"C", "4"}));
  h.add("D", "5");  // reuses a removed entry's storage
  EXPECT_EQ(h.values("d"), (std::vector<std::string_view>{"5"}));
  EXPECT_FALSE(h.has("A"));
}

}  // namespace
}  // namespace hosting::http
