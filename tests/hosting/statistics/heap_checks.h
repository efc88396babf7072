#pragma once

// What the heap-figure and trim tests check, shared by the test binary on
// glibc's malloc and the one linked with jemalloc: the same checks must hold
// whichever allocator serves malloc.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "hosting/statistics/resource_usage.h"

namespace hosting::statistics::testing {

constexpr std::uint64_t kMi = 1024 * 1024;

// The process's resident memory in bytes (VmRSS).
inline std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The heap figures before a block of `size` bytes is allocated and touched,
// and while it is held.
struct AroundABlock {
  HeapFigures before;
  HeapFigures during;
};
inline AroundABlock heap_figures_around_a_block(std::size_t size) {
  AroundABlock figures;
  figures.before = read_heap_figures();
  void* block = std::malloc(size);
  if (block == nullptr) {
    ADD_FAILURE() << "malloc(" << size << ") failed";
    return figures;
  }
  std::memset(block, 1, size);
  figures.during = read_heap_figures();
  std::free(block);
  return figures;
}

// A trim gave back at least 32 MiB of what was freed before it.
inline void expect_trim_gave_back(std::uint64_t after_free, std::uint64_t after_trim) {
  EXPECT_LT(after_trim + 32 * kMi, after_free)
      << "resident " << after_free / kMi << " MiB before the trim, " << after_trim / kMi
      << " after";
}

}  // namespace hosting::statistics::testing
