#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/error.h"
#include "hosting/common/result.h"

namespace hosting::configload {

// The largest JSON text a YAML or TOML file may turn into: four times the
// largest file, far beyond any real configuration. It stops alias bombs
// and number blow-ups (1e300 in plain decimal is 301 digits) before they
// exhaust memory.
inline constexpr std::size_t kMaxJsonText = 4u << 20;

// Writes the JSON text that YAML and TOML files are turned into: compact,
// keys and values in the order given, a newline at the end. Refuses to grow
// beyond kMaxJsonText bytes or to nest deeper than the JSON reader accepts,
// so a hostile document fails with a clear message instead of exhausting
// memory or the stack. Callers stop at the first failure.
class JsonTextWriter {
 public:
  Status open_object() { return open('{'); }
  Status open_array() { return open('['); }
  void close_object() { close('}'); }
  void close_array() { close(']'); }
  Status key(std::string_view text);
  Status string(std::string_view text);
  // A number, true or false, written as given.
  Status literal(std::string_view text);
  // Consumes the writer.
  std::string finish() &&;

 private:
  Status open(char bracket);
  void close(char bracket);
  Status begin_value();
  Status append(std::string_view raw);
  Status append_escaped(std::string_view text);
  static Error too_large();

  std::string out_;
  // Per open container: true until its first member is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The shortest text that reads back as the same double, in plain decimal
// notation without an exponent: 3000.0 gives "3000", 1e3 "1000", 0.5 "0.5".
// Infinities and NaN have no JSON form and fail.
Result<std::string> plain_decimal(double value);

}  // namespace hosting::configload
