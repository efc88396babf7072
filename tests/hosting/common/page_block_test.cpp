#include "hosting/common/page_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using hosting::discard_pages;
using hosting::page_size;
using hosting::PageBlock;

TEST(PageBlock, SmallAndMappedBlocksHoldTheirBytesAndMove) {
  for (std::size_t size : {std::size_t{1}, PageBlock::kMapped - 1, PageBlock::kMapped,
                           std::size_t{3} * 1024 * 1024 + 5}) {
    PageBlock block(size);
    ASSERT_NE(block.data(), nullptr);
    ASSERT_EQ(block.size(), size);
    std::memset(block.data(), 'x', size);
    char* const data = block.data();
    PageBlock moved(std::move(block));
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(moved.data(), data);
    PageBlock assigned(16);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), size);
    EXPECT_EQ(assigned.data()[size - 1], 'x');
  }
}

// Only the whole pages inside the range read as zeros afterwards: the
// partial pages at its ends may hold bytes still in use.
TEST(PageBlock, DiscardingTakesOnlyWholePagesInsideTheRange) {
  const std::size_t page = page_size();
  PageBlock block(std::max(6 * page, PageBlock::kMapped));
  char* const data = block.data();  // mapped, so page-aligned
  std::memset(data, 'x', 6 * page);
  discard_pages(data + 100, data + 4 * page + 100);
  auto all = [&](std::size_t from, std::size_t to, char c) {
    return std::all_of(data + from, data + to, [c](char b) { return b == c; });
  };
  EXPECT_TRUE(all(0, page, 'x'));
  EXPECT_TRUE(all(page, 4 * page, '\0'));
  EXPECT_TRUE(all(4 * page, 6 * page, 'x'));

  std::memset(data, 'y', 6 * page);
  discard_pages(data + 10, data + page + 10);  // no whole page inside
  EXPECT_TRUE(all(0, 6 * page, 'y'));
}

}  // namespace
