#include "hosting/binding/text_list_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosting::binding::is_long_list;
using hosting::binding::release_step;

// Texts that tell their index, every seventh long enough to live outside
// the string itself.
std::string text_at(std::size_t i) {
  std::string t = std::to_string(i);
  if (i % 7 == 0) t += std::string(40, 'L');
  return t;
}

// Released in steps from the back, a long list keeps every text it still
// holds intact (the storage given back lies past them) until it is empty
// and holds no storage.
TEST(ReleaseStep, ShortensALongListFromTheBackLeavingTheRestIntact) {
  const std::size_t n = 300'000;  // about 9 MiB of storage: several bands
  std::vector<std::string> list;
  list.reserve(n + 12'345);  // storage past the texts was never touched
  for (std::size_t i = 0; i < n; ++i) list.push_back(text_at(i));
  ASSERT_TRUE(is_long_list(list));

  const std::size_t step = 5'000;
  std::size_t steps = 1;
  while (!release_step(list, step)) {
    ++steps;
    ASSERT_EQ(list.size(), n - (steps - 1) * step);
    if (steps % 7 == 0) {
      for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], text_at(i)) << i;
    }
  }
  EXPECT_EQ(steps, n / step);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);
}

TEST(ReleaseStep, AShortListGoesAtOnce) {
  std::vector<std::string> list(100, std::string(50, 's'));
  EXPECT_FALSE(is_long_list(list));
  EXPECT_TRUE(release_step(list, 10));
  EXPECT_EQ(list.capacity(), 0u);
}

}  // namespace
