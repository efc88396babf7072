#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/result.h"

namespace hosting::binding {

// A numeric interval read from a "range=" option, such as "[0:1000]" or
// "(0:]"; an open side stands for the largest finite double.
struct NumberRange {
  double left;
  bool left_included;
  double right;
  bool right_included;

  bool contains(double v) const noexcept {
    bool above = left_included ? v >= left : v > left;
    bool below = right_included ? v <= right : v < right;
    return above && below;
  }
};

// What one field tag says: its key and its options. `key` is empty when the
// tag names none, in which case the field's own name serves.
struct TagOptions {
  std::string key;
  bool has_options = false;  // the tag has at least one segment after its key
  bool optional = false;
  std::optional<std::string> optional_dependency;  // as written, "!" prefix kept
  std::optional<std::string> default_value;
  std::vector<std::string> allowed;  // empty: any value
  std::optional<NumberRange> range;
  std::string env;
  bool inherit = false;
  bool as_text = false;
};

// Parses a tag text such as "mode,default=pro,options=dev|test|pro".
// `field_name` is the field's own name, which failures print.
Result<TagOptions> parse_tag(std::string_view field_name, std::string_view text);

// Cuts text at commas outside brackets, with backslash escapes outside
// brackets; parts are trimmed and an empty last part is dropped.
std::vector<std::string> split_segments(std::string_view text);

// A bracketed list such as "[a,b]": leading "(" and "[" and trailing ")" and
// "]" dropped, the rest cut like segments. "a,b" gives the same two values.
std::vector<std::string> split_bracketed_list(std::string_view text);

// The values of an "options=" property: "[a,b]" cut like segments, anything
// else cut at "|" without trimming; an empty property gives none.
std::vector<std::string> parse_allowed_values(std::string_view property);

// "[a b c]": a list of allowed values as failure texts print it.
std::string format_allowed_values(const std::vector<std::string>& values);

Result<NumberRange> parse_range(std::string_view property);

}  // namespace hosting::binding
