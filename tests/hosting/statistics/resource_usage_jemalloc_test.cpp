// Runs in a binary linked with jemalloc: the heap figures and the trim must
// reach the allocator that serves malloc, not glibc's idle one.

#include "hosting/statistics/resource_usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/hosting/statistics/heap_checks.h"

namespace hosting::statistics {
namespace {

using testing::kMi;
using testing::resident_bytes;

TEST(ResourceUsageJemalloc, HeapFiguresFollowALargeAllocation) {
  constexpr std::size_t kSize = 64 * kMi;
  const auto [before, during] = testing::heap_figures_around_a_block(kSize);
  EXPECT_GE(during.in_use, before.in_use + kSize);
  EXPECT_GE(during.in_arenas, before.in_arenas + kSize);
  EXPECT_GE(during.from_os, during.in_use);
}

// Without a background thread (this binary sets no malloc_conf) jemalloc
// keeps freed pages for its decay time; the trim returns them at once.
TEST(ResourceUsageJemalloc, TrimGivesFreedMemoryBack) {
  std::vector<void*> blocks;
  for (int i = 0; i < 100000; ++i) {
    blocks.push_back(std::malloc(512));
    std::memset(blocks.back(), 1, 512);
  }
  for (void* b : blocks) std::free(b);
  const std::uint64_t after_free = resident_bytes();
  trim_heap();
  testing::expect_trim_gave_back(after_free, resident_bytes());
}

}  // namespace
}  // namespace hosting::statistics
