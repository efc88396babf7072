/*
 * Parses a field's tag text into TagOptions. split_segments cuts the tag at commas outside
 * brackets; the first segment becomes the key, and each later segment is matched by name to an
 * option. property_of reads the text after an option's "=", and parse_allowed_values or
 * parse_range turn that text into allowed values or a NumberRange. Parsing stops at the first bad
 * option and returns its error.
 */
#include "hosting/binding/tag_options.h"

#include <limits>

#include "hosting/binding/mapping_errors.h"
#include "hosting/binding/number_parsing.h"

namespace hosting::binding {
namespace {

// The same six characters that C's isspace accepts in the "C" locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts at every separator and keeps empty parts: "a==b" gives "a", "" and "b"; an empty text gives
// one empty part.
std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// The text after the option's "=", trimmed; the option must hold exactly one.
Result<std::string> property_of(std::string_view field_name, std::string_view option,
                                std::string_view option_name) {
  // "default" with no "=" and "default=a=b" both fail; "default=" gives an empty property.
  auto parts = split_all(option, '=');
  if (parts.size() != 2) return wrong_tag_value(field_name, option_name);
  return std::string(trim(parts[1]));
}

}  // namespace

std::vector<std::string> split_segments(std::string_view text) {
  std::vector<std::string> segments;
  std::string current;
  bool in_group = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_group) {
      // No nesting count: any closing bracket ends the group.
      current += c;
      if (c == ')' || c == ']') in_group = false;
      continue;
    }
    switch (c) {
      case '\\':
        // Outside groups a backslash copies the next character literally, so "a\,b" stays the
        // single segment "a,b"; a trailing lone backslash is dropped. Inside groups backslashes
        // are kept as they are.
        if (i + 1 < text.size()) current += text[++i];
        break;
      case '(':
      case '[':
        in_group = true;
        current += c;
        break;
      case ',':
        // Empty middle segments are kept: "a,,b" gives "a", "", "b". Only an empty last segment is
        // dropped, so "a," gives just "a".
        segments.emplace_back(trim(current));
        current.clear();
        break;
      default:
        current += c;
    }
  }
  std::string_view last = trim(current);
  if (!last.empty()) segments.emplace_back(last);
  return segments;
}

std::vector<std::string> split_bracketed_list(std::string_view text) {
  while (!text.empty() && (text.front() == '(' || text.front() == '[')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ')' || text.back() == ']')) text.remove_suffix(1);
  return split_segments(text);
}

std::vector<std::string> parse_allowed_values(std::string_view property) {
  if (property.empty()) return {};
  // Only a leading "[" selects the bracketed form; "(a,b)" is cut at "|" and gives the single
  // value "(a,b)".
  if (property.front() == '[') return split_bracketed_list(property);
  std::vector<std::string> values;
  // Parts are not trimmed, so "a| b" keeps " b" with its space.
  for (std::string_view part : split_all(property, '|')) values.emplace_back(part);
  return values;
}

// An empty list prints as "[]".
std::string format_allowed_values(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  out += ']';
  return out;
}

Result<NumberRange> parse_range(std::string_view property) {
  if (property.size() < 2) return wrong_range_setting();
  char open = property.front();
  char close = property.back();
  if ((open != '(' && open != '[') || (close != ')' && close != ']')) {
    return wrong_range_setting();
  }
  // "[0:1000]" splits into "0" and "1000"; "[1:2:3]" gives three parts and fails.
  auto parts = split_all(property.substr(1, property.size() - 2), ':');
  if (parts.size() != 2) return wrong_range_setting();
  std::string_view left_text = trim(parts[0]);
  std::string_view right_text = trim(parts[1]);
  // "[:]" bounds neither side and is refused.
  if (left_text.empty() && right_text.empty()) return wrong_range_setting();

  // A missing side takes the lowest or highest finite double: "(0:]" gives left 0, excluded, and
  // right max, included.
  NumberRange range{std::numeric_limits<double>::lowest(), open == '[',
                    std::numeric_limits<double>::max(), close == ']'};
  if (!left_text.empty()) {
    auto left = parse_float64(left_text);
    if (!left) return left.error();
    range.left = *left;
  }
  if (!right_text.empty()) {
    auto right = parse_float64(right_text);
    if (!right) return right.error();
    range.right = *right;
  }
  if (range.left > range.right) return wrong_range_setting();
  // Equal bounds need both sides closed: "[5:5]" admits only 5, while "(5:5]" fails.
  if (range.left == range.right && !(range.left_included && range.right_included)) {
    return wrong_range_setting();
  }
  return range;
}

Result<TagOptions> parse_tag(std::string_view field_name, std::string_view text) {
  TagOptions tag;
  text = trim(text);
  // A blank tag gives default options with an empty key.
  if (text.empty()) return tag;
  std::vector<std::string> segments = split_segments(text);
  if (segments.empty()) return tag;
  // The key may be empty, as in ",optional".
  tag.key = segments[0];
  tag.has_options = segments.size() > 1;

  for (std::size_t i = 1; i < segments.size(); ++i) {
    std::string_view option = segments[i];
    // "inherit" and "string" must match exactly; the other options match by prefix. An option
    // given twice keeps its later value.
    if (option == "inherit") {
      tag.inherit = true;
    } else if (option == "string") {
      tag.as_text = true;
    } else if (option.starts_with("optional")) {
      auto parts = split_all(option, '=');
      // "optional=a=b" fails; a bare "optional" sets no dependency, and the dependency is stored
      // untrimmed.
      if (parts.size() > 2) return wrong_optional(field_name);
      tag.optional = true;
      if (parts.size() == 2) tag.optional_dependency = std::string(parts[1]);
    } else if (option.starts_with("options")) {
      auto property = property_of(field_name, option, "options");
      if (!property) return property.error();
      tag.allowed = parse_allowed_values(*property);
    } else if (option.starts_with("default")) {
      auto property = property_of(field_name, option, "default");
      if (!property) return property.error();
      tag.default_value = std::move(*property);
    } else if (option.starts_with("env")) {
      auto property = property_of(field_name, option, "env");
      if (!property) return property.error();
      tag.env = std::move(*property);
    } else if (option.starts_with("range")) {
      auto property = property_of(field_name, option, "range");
      if (!property) return property.error();
      // The range is parsed here, so a malformed range fails the whole tag.
      auto range = parse_range(*property);
      if (!range) return range.error();
      tag.range = *range;
    }
    // Anything else (omitempty and the like) is no option of ours.
  }
  return tag;
}

}  // namespace hosting::binding
