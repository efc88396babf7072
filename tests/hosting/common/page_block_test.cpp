#include "hosting/common/page_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

using hosting::cached_page_block_bytes;
using hosting::discard_pages;
using hosting::page_size;
using hosting::PageBlock;
using hosting::trim_page_blocks;
using std::chrono::hours;
using std::chrono::steady_clock;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// True while [data, data + size) is mapped in this process.
bool mapped(const char* data, std::size_t size) {
  std::vector<unsigned char> pages((size + page_size() - 1) / page_size());
  return mincore(const_cast<char*>(data), size, pages.data()) == 0 || errno != ENOMEM;
}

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

// A large block dropped and asked for again on the same thread comes back
// with its pages: no new mapping, no page faults on touching it.
TEST(PageBlock, ADroppedMappedBlockIsReusedWithItsPages) {
  trim_page_blocks(steady_clock::duration::zero());
  constexpr std::size_t kSize = 1024 * 1024;
  char* first = nullptr;
  {
    PageBlock block(kSize);
    std::memset(block.data(), 'x', kSize);
    first = block.data();
  }
  EXPECT_GE(cached_page_block_bytes(), kSize);
  PageBlock again(kSize - 100);  // the smaller need fits in the kept block
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(again.size(), kSize - 100);
  const long before = minor_faults();
  std::memset(again.data(), 'y', again.size());
  EXPECT_LT(minor_faults() - before, 8);
  EXPECT_EQ(cached_page_block_bytes(), 0u);
}

// However many blocks a thread drops at once, it keeps no more than its
// bounds; the rest are unmapped when dropped.
TEST(PageBlock, AThreadKeepsNoMoreThanItsBounds) {
  trim_page_blocks(steady_clock::duration::zero());
  for (std::size_t size : {PageBlock::kMapped, std::size_t{2} * 1024 * 1024}) {
    std::vector<PageBlock> blocks;
    for (std::size_t i = 0; i < 2 * PageBlock::kCachedBlocks; ++i) blocks.emplace_back(size);
    blocks.clear();
    EXPECT_LE(cached_page_block_bytes(), PageBlock::kCachedBytes);
    EXPECT_LE(cached_page_block_bytes(), PageBlock::kCachedBlocks * size);
    EXPECT_GT(cached_page_block_bytes(), 0u);
    trim_page_blocks(steady_clock::duration::zero());
  }
}

// The trim unmaps the kept blocks that lie unused long enough, from any
// thread, and those of a thread that ended are gone with it.
TEST(PageBlock, TrimGivesKeptBlocksBack) {
  trim_page_blocks(steady_clock::duration::zero());
  constexpr std::size_t kSize = 512 * 1024;
  char* kept = nullptr;
  std::thread([&] {
    PageBlock block(kSize);
    std::memset(block.data(), 'x', kSize);
    kept = block.data();
  }).join();
  EXPECT_EQ(cached_page_block_bytes(), 0u);  // the thread's cache ended with it
  EXPECT_FALSE(mapped(kept, kSize));

  std::thread([&] {
    PageBlock block(kSize);
    kept = block.data();
    block = PageBlock();
    EXPECT_EQ(cached_page_block_bytes(), kSize);
    std::thread([&] {
      EXPECT_EQ(trim_page_blocks(hours(1)), 0u);  // dropped just now: stays
      EXPECT_TRUE(mapped(kept, kSize));
      EXPECT_EQ(trim_page_blocks(steady_clock::duration::zero()), kSize);
    }).join();
    EXPECT_EQ(cached_page_block_bytes(), 0u);
    EXPECT_FALSE(mapped(kept, kSize));
    PageBlock fresh(kSize);  // the thread maps afresh after the trim
    EXPECT_NE(fresh.data(), nullptr);
  }).join();
}

}  // namespace
