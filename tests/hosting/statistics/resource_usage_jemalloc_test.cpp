// Runs in a binary linked with jemalloc: the heap figures and the trim must
// reach the allocator that serves malloc, not glibc's idle one.

#include "hosting/statistics/resource_usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace hosting::statistics {
namespace {

constexpr std::uint64_t kMi = 1024 * 1024;

std::uint64_t resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(ResourceUsageJemalloc, HeapFiguresFollowALargeAllocation) {
  const HeapFigures before = read_heap_figures();
  constexpr std::size_t kSize = 64 * kMi;
  void* block = std::malloc(kSize);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kSize);
  const HeapFigures during = read_heap_figures();
  std::free(block);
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
  const std::uint64_t after_free = resident();
  trim_heap();
  const std::uint64_t after_trim = resident();
  EXPECT_LT(after_trim + 32 * kMi, after_free)
      << "resident " << after_free / kMi << " MiB before the trim, " << after_trim / kMi
      << " after";
}

}  // namespace
}  // namespace hosting::statistics
