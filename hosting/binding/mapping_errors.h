#pragma once

#include <string>
#include <string_view>

#include "hosting/common/error.h"

// Every failure text of the field mapper, built in one place so that the
// texts clients and operators see cannot drift apart.
namespace hosting::binding {

Error field_not_set(std::string_view full_name);      // field "x" is not set
Error record_not_set(std::string_view full_name);     // "x" is not set
Error type_mismatch();                                // type mismatch
Error type_mismatch_for(std::string_view full_name);  // type mismatch for field "x"
Error type_mismatch_expect(std::string_view full_name, std::string_view kind_word,
                           std::string_view type_name);
Error unsigned_bad_value(std::string_view full_name, std::string_view literal);
Error must_not_be_nil(std::string_view key);
Error value_not_text(std::string_view value_kind_word);
Error text_not_in_options(std::string_view text, std::string_view key,
                          std::string_view allowed);                               // text rules
Error value_not_in_options(std::string_view text, std::string_view allowed);       // %q form
Error literal_not_in_options(std::string_view literal, std::string_view allowed);  // "%v" form
Error cannot_parse_int(std::string_view text);
Error cannot_parse_uint(std::string_view text);
Error cannot_parse_float(std::string_view text);
Error unsupported_type();
Error wrong_range_setting();
Error json_text_error(std::string_view text, std::string_view decoder_message);
// json_text_error's text is `head`, the text, then `tail`: for a caller that
// joins a long text into it in steps.
struct JsonTextErrorFrame {
  std::string_view head;
  std::string tail;
};
JsonTextErrorFrame json_text_error_frame(std::string_view decoder_message);
// The decoder's message for a JSON text of the wrong kind ("number", "array"
// ...) for its target ("a list", "a map", "a text").
std::string cannot_decode(std::string_view json_kind, std::string_view target);
Error extend_nested(const Error& inner, std::string_view full_name, std::string_view field_name,
                    std::string_view type_name);
Error not_fully_set(std::string_view key);
Error wrong_optional(std::string_view field_name);
Error wrong_tag_value(std::string_view field_name, std::string_view option_name);
Error both_or_neither(std::string_view other, std::string_view key, std::string_view enclosing);
Error either_or(std::string_view other, std::string_view key, std::string_view enclosing);
Error wrong_optional_value(std::string_view key, std::string_view enclosing);
Error environment_error(std::string_view full_name, const Error& parser_error);

}  // namespace hosting::binding
