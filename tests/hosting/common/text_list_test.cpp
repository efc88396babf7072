#include "hosting/common/text_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using hosting::TextList;
using ::testing::ElementsAre;

// Texts that tell their index, of lengths around the points where the
// length's encoding takes another byte, with empty ones among them.
std::string text_at(std::size_t i) {
  static const std::size_t lengths[] = {0, 1, 2, 127, 128, 129, 300, 16383, 16384, 5};
  std::string t = std::to_string(i);
  const std::size_t length = lengths[i % std::size(lengths)];
  if (length == 0) return {};
  t.resize(length, static_cast<char>('a' + i % 26));
  return t;
}

std::vector<std::string> texts(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(text_at(i));
  return out;
}

void expect_holds(const TextList& list, const std::vector<std::string>& want) {
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list.empty(), want.empty());
  std::size_t i = 0;
  for (std::string_view text : list) {
    ASSERT_LT(i, want.size());
    ASSERT_EQ(text, want[i]) << "iterating, element " << i;
    ++i;
  }
  EXPECT_EQ(i, want.size());
  // Backwards, so that every element is found from its recorded position
  // rather than from where the previous one ended.
  for (std::size_t k = want.size(); k-- > 0;) ASSERT_EQ(list[k], want[k]) << "index " << k;
}

// Every way of building a list holds the same elements in the same order,
// read by index or by iteration, across blocks and the recorded positions:
// appended one by one (blocks growing from a few dozen bytes to full size),
// built from a range in one block, copied, moved.
TEST(TextList, HoldsItsTextsHoweverBuilt) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 1000u, 3000u}) {
    SCOPED_TRACE(n);
    const std::vector<std::string> want = texts(n);
    TextList appended;
    for (const std::string& t : want) appended.push_back(t);
    expect_holds(appended, want);

    const TextList ranged(want);
    expect_holds(ranged, want);
    EXPECT_EQ(ranged, appended);

    TextList copy(appended);
    expect_holds(copy, want);
    TextList assigned{"x"};
    assigned = appended;
    EXPECT_EQ(assigned, appended);

    TextList moved(std::move(copy));
    expect_holds(moved, want);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from reads empty
    EXPECT_EQ(copy.begin(), copy.end());
  }
}

// Many one-letter texts, the shape a large request body gives: two bytes
// each plus a recorded position per sixteen, over many full blocks.
TEST(TextList, HoldsMillionsOfShortTextsCompactly) {
  const std::size_t n = 2'000'000;
  TextList list;
  for (std::size_t i = 0; i < n; ++i) list.push_back(std::string_view(&"abc"[i % 3], 1));
  ASSERT_EQ(list.size(), n);
  for (std::size_t i : {std::size_t{0}, std::size_t{15}, std::size_t{16}, n / 2 + 7, n - 1}) {
    EXPECT_EQ(list[i], std::string(1, "abc"[i % 3])) << i;
  }
  std::size_t i = 0;
  for (std::string_view text : list) ASSERT_EQ(text, std::string_view(&"abc"[i++ % 3], 1));
  EXPECT_LT(list.storage_size(), n * 3);
}

TEST(TextList, ComparesByElements) {
  const TextList ab{"a", "b"};
  EXPECT_EQ(ab, TextList(std::vector<std::string>{"a", "b"}));
  EXPECT_NE(ab, (TextList{"a", "b", ""}));
  EXPECT_NE(ab, (TextList{"ab"}));
  EXPECT_NE(ab, (TextList{"a", "c"}));
  EXPECT_NE(TextList{""}, TextList{});
  EXPECT_THAT(ab, ElementsAre("a", "b"));
}

// A reservation that turns out too small (or goes unused) leaves a block
// behind that the next text does not fit in; reading steps over it.
TEST(TextList, ReadsAcrossABlockLeftShortByAReservation) {
  TextList list;
  list.push_back("first");
  list.reserve(1, TextList::packed_size(3));
  list.push_back(std::string(500, 'L'));  // does not fit what was reserved
  list.reserve(20, 100);                  // a block that stays empty
  list.push_back("after");
  expect_holds(list, {"first", std::string(500, 'L'), "after"});
  expect_holds(TextList(list), {"first", std::string(500, 'L'), "after"});
}

TEST(TextList, ClearEmptiesAndTheListStaysUsable) {
  TextList list(texts(100));
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.storage_size(), 0u);
  list.push_back("again");
  expect_holds(list, {"again"});
}

// A long list lets its storage go in several steps and reads empty from the
// first one on; a short one goes in one.
TEST(TextList, ReleasesALongListABlockAtATime) {
  TextList list;
  for (std::size_t i = 0; i < 3'000'000; ++i) list.push_back("x");
  ASSERT_GT(list.storage_size(), std::size_t{6'000'000});
  std::size_t steps = 1;
  while (!list.release_some()) {
    ++steps;
    ASSERT_TRUE(list.empty());
    ASSERT_EQ(list.begin(), list.end());
  }
  EXPECT_GT(steps, 4u);
  EXPECT_EQ(list.storage_size(), 0u);

  TextList small{"a", "b"};
  EXPECT_TRUE(small.release_some());
  EXPECT_EQ(small.storage_size(), 0u);
  list = TextList{"reused"};
  expect_holds(list, {"reused"});
}

}  // namespace
