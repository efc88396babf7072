#pragma once

#include <cstdint>

namespace hosting::http {

// Connections that the listeners of this process are serving now, on every
// listener and thread together (each one is a serving task), counted from
// accept until the connection is closed and its last task has ended.
std::int64_t open_connections() noexcept;

namespace detail {

// Counts its connection among the open ones for as long as it lives; one
// atomic add when a connection starts and one when it ends.
class OpenConnectionMark {
 public:
  OpenConnectionMark() noexcept;
  ~OpenConnectionMark();
  OpenConnectionMark(const OpenConnectionMark&) = delete;
  OpenConnectionMark& operator=(const OpenConnectionMark&) = delete;
};

}  // namespace detail

}  // namespace hosting::http
