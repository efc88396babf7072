#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

// The "Threads:" count of a /proc/<pid>/status text.
Result<std::uint64_t> parse_thread_count(std::string_view proc_status);

// This process's own run-time series, read at each scrape:
//   runtime_threads                  operating-system threads of the process
//   runtime_malloc_heap_bytes        bytes the allocator holds outside mmap
//   runtime_malloc_mmap_bytes        bytes in blocks the allocator mmapped
//   runtime_malloc_in_use_bytes      bytes handed out and not yet freed
//   runtime_malloc_free_bytes        bytes held by the allocator but free
//   runtime_malloc_releasable_bytes  free bytes at the heap top it could return
// The allocator figures are those of the allocator in use (jemalloc or
// glibc's, hosting/common/allocator_figures.h); they cover every arena.
class RuntimeCollector final : public Collector {
 public:
  std::vector<std::string> family_names() const override;
  void collect(std::vector<MetricFamily>& out) const override;
};

}  // namespace hosting::metrics
