#pragma once

#include <cstddef>

namespace hosting::binding {

// Nesting deeper than this is refused with a clear message rather than
// risking the stack on hostile input.
inline constexpr std::size_t kMaxJsonDepth = 1000;

}  // namespace hosting::binding
