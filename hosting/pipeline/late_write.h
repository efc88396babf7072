#pragma once

#include <system_error>

namespace hosting::pipeline {

// Errors that the request deadline's writer gives to the code it bounds.
// Compare by identity:
//   if (result.error == pipeline::DeadlineErrc::late_write) { /* not logged */ }
enum class DeadlineErrc {
  // The deadline reply has gone out; this write reached nobody.
  late_write = 1,
};

const std::error_category& deadline_category() noexcept;

inline std::error_code make_error_code(DeadlineErrc e) noexcept {
  return {static_cast<int>(e), deadline_category()};
}

}  // namespace hosting::pipeline

template <>
struct std::is_error_code_enum<hosting::pipeline::DeadlineErrc> : std::true_type {};
