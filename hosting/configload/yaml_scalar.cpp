/*
 * Resolves an unquoted YAML scalar to null, boolean, integer, float or text, producing the JSON
 * spelling each kind is written with. The fixed word lists are tried first, then read_integer,
 * then the float syntax; anything that matches none stays text. Numbers come back normalised:
 * integers without underscores or leading zeros, and floats in plain_decimal's form. A failure
 * from either conversion ends resolution.
 */
#include "hosting/configload/yaml_scalar.h"

#include <locale.h>
#include <stdlib.h>

#include <initializer_list>
#include <limits>
#include <optional>

#include "hosting/configload/json_text_writer.h"

namespace hosting::configload {
namespace {

using Kind = PlainScalar::Kind;

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

bool is_digit_in(char c, int base) {
  switch (base) {
    case 2:
      return c == '0' || c == '1';
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return c >= '0' && c <= '9';
    default:
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
}

// Letters are lower-cased by setting bit 0x20, so 'F' and 'f' both give 15. Only digits already
// checked by is_digit_in reach this.
int digit_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// nullopt: the text is no integer. Decimal integers keep every digit, so a
// value beyond 64 bits reaches the field and fails there with the integer
// reader's message; the other bases are converted here and must fit.
std::optional<Result<std::string>> read_integer(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (rest.starts_with("0b")) {
    base = 2;
    rest.remove_prefix(2);
  } else if (rest.starts_with("0x")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.size() > 1 && rest[0] == '0') {
    base = 8;
    rest.remove_prefix(1);
  } else if (rest.empty() || rest[0] < '0' || rest[0] > '9') {
    return std::nullopt;
  }
  std::string digits;
  for (char c : rest) {
    if (c == '_') continue;
    if (!is_digit_in(c, base)) return std::nullopt;
    digits.push_back(c);
  }
  // "0x" or "0b" with no digits, or with only underscores after it, is not an integer.
  if (digits.empty()) return std::nullopt;

  if (base == 10) {
    auto first = digits.find_first_not_of('0');
    // Only "0" and "-0" reach this, both giving "0", because a longer text starting with zero was
    // taken as octal above.
    if (first == std::string::npos) return std::string("0");
    return (negative ? "-" : "") + digits.substr(first);
  }
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(digit_value(c));
    // This tests value * base + d <= max without overflowing. For base 16 and d 15, value may be
    // at most (max - 15) / 16.
    if (value > (kMax - d) / static_cast<std::uint64_t>(base)) {
      return Result<std::string>(Error("integer out of range: " + std::string(text)));
    }
    value = value * static_cast<std::uint64_t>(base) + d;
  }
  // The sign is dropped for zero, so "-0x0" gives "0".
  return (negative && value != 0 ? "-" : "") + std::to_string(value);
}

// [-+]? ( \.[0-9]+ | [0-9][0-9_]* (\.[0-9_]*)? ) ([eE][-+]?[0-9]+)?
bool is_float_syntax(std::string_view s) {
  std::size_t i = 0;
  auto digit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  } else {
    if (!digit(i)) return false;
    while (digit(i) || (i < s.size() && s[i] == '_')) ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (digit(i) || (i < s.size() && s[i] == '_')) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  // Any trailing character, as in "1.5x", rejects the text.
  return i == s.size();
}

// Reads a validated float literal independently of the process locale; an
// overflow gives an infinity, which then has no JSON form.
double read_float(std::string_view literal) {
  // Created once and kept. The C locale makes '.' the decimal point whatever setlocale chose.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  std::string clean;
  for (char c : literal) {
    if (c != '_') clean.push_back(c);
  }
  return strtod_l(clean.c_str(), nullptr, c_locale);
}

Result<PlainScalar> number(Kind kind, Result<std::string> text) {
  if (!text) return text.error();
  return PlainScalar{kind, std::move(text.value())};
}

}  // namespace

Result<PlainScalar> resolve_plain_scalar(std::string_view text) {
  // The empty text is caught here, which keeps text[0] below in range.
  if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) return PlainScalar{Kind::Null, ""};
  if (is_one_of(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return PlainScalar{Kind::Bool, "true"};
  }
  if (is_one_of(text,
                {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return PlainScalar{Kind::Bool, "false"};
  }
  std::string_view unsigned_text = text;
  if (text[0] == '+' || text[0] == '-') unsigned_text.remove_prefix(1);
  if (is_one_of(unsigned_text, {".inf", ".Inf", ".INF"})) {
    double inf = std::numeric_limits<double>::infinity();
    // Neither infinity has a JSON form, so ".inf" and "-.inf" end in plain_decimal's failure.
    return number(Kind::Float, plain_decimal(text[0] == '-' ? -inf : inf));
  }
  if (is_one_of(text, {".nan", ".NaN", ".NAN"})) {
    return number(Kind::Float, plain_decimal(std::numeric_limits<double>::quiet_NaN()));
  }
  // Integers are tried before floats, so "10" is Int. A non-decimal integer that is out of range
  // fails here instead of being read as a float.
  if (auto integer = read_integer(text)) return number(Kind::Int, std::move(*integer));
  // For example, "1_000.5" gives 1000.5.
  if (is_float_syntax(text)) return number(Kind::Float, plain_decimal(read_float(text)));
  return PlainScalar{Kind::Text, std::string(text)};
}

}  // namespace hosting::configload
