/*
 * Converts one value into a scalar field of the record being filled, choosing the conversion by
 * the field's kind and by where the value came from. Typed tree values enter through
 * fill_by_typed_rules, text-only sources through fill_by_text_rules, environment values through
 * fill_from_env and defaults through apply_scalar_default. Number literals from trees and the
 * environment meet in fill_from_literal; texts from text sources and defaults meet in
 * convert_text. Every path runs its allowed-value, range and parse checks before writing through
 * member_as, so a failing value leaves the member as it was.
 */
#include "hosting/binding/scalar_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "hosting/binding/mapping_errors.h"
#include "hosting/binding/number_parsing.h"

namespace hosting::binding {
namespace {

// An empty allowed list admits anything; otherwise the match is exact and case-sensitive against
// the text as written, so a literal "1.0" does not match an allowed "1".
bool is_allowed(const FieldPlan& fp, std::string_view text) {
  const auto& allowed = fp.options.allowed;
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The word failure texts use for a value that is no text.
std::string_view value_kind_word(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
      return "slice";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Map:
      return "map";
    case Value::Kind::Null:
      // A Null value reads "invalid" in failure texts.
      return "invalid";
    case Value::Kind::Text:
    case Value::Kind::Number:
      return "string";
  }
  return "invalid";
}

// The kind word a "expect %q" failure prints for a field.
std::string_view field_kind_word(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
      return "string";
    case FieldKind::Bool:
      return "bool";
    case FieldKind::Record:
    case FieldKind::Embedded:
      return "struct";
    case FieldKind::TextList:
    case FieldKind::RecordList:
      return "slice";
    case FieldKind::TextMap:
      return "map";
    case FieldKind::Int64:
    case FieldKind::Int:
    case FieldKind::Duration:
      return "int64";
    case FieldKind::Uint32:
      return "uint32";
    case FieldKind::Float64:
      return "float64";
  }
  return "";
}

// Folds ASCII capitals only; `lower` must already be lowercase, so "TRUE" and "True" both match
// "true", while any other byte must match exactly.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A number literal (from the tree or from the environment) into a field.
Status fill_from_literal(const FieldPlan& fp, const std::string& literal, const Scope& scope,
                         void* member) {
  // The range is tested first, on the literal read as a double even for integer fields: with range
  // [0:10], "11" fails here before the allowed values are consulted.
  if (fp.options.range) {
    auto f = parse_float64(literal);
    if (!f) return f.error();
    if (!fp.options.range->contains(*f)) return wrong_range_setting();
  }
  if (!is_allowed(fp, literal)) return literal_not_in_options(literal, fp.allowed_text);
  switch (fp.info->kind) {
    case FieldKind::Int:
    case FieldKind::Int64: {
      auto i = parse_int64(literal);
      if (!i) return i.error();
      member_as<std::int64_t>(member) = *i;
      return {};
    }
    case FieldKind::Uint32: {
      // Parsed as a signed 64-bit value so that a negative literal such as "-1" is caught and
      // reported with the field's full name.
      auto i = parse_int64(literal);
      if (!i) return i.error();
      if (*i < 0) return unsigned_bad_value(full_name(scope, fp), literal);
      // Wider values keep their low bits, as the field's width dictates.
      member_as<std::uint32_t>(member) = static_cast<std::uint32_t>(*i);
      return {};
    }
    case FieldKind::Float64: {
      auto f = parse_float64(literal);
      if (!f) return f.error();
      member_as<double>(member) = *f;
      return {};
    }
    // Text, Bool, Duration and composite kinds take no number; the failure names the kind word the
    // field expects and its type name.
    default:
      return type_mismatch_expect(full_name(scope, fp), field_kind_word(fp.info->kind),
                                  fp.type_name);
  }
}

// Text conversion by the field's kind, for text values, defaults and
// environment values. `test_range` is off for defaults, which are taken
// as written.
Status convert_text(const FieldPlan& fp, std::string_view text, void* member, bool test_range) {
  const auto& range = fp.options.range;
  // A range counts only when `test_range` is on and the field has one.
  auto out_of_range = [&](double v) { return test_range && range && !range->contains(v); };
  switch (fp.info->kind) {
    case FieldKind::Bool: {
      bool b;
      // Only "1", "0" and any capitalisation of "true" or "false" are accepted; "yes" is a type
      // mismatch.
      if (text == "1" || equals_lower(text, "true")) {
        b = true;
      } else if (text == "0" || equals_lower(text, "false")) {
        b = false;
      } else {
        return type_mismatch();
      }
      // With `test_range` on, a bool field that carries a range fails even for a valid bool.
      if (test_range && range) return wrong_range_setting();
      member_as<bool>(member) = b;
      return {};
    }
    case FieldKind::Int:
    case FieldKind::Int64:
    case FieldKind::Duration: {
      auto i = parse_int64(text);
      // A Duration read here is a plain integer count of nanoseconds: "1500" gives 1500 ns.
      // Duration defaults never reach this point, because apply_scalar_default parses them as
      // duration texts.
      if (!i) return cannot_parse_int(text);
      if (out_of_range(static_cast<double>(*i))) return wrong_range_setting();
      if (fp.info->kind == FieldKind::Duration) {
        member_as<std::chrono::nanoseconds>(member) = std::chrono::nanoseconds{*i};
      } else {
        member_as<std::int64_t>(member) = *i;
      }
      return {};
    }
    case FieldKind::Uint32: {
      auto u = parse_uint64(text);
      if (!u) return cannot_parse_uint(text);
      if (out_of_range(static_cast<double>(*u))) return wrong_range_setting();
      // The cast keeps the low 32 bits of a larger parsed value.
      member_as<std::uint32_t>(member) = static_cast<std::uint32_t>(*u);
      return {};
    }
    case FieldKind::Float64: {
      auto f = parse_float64(text);
      if (!f) return cannot_parse_float(text);
      if (out_of_range(*f)) return wrong_range_setting();
      member_as<double>(member) = *f;
      return {};
    }
    case FieldKind::Text:
      // With `test_range` on, a range on a text field is always a failure.
      if (test_range && range) return wrong_range_setting();
      member_as<std::string>(member) = text;
      return {};
    default:
      return unsupported_type();
  }
}

}  // namespace

