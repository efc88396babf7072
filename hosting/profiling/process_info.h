#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hosting::profiling {

// The process's command line as the kernel keeps it (/proc/self/cmdline).
std::vector<std::string> command_line();

// The allocator's and the kernel's view of the process's memory, as
// (name, bytes) pairs in a fixed order: "heap_arena_bytes",
// "heap_mmap_bytes", "heap_in_use_bytes", "heap_free_bytes",
// "heap_releasable_bytes", "virtual_memory_bytes", "resident_memory_bytes".
std::vector<std::pair<std::string, std::uint64_t>> memory_statistics();

struct ThreadInfo {
  long id = 0;
  std::string name;
  char state = '?';  // as the kernel reports it: R, S, D, ...
};
// The process's threads, by kernel id.
std::vector<ThreadInfo> threads();

}  // namespace hosting::profiling
