#pragma once

#include <cstddef>
#include <string_view>

#include "hosting/binding/value.h"
#include "hosting/common/result.h"

namespace hosting::binding {

// Nesting deeper than this is refused with a clear message rather than
// risking the stack on hostile input.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// Reads exactly one JSON value (RFC 8259) from the front of `text`; whatever
// follows the first complete value is ignored. Numbers are kept as their
// literal text and never converted. On failure the error holds the decoder's
// own message only; callers wrap it as "string: `%s`, error: `%w`".
Result<Value> read_json(std::string_view text);

}  // namespace hosting::binding
