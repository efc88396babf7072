#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hosting/overload/shedder.h"

namespace hosting::overload {

// The process-wide mode switch of load shedding. The modes "dev", "test",
// "rt" and "pre" switch it off for the rest of the process; any other mode
// leaves it as it is. The service set-up applies the mode before the server
// is made.
// Thread-safe.
void set_shedding_mode(std::string_view mode) noexcept;
bool load_shedding_switched_off() noexcept;

// The server's shedder: none when `cpu_threshold` is 0 or less, the
// pass-through shedder when the mode switched shedding off, else a
// LoadShedder with that threshold.
std::unique_ptr<Shedder> make_shedder(std::int64_t cpu_threshold);

}  // namespace hosting::overload
