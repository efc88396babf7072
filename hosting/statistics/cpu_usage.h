#pragma once

#include <cstdint>

namespace hosting::statistics {

// The process-wide CPU usage figure in thousandths (the unit of
// "CpuThreshold"). Written only by the resource usage task; read by the
// usage and shedding lines and by the load shedder. The service has no CPU
// source on its platform, so the figure stays 0 for the life of the process.
// Thread-safe.
std::int64_t cpu_usage() noexcept;
void set_cpu_usage(std::int64_t thousandths) noexcept;

}  // namespace hosting::statistics
