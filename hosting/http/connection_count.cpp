/*
 * Keeps one process-wide atomic count of open connections: each OpenConnectionMark raises it when
 * constructed and lowers it when destroyed, and open_connections() reads it.
 */
#include "hosting/http/connection_count.h"

#include <atomic>

namespace hosting::http {
namespace {

// Shared by every thread; relaxed order is enough because no other memory is published through
// this tally.
std::atomic<std::int64_t> open_connection_count{0};

}  // namespace

detail::OpenConnectionMark::OpenConnectionMark() noexcept {
  open_connection_count.fetch_add(1, std::memory_order_relaxed);
}

detail::OpenConnectionMark::~OpenConnectionMark() {
  open_connection_count.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t open_connections() noexcept {
  return open_connection_count.load(std::memory_order_relaxed);
}

}  // namespace hosting::http
