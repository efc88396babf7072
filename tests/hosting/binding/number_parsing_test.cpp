/*
 * Checks the binding layer's text-to-value parsers against tables of input and the exact result or
 * error text each one must give. The integer, unsigned, float, duration and boolean parsers each
 * get their own test. Each table covers accepted spellings, the edges of the value's range, and
 * rejected forms. Failures are compared as whole messages, so a change in wording or in quoting
 * breaks these tests.
 */
#include "hosting/binding/number_parsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace hosting::binding;
using std::chrono::nanoseconds;

// Turns a result into one comparable string: the error text on failure, otherwise "=" and the
// value. A duration prints its nanosecond count and a bool prints true or false.
template <class T>
std::string outcome(const hosting::Result<T>& r) {
  if (!r) return r.error().text();
  if constexpr (std::is_same_v<T, nanoseconds>) {
    return "=" + std::to_string(r.value().count());
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.value() ? "=true" : "=false";
  } else {
    return "=" + std::to_string(r.value());
  }
}

// Only plain decimal digits with one optional sign pass. Surrounding spaces, fractions, exponents,
// hex prefixes and underscores are syntax errors.
TEST(NumberParsing, Integers) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"0", "=0"},
      {"+12", "=12"},
      {"-12", "=-12"},
      {"9223372036854775807", "=9223372036854775807"},
      {"-9223372036854775808", "=-9223372036854775808"},
      {"9223372036854775808", R"(parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", R"(parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999999", R"(parsing "99999999999999999999999": value out of range)"},
      {"", R"(parsing "": invalid syntax)"},
      {"-", R"(parsing "-": invalid syntax)"},
      {" 1", R"(parsing " 1": invalid syntax)"},
      {"1 ", R"(parsing "1 ": invalid syntax)"},
      {"1.5", R"(parsing "1.5": invalid syntax)"},
      {"1e3", R"(parsing "1e3": invalid syntax)"},
      {"0x10", R"(parsing "0x10": invalid syntax)"},
      {"1_000", R"(parsing "1_000": invalid syntax)"},
  };
  // Well-formed digits that overflow, such as the 23-digit case, report out of range rather than
  // invalid syntax.
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_int64(c.in)), c.want) << c.in;
}

// Unlike parse_int64, which takes "+12", the unsigned parser rejects any sign, including a plus.
TEST(NumberParsing, UnsignedIntegers) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"18446744073709551615", "=18446744073709551615"},
      {"18446744073709551616", R"(parsing "18446744073709551616": value out of range)"},
      {"+1", R"(parsing "+1": invalid syntax)"},
      {"-1", R"(parsing "-1": invalid syntax)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_uint64(c.in)), c.want) << c.in;
}

// A result that underflows, such as 1e-400, becomes 0 and is accepted, while an overflow like
// 1e400 is an error.
TEST(NumberParsing, Floats) {
  struct Case {
    std::string in;
    double want;
  } good[] = {
      {"1.5", 1.5},   {"-0.25", -0.25},
      {"+2", 2},      {".5", 0.5},
      {"5.", 5},      {"1e3", 1000},
      {"1E-2", 0.01}, {"1e-400", 0},
      {"0.000", 0},   {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& c : good) {
    auto r = parse_float64(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
    // Exact equality: values such as 0.01 must round to the same double that the literal gives.
    EXPECT_EQ(r.value(), c.want) << c.in;
  }
  // Infinity, NaN, hex floats, a lone dot, a bare exponent marker and a comma as the decimal point
  // are all rejected.
  struct Bad {
    std::string in, want;
  } bad[] = {
      {"1e400", R"(parsing "1e400": value out of range)"},
      {"-1e400", R"(parsing "-1e400": value out of range)"},
      {"123456789e999999999999", R"(parsing "123456789e999999999999": value out of range)"},
      {"", R"(parsing "": invalid syntax)"},
      {".", R"(parsing ".": invalid syntax)"},
      {"1e", R"(parsing "1e": invalid syntax)"},
      {"inf", R"(parsing "inf": invalid syntax)"},
      {"NaN", R"(parsing "NaN": invalid syntax)"},
      {"0x1p3", R"(parsing "0x1p3": invalid syntax)"},
      {" 1", R"(parsing " 1": invalid syntax)"},
      {"1,5", R"(parsing "1,5": invalid syntax)"},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_float64(c.in).error().text(), c.want) << c.in;
}

// The largest case adds up to the int64 maximum: 2562047h is 9223369200s, plus 2820s for 47m and
// 16s, giving 9223372036.854775807s. One more nanosecond overflows.
TEST(NumberParsing, Durations) {
  struct Case {
    // Digits past the ninth decimal place are cut off, so 1.0000000001s becomes 1000000000. A dot
    // is accepted with digits on either side ("1.s", ".5s"), but not with digits on neither
    // (".s").
    std::string in, want;
  } cases[] = {
      {"0", "=0"},
      {"-0", "=0"},
      {"1h", "=3600000000000"},
      {"1h30m", "=5400000000000"},
      {"90m", "=5400000000000"},
      {"2.5s", "=2500000000"},
      {".5s", "=500000000"},
      {"1.s", "=1000000000"},
      {"-1.5h", "=-5400000000000"},
      {"+250ms", "=250000000"},
      {"1us", "=1000"},
      {"1\xc2\xb5s", "=1000"},
      {"1\xce\xbcs", "=1000"},
      {"7ns", "=7"},
      {"1.0000000001s", "=1000000000"},
      {"2562047h47m16.854775807s", "=9223372036854775807"},
      {"-2562047h47m16.854775808s", "=-9223372036854775808"},
      {"2562047h47m16.854775808s",
       R"(parsing duration "2562047h47m16.854775808s": value out of range)"},
      {"9999999999999999999h", R"(parsing duration "9999999999999999999h": value out of range)"},
      {"", R"(parsing duration "": invalid syntax)"},
      {"abc", R"(parsing duration "abc": invalid syntax)"},
      {"1", R"(parsing duration "1": missing unit)"},
      {"1h2", R"(parsing duration "1h2": missing unit)"},
      {".s", R"(parsing duration ".s": invalid syntax)"},
      {"1d", R"(parsing duration "1d": unknown unit "d")"},
      {"1h 30m", R"(parsing duration "1h 30m": unknown unit "h ")"},
      {"-", R"(parsing duration "-": invalid syntax)"},
  };
  // The unit runs up to the next number, so "1h 30m" reports the unit "h " with its space. A
  // number with no unit, including a trailing one as in "1h2", reports a missing unit.
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_duration(c.in)), c.want) << c.in;
}

// Only the all-lower, all-upper and capitalised spellings are accepted, plus 1 and 0. Mixed case
// such as "tRUE" is rejected.
TEST(NumberParsing, Booleans) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(outcome(parse_bool(t)), "=true");
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(outcome(parse_bool(f)), "=false");
  }
  EXPECT_EQ(outcome(parse_bool("yes")), R"(parsing "yes": invalid syntax)");
  EXPECT_EQ(outcome(parse_bool("tRUE")), R"(parsing "tRUE": invalid syntax)");
}

}  // namespace
