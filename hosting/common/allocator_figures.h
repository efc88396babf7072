#pragma once

#include <cstdint>

namespace hosting {

// What the process's allocator holds, whichever allocator it is: jemalloc
// when the service binary is linked with it, glibc's malloc otherwise (its
// figures would describe heaps nobody uses once jemalloc has taken over).
struct AllocatorFigures {
  std::uint64_t heap = 0;      // held in the allocator's heaps, not in blocks mapped on their own
  std::uint64_t mapped = 0;    // blocks mapped on their own (glibc's large blocks; 0 for jemalloc)
  std::uint64_t in_use = 0;    // allocated and not yet freed, mapped blocks included
  std::uint64_t in_heaps = 0;  // the part of `in_use` inside the heaps
  std::uint64_t free = 0;      // free bytes the allocator keeps
  std::uint64_t releasable = 0;  // free bytes a trim would give back to the system now
};

// Reads the figures now. Thread-safe; costs a statistics refresh (jemalloc)
// or a walk of the arenas (glibc), so it is for the per-minute task and the
// exposition, not the request path.
AllocatorFigures read_allocator_figures();

// Gives freed memory back to the system now: a purge of every jemalloc
// arena, or glibc's malloc_trim.
void trim_allocator();

// Hands the blocks the calling thread's allocator cache keeps back to the
// shared arenas (jemalloc's thread cache; nothing for glibc, whose cache is
// a few small blocks per size). A thread that falls idle after a spike
// would keep its cache for good: jemalloc empties it only while the thread
// allocates, and what it keeps is neither reused elsewhere nor purged.
void release_thread_cache();

}  // namespace hosting
