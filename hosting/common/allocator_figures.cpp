#include "hosting/common/allocator_figures.h"

#include <malloc.h>

#include <cstddef>

// jemalloc's control interface, present when the service binary is linked
// with jemalloc (see api/CMakeLists.txt) and null otherwise.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace hosting {
namespace {

std::uint64_t jemalloc_figure(const char* name) {
  std::size_t value = 0;
  std::size_t size = sizeof(value);
  if (mallctl(name, &value, &size, nullptr, 0) != 0) return 0;
  return value;
}

}  // namespace

AllocatorFigures read_allocator_figures() {
  AllocatorFigures figures;
  if (mallctl != nullptr) {
    // jemalloc's statistics are a snapshot taken when the epoch advances.
    std::uint64_t epoch = 1;
    mallctl("epoch", nullptr, nullptr, &epoch, sizeof(epoch));
    const std::uint64_t allocated = jemalloc_figure("stats.allocated");
    const std::uint64_t active = jemalloc_figure("stats.active");
    const std::uint64_t mapped = jemalloc_figure("stats.mapped");
    figures.heap = mapped;
    figures.in_use = allocated;
    figures.in_heaps = allocated;
    figures.free = mapped > allocated ? mapped - allocated : 0;
    // Pages of no active extent: what a purge returns.
    figures.releasable = mapped > active ? mapped - active : 0;
    return figures;
  }
  const struct mallinfo2 info = ::mallinfo2();
  figures.heap = info.arena;
  figures.mapped = info.hblkhd;
  figures.in_use = info.uordblks + info.hblkhd;
  figures.in_heaps = info.uordblks;
  figures.free = info.fordblks;
  figures.releasable = info.keepcost;
  return figures;
}

void trim_allocator() {
  if (mallctl != nullptr) {
    // Purges every arena now instead of after the decay time;
    // "arena.4096" is MALLCTL_ARENAS_ALL.
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

void release_thread_cache() {
  if (mallctl != nullptr) mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
}

}  // namespace hosting
