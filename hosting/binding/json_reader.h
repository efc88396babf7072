#pragma once

#include <cstddef>
#include <string_view>

#include "hosting/binding/json_limits.h"
#include "hosting/binding/packed_text_list.h"
#include "hosting/binding/value.h"
#include "hosting/common/result.h"

namespace hosting::binding {

// Reads exactly one JSON value (RFC 8259) from the front of `text`; whatever
// follows the first complete value is ignored. Numbers are kept as their
// literal text and never converted. On failure the error holds the decoder's
// own message only; callers wrap it as "string: `%s`, error: `%w`".
Result<Value> read_json(std::string_view text);

// One JSON value read from `text` for a list-of-texts field: its kind, and
// when it is a list, its elements packed (PackedTextList's rules), so that a
// long list held in a text costs about its own size, not a tree. Fails with
// the decoder's message, as read_json does; whatever follows the first value
// is ignored.
struct TextListDecoding {
  Value::Kind kind = Value::Kind::Null;
  PackedTextList list;
};
Result<TextListDecoding> decode_text_list(std::string_view text);

}  // namespace hosting::binding
