#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "hosting/common/result.h"

// Strict text-to-number readers shared by the field mapper and the
// configuration loader. None of them accepts white space, an empty text or
// anything after the number. Failures name the text:
//   parsing "1.5": invalid syntax
//   parsing "9223372036854775808": value out of range
//   parsing duration "1x": unknown unit "x"
namespace hosting::binding {

// Base 10, an optional leading "+" or "-", within 64 bits.
Result<std::int64_t> parse_int64(std::string_view text);

// Base 10 digits without a sign, within 64 bits.
Result<std::uint64_t> parse_uint64(std::string_view text);

// A decimal floating-point number: optional sign, digits with an optional
// fraction (either side of the point may be empty, not both), optional
// exponent. Infinities, NaN and hexadecimal forms are refused; a magnitude
// beyond the largest double is out of range, one below the smallest
// subnormal reads as zero.
Result<double> parse_float64(std::string_view text);

// Duration text: an optional sign, then one or more decimal numbers, each
// with an optional fraction and a unit ("ns", "us", "µs", "μs", "ms", "s",
// "m", "h"), such as "1h30m" or "2.5s"; "0" alone needs no unit. The span must
// fit in a signed 64-bit count of nanoseconds.
Result<std::chrono::nanoseconds> parse_duration(std::string_view text);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
Result<bool> parse_bool(std::string_view text);

}  // namespace hosting::binding
