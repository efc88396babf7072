#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

// The fields of /proc/<pid>/stat that the process series need, in the
// units the kernel writes them.
struct ProcStat {
  std::uint64_t utime_ticks = 0;
  std::uint64_t stime_ticks = 0;
  std::uint64_t start_ticks = 0;  // after boot
  std::uint64_t vsize_bytes = 0;
  std::uint64_t rss_pages = 0;
};

// Reads a /proc/<pid>/stat line. The command name may hold spaces and
// parentheses, so fields are counted from its last ")".
Result<ProcStat> parse_proc_stat(std::string_view text);

// The "btime" of /proc/stat: the boot time in seconds since the epoch.
Result<std::uint64_t> parse_boot_time(std::string_view proc_stat);

// The six standard process series, read from /proc/self at each scrape:
// process_cpu_seconds_total, process_open_fds, process_max_fds (the soft
// limit), process_virtual_memory_bytes, process_resident_memory_bytes and
// process_start_time_seconds. A scrape fails when /proc cannot be read.
class ProcessCollector final : public Collector {
 public:
  std::vector<std::string> family_names() const override;
  void collect(std::vector<MetricFamily>& out) const override;
};

}  // namespace hosting::metrics
