#pragma once

#include <chrono>
#include <string>

namespace hosting::logging {

// A duration as a decimal number with a unit: "850ns", "1.5µs", "2.5ms",
// and from one second on hours, minutes and seconds ("1m2.5s", "1h0m0s").
// Trailing zeros of a fraction are dropped; zero is "0s".
std::string duration_text(std::chrono::nanoseconds d);

// The "duration" field: milliseconds in single precision, one decimal ("612.4ms").
std::string milliseconds_text(std::chrono::nanoseconds d);
void append_milliseconds(std::string& out, std::chrono::nanoseconds d);

}  // namespace hosting::logging
