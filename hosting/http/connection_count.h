#pragma once

#include <cstdint>

namespace hosting::http {

// Connections that the listeners of this process are serving now, on every
// listener and thread together (each one is a serving task), counted from
// accept until the connection is closed and its last task has ended.
std::int64_t open_connections() noexcept;

}  // namespace hosting::http
