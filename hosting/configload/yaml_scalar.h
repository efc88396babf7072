#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::configload {

// A plain (unquoted) YAML scalar typed by the YAML 1.1 rules, with the text
// it takes in JSON.
struct PlainScalar {
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text };
  Kind kind;
  // Null: empty. Bool: "true" or "false". Int: base 10 with a "-" when
  // negative. Float: plain decimal without exponent. Text: as written.
  std::string text;
};

// y/yes/on/true and n/no/off/false in their listed spellings are booleans;
// the empty text, ~ and null are null; integers may carry underscores and
// the prefixes 0x and 0b, and a leading 0 makes them octal; decimal numbers
// with a fraction or an exponent are floats. Anything else is text.
// Fails for numbers without a JSON form (infinity, NaN) and for 0x, 0b or
// octal integers beyond 64 bits.
Result<PlainScalar> resolve_plain_scalar(std::string_view text);

}  // namespace hosting::configload
