/*
 * Keeps the process-wide shedding switch in one atomic flag, and picks each server's shedder from
 * the threshold and that flag.
 */
#include "hosting/overload/shedding_mode.h"

#include <atomic>

#include "hosting/overload/load_shedder.h"

namespace hosting::overload {
namespace {

std::atomic<bool> shedding_off{false};

}  // namespace

void set_shedding_mode(std::string_view mode) noexcept {
  if (mode == "dev" || mode == "test" || mode == "rt" || mode == "pre") {
    shedding_off.store(true, std::memory_order_release);
  }
}

bool load_shedding_switched_off() noexcept { return shedding_off.load(std::memory_order_acquire); }

std::unique_ptr<Shedder> make_shedder(std::int64_t cpu_threshold) {
  // The threshold is checked first, so a threshold of 0 or less gives no shedder even when
  // shedding is switched off.
  if (cpu_threshold <= 0) return nullptr;
  if (load_shedding_switched_off()) return std::make_unique<PassThroughShedder>();
  return std::make_unique<LoadShedder>(cpu_threshold);
}

}  // namespace hosting::overload
