/*
 * Reads numbers, booleans and durations from text under strict grammars, each returning a Result
 * with either the value or an Error that quotes the whole text. The integer readers check syntax
 * with all_digits and overflow with accumulate, then apply the sign and the signed limit.
 * parse_float64 checks the grammar by hand, leaves the conversion to std::from_chars, and uses the
 * digit counts it gathered to tell overflow from underflow. parse_duration sums number-and-unit
 * pieces as unsigned nanoseconds, bounded by 2^63, and applies the sign last.
 */
#include "hosting/binding/number_parsing.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "hosting/common/quote.h"

namespace hosting::binding {
namespace {

Error syntax_error(std::string_view text) {
  return Error("parsing " + quote(text) + ": invalid syntax");
}

Error range_error(std::string_view text) {
  return Error("parsing " + quote(text) + ": value out of range");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accumulates base-10 digits into `out`; false on overflow of 64 bits.
bool accumulate(std::string_view digits, std::uint64_t& out) {
  std::uint64_t v = 0;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Refuses v*10+d before forming it if it would pass 2^64-1: v = 1844674407370955161 takes d =
    // 5, giving the maximum, but not d = 6.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  // Empty is not all digits, so "" and a lone sign are syntax errors.
  return !s.empty();
}

}  // namespace

Result<std::int64_t> parse_int64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return syntax_error(text);
  std::uint64_t magnitude = 0;
  if (!accumulate(digits, magnitude)) return range_error(text);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further: magnitude 2^63 becomes the int64 minimum through
    // unsigned 0 - magnitude.
    if (magnitude > kMax + 1) return range_error(text);
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return range_error(text);
  return static_cast<std::int64_t>(magnitude);
}

Result<std::uint64_t> parse_uint64(std::string_view text) {
  if (!all_digits(text)) return syntax_error(text);
  std::uint64_t v = 0;
  if (!accumulate(text, v)) return range_error(text);
  return v;
}

Result<double> parse_float64(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Check the decimal grammar ourselves: from_chars would also take "inf",
  // "nan" and other spellings that are no decimal number.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t int_significant = 0;  // integer digits after leading zeros
  while (i < s.size() && is_digit(s[i])) {
    if (int_significant > 0 || s[i] != '0') ++int_significant;
    ++int_digits, ++i;
  }
  std::size_t frac_digits = 0;
  std::size_t frac_leading_zeros = 0;
  bool frac_nonzero = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      // Only zeros before the first non-zero fraction digit count: "0.0012" has 2; likewise "007"
      // has 1 significant integer digit.
      if (!frac_nonzero && s[i] == '0') ++frac_leading_zeros;
      if (s[i] != '0') frac_nonzero = true;
      ++frac_digits, ++i;
    }
  }
  if (int_digits == 0 && frac_digits == 0) return syntax_error(text);
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Growth stops at a billion so a very long exponent cannot overflow; the exponent serves
      // only the overflow-or-underflow decision below, while from_chars reads the real one.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return syntax_error(text);
    if (exp_negative) exponent = -exponent;
  }
  // Leftover text, such as the "x" of "0x10" or a trailing space, fails here.
  if (i != s.size()) return syntax_error(text);

  double value = 0;
  // s no longer carries the sign, which is applied at the end, so "-0" gives negative zero.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way; only a magnitude above one overflows.
    long long magnitude = int_significant > 0
                              ? static_cast<long long>(int_significant) + exponent
                              : exponent - static_cast<long long>(frac_leading_zeros);
    // E.g. "1e400" gives 1 + 400 = 401, out of range; "0.001e-400" gives -400 - 2 = -402, so it
    // reads as zero, set explicitly because from_chars leaves value untouched on this error.
    if (magnitude > 0) return range_error(text);
    value = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return syntax_error(text);
  }
  return negative ? -value : value;
}

Result<bool> parse_bool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return syntax_error(text);
}

namespace {

Error duration_error(std::string_view text, std::string_view what) {
  return Error("parsing duration " + quote(text) + ": " + std::string(what));
}

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xc2\xb5s", 1'000},  // U+00B5 micro sign
    {"\xce\xbcs", 1'000},  // U+03BC Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

}  // namespace

Result<std::chrono::nanoseconds> parse_duration(std::string_view text) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |min| of int64
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only a bare "0", with or without a sign, needs no unit.
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return duration_error(text, "invalid syntax");

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s.front() == '.' || is_digit(s.front()))) return duration_error(text, "invalid syntax");
    // Integer part; it may overflow only by being far too long.
    std::size_t i = 0;
    std::uint64_t whole = 0;
    bool overflow = false;
    while (i < s.size() && is_digit(s[i])) {
      auto d = static_cast<std::uint64_t>(s[i] - '0');
      // The bound is 2^63, the most a negative duration may reach; once passed, whole stops
      // growing and the piece fails after the loop.
      if (whole > (kLimit - d) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + d;
      ++i;
    }
    if (overflow) return duration_error(text, "value out of range");
    bool has_whole = i > 0;
    // Fraction: digits beyond what 64 bits can scale are dropped.
    std::uint64_t frac = 0;
    double scale = 1;
    bool has_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool frac_overflow = false;
      while (i < s.size() && is_digit(s[i])) {
        has_frac = true;
        if (!frac_overflow) {
          auto d = static_cast<std::uint64_t>(s[i] - '0');
          // Digits that would push frac past the int64 maximum are consumed but dropped, and scale
          // grows only with kept digits, so frac / scale stays the kept fraction.
          if (frac > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
            frac_overflow = true;
          } else {
            frac = frac * 10 + d;
            scale *= 10;
          }
        }
        ++i;
      }
    }
    if (!has_whole && !has_frac) return duration_error(text, "invalid syntax");
    s.remove_prefix(i);
    std::size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !is_digit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return duration_error(text, "missing unit");
    std::string_view unit_text = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_text) unit = &u;
    }
    if (unit == nullptr) return duration_error(text, "unknown unit " + quote(unit_text));
    // Checked before multiplying: kLimit / 3.6e12 is about 2562047.8, so "2562047h" fits and
    // "2562048h" is out of range.
    if (whole > kLimit / unit->nanoseconds) return duration_error(text, "value out of range");
    std::uint64_t v = whole * unit->nanoseconds;
    if (frac > 0) {
      // A double is exact enough here: the fraction of the largest unit is
      // below 3.6e12 ns.
      v += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                      (static_cast<double>(unit->nanoseconds) / scale));
      if (v > kLimit) return duration_error(text, "value out of range");
    }
    total += v;
    if (total > kLimit) return duration_error(text, "value out of range");
  }
  // A negative total may be exactly 2^63, giving the int64 minimum; a positive one must stay one
  // below it.
  if (negative) return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
  if (total > kLimit - 1) return duration_error(text, "value out of range");
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

}  // namespace hosting::binding
