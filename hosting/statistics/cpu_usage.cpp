/*
 * Holds the CPU usage figure in one atomic, read and written with relaxed order, so it orders no
 * other memory.
 */
#include "hosting/statistics/cpu_usage.h"

#include <atomic>

namespace hosting::statistics {
namespace {
std::atomic<std::int64_t> figure{0};
}  // namespace

std::int64_t cpu_usage() noexcept { return figure.load(std::memory_order_relaxed); }
void set_cpu_usage(std::int64_t thousandths) noexcept {
  figure.store(thousandths, std::memory_order_relaxed);
}

}  // namespace hosting::statistics