Status fill_by_typed_rules(const FieldPlan& fp, const Value& v, const Scope& scope, void* member) {
  FieldKind kind = fp.info->kind;
  // Any number goes to fill_from_literal whatever the field kind, so a number meeting a Text field
  // fails there with "expect string".
  if (v.is_number()) return fill_from_literal(fp, v.as_text(), scope, member);
  // A text is taken only by a Text field; "5" meeting an Int field falls through to the type
  // mismatch below.
  if (v.is_text() && kind == FieldKind::Text) {
    if (!is_allowed(fp, v.as_text())) return value_not_in_options(v.as_text(), fp.allowed_text);
    if (fp.options.range) return wrong_range_setting();
    member_as<std::string>(member) = v.as_text();
    return {};
  }
  if (v.is_bool() && kind == FieldKind::Bool) {
    if (fp.options.range) return wrong_range_setting();
    member_as<bool>(member) = v.as_bool();
    return {};
  }
  return type_mismatch_for(full_name(scope, fp));
}

Status fill_by_text_rules(const FieldPlan& fp, const Value& v, void* member) {
  // Null, Bool, List and Map values fail, naming their kind word.
  if (!v.is_text() && !v.is_number()) return value_not_text(value_kind_word(v));
  const std::string& text = v.as_text();
  if (!is_allowed(fp, text)) return text_not_in_options(text, fp.printed_key, fp.allowed_text);
  // Number literals are range-tested here before conversion; convert_text tests again after
  // parsing, which is what catches a ranged Text field fed a number.
  if (v.is_number() && fp.options.range) {
    auto f = parse_float64(text);
    if (!f) return f.error();
    if (!fp.options.range->contains(*f)) return wrong_range_setting();
  }
  return convert_text(fp, text, member, true);
}

// The allowed values are checked before the kind switch. A Text field then takes the environment
// value with no range test.
Status fill_from_env(const FieldPlan& fp, const Scope& scope, void* member, std::string_view env) {
  if (!is_allowed(fp, env)) return value_not_in_options(env, fp.allowed_text);
  switch (fp.info->kind) {
    case FieldKind::Bool: {
      auto b = parse_bool(env);
      if (!b) return environment_error(full_name(scope, fp), b.error());
      member_as<bool>(member) = *b;
      return {};
    }
    case FieldKind::Duration: {
      auto d = parse_duration(env);
      if (!d) return environment_error(full_name(scope, fp), d.error());
      member_as<std::chrono::nanoseconds>(member) = *d;
      return {};
    }
    case FieldKind::Text:
      member_as<std::string>(member) = env;
      return {};
    default:
      // Other kinds read the value as a number literal; fill_from_literal checks the range first,
      // then the allowed values again.
      return fill_from_literal(fp, std::string(env), scope, member);
  }
}

Status fill_duration(const FieldPlan& fp, const Value& v, const Scope& scope, void* member) {
  // A number literal is refused: only a duration text is taken.
  if (!v.is_text()) return type_mismatch_for(full_name(scope, fp));
  auto d = parse_duration(v.as_text());
  // The parse failure is returned as it is, without the field's full name that the environment
  // path adds.
  if (!d) return d.error();
  member_as<std::chrono::nanoseconds>(member) = *d;
  return {};
}

Status apply_scalar_default(const FieldPlan& fp, void* member) {
  // Dereferences without checking, so the caller must make sure the field has a default.
  const std::string& text = *fp.options.default_value;
  // A Duration default is read as a duration text such as "1.5s", not as the nanosecond count that
  // convert_text would read.
  if (fp.info->kind == FieldKind::Duration) {
    auto d = parse_duration(text);
    if (!d) return d.error();
    member_as<std::chrono::nanoseconds>(member) = *d;
    return {};
  }
  // `test_range` is false, so a default outside the field's range is still stored.
  return convert_text(fp, text, member, false);
}

}  // namespace hosting::binding
