#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hosting/common/periodic_scheduler.h"

namespace hosting::logging {
class Logger;
}

namespace hosting::statistics {

// What the C allocator reports about the process's heap, in bytes.
struct HeapFigures {
  std::uint64_t in_use = 0;     // allocated and not yet freed, large mappings included
  std::uint64_t from_os = 0;    // taken from the operating system: heap arenas and mappings
  std::uint64_t in_arenas = 0;  // the part of `in_use` inside the arenas (not own mappings)
};

// The figures of the allocator in use: jemalloc's statistics when the
// binary is linked with it, else glibc's for all arenas (mallinfo2).
HeapFigures read_heap_figures();

// The four memory figures of the usage line.
struct MemoryFigures {
  std::uint64_t alloc = 0;        // bytes in use now
  std::uint64_t total_alloc = 0;  // bytes allocated since the process started, see HeapMeter
  std::uint64_t sys = 0;          // bytes obtained from the operating system
  std::uint32_t num_gc = 0;       // memory is freed by hand: never a collection
};

// Turns heap samples into the usage line's figures. The allocator keeps no
// running total of what it handed out, so the bytes allocated since start
// are the sum of every rise of the in-use figure between two samples (the
// first sample counting whole): a lower bound that misses memory both
// allocated and freed between samples, and never falls. The resource usage
// task samples every 250 milliseconds to keep that gap small.
// Thread-safe.
class HeapMeter {
 public:
  explicit HeapMeter(std::function<HeapFigures()> read = &read_heap_figures);
  MemoryFigures sample() { return sample(read_()); }
  // The same with a reading taken by the caller.
  MemoryFigures sample(const HeapFigures& heap);

 private:
  std::function<HeapFigures()> read_;
  std::mutex mu_;
  bool first_ = true;
  std::uint64_t last_in_use_ = 0;
  std::uint64_t total_ = 0;
};

// Decides when freed heap memory is worth giving back. glibc returns the
// memory of a freed arena chunk to the system only at the top of an arena,
// so after a burst (thousands of connections, large bodies) the process
// would keep its peak resident for good. A trim is due once the bytes in use
// inside the arenas lie `kDrop` or more below their highest figure since the
// last trim: only after a real fall, so a steady process never pays for one.
class HeapTrimPolicy {
 public:
  static constexpr std::uint64_t kDrop = 16u << 20;
  // Takes one sample; true when a trim is due now.
  bool due(std::uint64_t in_arenas) noexcept;

 private:
  std::uint64_t peak_ = 0;
};

// Gives the free pages of every arena back to the system: malloc_trim, or
// with jemalloc a purge of all its arenas.
void trim_heap();

// The CPU usage figure after one smoothing step: 95 % of the previous
// figure plus the current reading's term, cut toward zero. The service has
// no CPU reading on its platform, so the term is 0 and a figure that starts
// at 0 stays 0.
std::int64_t smooth_cpu_usage(std::int64_t previous, double reading_term);

// The content of the usage stat entry.
std::string usage_line(std::int64_t cpu, const MemoryFigures& memory);

// The resource usage task: every 250 milliseconds the CPU smoothing step and
// a heap sample (with a heap trim when HeapTrimPolicy says so), every 60
// seconds the usage line. Both tickers stop when the task goes away.
class ResourceUsageTask {
 public:
  static constexpr std::chrono::milliseconds kSmoothingStep{250};
  static constexpr std::chrono::seconds kInterval{60};

  ResourceUsageTask(PeriodicScheduler& scheduler, logging::Logger& logger,
                    std::function<HeapFigures()> read = &read_heap_figures,
                    std::function<void()> trim = &trim_heap);

 private:
  void step();
  void write_line();

  logging::Logger* logger_;
  HeapMeter meter_;
  std::function<HeapFigures()> read_;
  std::function<void()> trim_;
  HeapTrimPolicy trim_policy_;
  PeriodicScheduler::Handle smoothing_;
  PeriodicScheduler::Handle line_;
};

// Starts the process's resource usage task on the background scheduler,
// writing through the process logger; later calls do nothing. Called first
// thing at start, before the configuration is read.
void start_resource_usage_task();

}  // namespace hosting::statistics
