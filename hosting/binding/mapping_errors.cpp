/*
 * Builds each failure text of the field mapper as an Error, inserting names and values either
 * through quote() or as they stand, as each message calls for. Most builders are independent
 * one-liners; json_text_error is assembled from json_text_error_frame so both yield one text, and
 * extend_nested and environment_error extend the text of an earlier Error. cannot_decode alone
 * returns a plain string.
 */
#include "hosting/binding/mapping_errors.h"

#include <string>
#include <utility>

#include "hosting/common/quote.h"

namespace hosting::binding {
namespace {

// Turns a view into a std::string so it joins with the other parts by operator+.
std::string str(std::string_view s) { return std::string(s); }

}  // namespace

Error field_not_set(std::string_view full_name) {
  return Error("field " + quote(full_name) + " is not set");
}

// Unlike field_not_set, the name stands alone with no "field" prefix.
Error record_not_set(std::string_view full_name) { return Error(quote(full_name) + " is not set"); }

Error type_mismatch() { return Error("type mismatch"); }

Error type_mismatch_for(std::string_view full_name) {
  return Error("type mismatch for field " + quote(full_name));
}

Error type_mismatch_expect(std::string_view full_name, std::string_view kind_word,
                           std::string_view type_name) {
  return Error("type mismatch for field " + quote(full_name) + ", expect " + quote(kind_word) +
               ", actual " + quote(type_name));
}

Error unsigned_bad_value(std::string_view full_name, std::string_view literal) {
  return Error("unmarshal " + quote(full_name) + " with bad value " + quote(literal));
}

Error must_not_be_nil(std::string_view key) {
  return Error("field " + quote(key) + " mustn't be nil");
}

Error value_not_text(std::string_view value_kind_word) {
  // The kind word follows "but" unquoted.
  return Error("the value in map is not string, but " + str(value_kind_word));
}

Error text_not_in_options(std::string_view text, std::string_view key, std::string_view allowed) {
  // The value is put between plain double quotes with no escaping, while the key goes through
  // quote().
  return Error("value \"" + str(text) + "\" for field " + quote(key) +
               " is not defined in options \"" + str(allowed) + "\"");
}

Error value_not_in_options(std::string_view text, std::string_view allowed) {
  // Unlike literal_not_in_options, the value goes through quote() rather than plain double quotes;
  // both start with "error: ".
  return Error("error: value " + quote(text) + " is not defined in options \"" + str(allowed) +
               "\"");
}

Error literal_not_in_options(std::string_view literal, std::string_view allowed) {
  return Error("error: value \"" + str(literal) + "\" is not defined in options \"" + str(allowed) +
               "\"");
}

Error cannot_parse_int(std::string_view text) {
  return Error("the value " + quote(text) + " cannot parsed as int");
}

Error cannot_parse_uint(std::string_view text) {
  return Error("the value " + quote(text) + " cannot parsed as uint");
}

Error cannot_parse_float(std::string_view text) {
  return Error("the value " + quote(text) + " cannot parsed as float");
}

Error unsupported_type() { return Error("unsupported type on setting field value"); }

Error wrong_range_setting() { return Error("wrong number range setting"); }

JsonTextErrorFrame json_text_error_frame(std::string_view decoder_message) {
  // With the text placed between head and tail, text "abc" and message "bad" read string: `abc`,
  // error: `bad`.
  return {"string: `", "`, error: `" + str(decoder_message) + "`"};
}

Error json_text_error(std::string_view text, std::string_view decoder_message) {
  JsonTextErrorFrame frame = json_text_error_frame(decoder_message);
  std::string out;
  // Reserving the exact total lets the possibly long text be appended without a reallocation.
  out.reserve(frame.head.size() + text.size() + frame.tail.size());
  out.append(frame.head).append(text).append(frame.tail);
  return Error(std::move(out));
}

std::string cannot_decode(std::string_view json_kind, std::string_view target) {
  return "cannot decode JSON " + str(json_kind) + " into " + str(target);
}

Error extend_nested(const Error& inner, std::string_view full_name, std::string_view field_name,
                    std::string_view type_name) {
  // E.g. inner "type mismatch", full name "a.b", field "b", type "T" gives type mismatch,
  // fullName: a.b, field: b, type: T, with none of them quoted.
  return Error(inner.text() + ", fullName: " + str(full_name) + ", field: " + str(field_name) +
               ", type: " + str(type_name));
}

Error not_fully_set(std::string_view key) { return Error(quote(key) + " is not fully set"); }

Error wrong_optional(std::string_view field_name) {
  return Error("field " + quote(field_name) + " has wrong optional");
}

Error wrong_tag_value(std::string_view field_name, std::string_view option_name) {
  return Error("field " + quote(field_name) + " has wrong tag value " + quote(option_name));
}

Error both_or_neither(std::string_view other, std::string_view key, std::string_view enclosing) {
  return Error("values for " + quote(other) + " and " + quote(key) +
               " should be both provided or both not in " + quote(enclosing));
}

Error either_or(std::string_view other, std::string_view key, std::string_view enclosing) {
  return Error("set value for either " + quote(other) + " or " + quote(key) + " in " +
               quote(enclosing));
}

Error wrong_optional_value(std::string_view key, std::string_view enclosing) {
  return Error("wrong optional value for " + quote(key) + " in " + quote(enclosing));
}

Error environment_error(std::string_view full_name, const Error& parser_error) {
  // The parser's text is appended unchanged after the comma and space.
  return Error("unmarshal field " + quote(full_name) + " with environment variable, " +
               parser_error.text());
}

}  // namespace hosting::binding
