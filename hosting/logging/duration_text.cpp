#include "hosting/logging/duration_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace hosting::logging {

namespace {

// Appends v / 10^precision with the fraction's trailing zeros removed.
void append_fraction(std::string& out, std::uint64_t v, int precision) {
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  out += std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits = std::to_string(frac);
  digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out.push_back('.');
  out += digits;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // The magnitude as unsigned, so the most negative value needs no special case.
  std::uint64_t u = ns < 0 ? 0ULL - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  if (ns < 0) out.push_back('-');
  if (u < 1'000) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < 1'000'000) {
    append_fraction(out, u, 3);
    out += "\xC2\xB5s";  // µs
  } else if (u < 1'000'000'000) {
    append_fraction(out, u, 6);
    out += "ms";
  } else {
    std::uint64_t secs = u / 1'000'000'000;
    std::uint64_t hours = secs / 3600;
    std::uint64_t minutes = secs / 60 % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    append_fraction(out, u % 60'000'000'000ULL, 9);
    out += "s";
  }
  return out;
}

void append_milliseconds(std::string& out, std::chrono::nanoseconds d) {
  const float ms = static_cast<float>(d.count()) / 1e6f;
  // Every access entry prints one, and general float formatting costs more
  // than the rest of the entry's numbers together. Tenths of the float's
  // exact value (a float times ten is exact in a double) rounded to the
  // nearest give the same text; an exact tie is left to the formatter.
  const double tenths = static_cast<double>(ms) * 10.0;
  if (tenths >= 0 && tenths < 1e15) {
    const double whole = std::floor(tenths);
    const double rest = tenths - whole;
    if (rest != 0.5) {
      const auto t = static_cast<std::uint64_t>(whole) + (rest > 0.5 ? 1 : 0);
      char text[32];
      char* end = std::to_chars(text, text + sizeof text, t / 10).ptr;
      *end++ = '.';
      *end++ = static_cast<char>('0' + t % 10);
      *end++ = 'm';
      *end++ = 's';
      out.append(text, end);
      return;
    }
  }
  fmt::format_to(std::back_inserter(out), "{:.1f}ms", ms);
}

std::string milliseconds_text(std::chrono::nanoseconds d) {
  std::string out;
  append_milliseconds(out, d);
  return out;
}

}  // namespace hosting::logging
