#include "hosting/binding/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <limits>

#include "hosting/binding/json_events.h"
#include "hosting/common/scope_exit.h"

namespace hosting::binding {
namespace {

using json_events::error_code;
using json_events::string_view;

// Event handler for decode_text_list: a top list is packed element by
// element; any other top value only gives its kind. Depth counts the
// containers open; values inside a skipped container only move it.
class TextListHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Value::Kind top_kind = Value::Kind::Null;
  PackedTextList list;
  // The top value was a list or object and it is complete; the parser was
  // stopped there with an error that is not one.
  bool finished = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool on_object_begin(error_code&) { return open(false); }
  bool on_array_begin(error_code&) { return open(true); }
  bool on_object_end(std::size_t, error_code& ec) { return close(ec); }
  bool on_array_end(std::size_t, error_code& ec) { return close(ec); }

  // Keys are met only inside skipped objects.
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }

  bool on_string_part(string_view s, std::size_t, error_code&) { return text_part(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return text(Value::Kind::Text, s); }
  bool on_number_part(string_view s, error_code&) { return text_part(s); }
  bool on_int64(std::int64_t, string_view s, error_code&) { return text(Value::Kind::Number, s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return text(Value::Kind::Number, s); }
  bool on_double(double, string_view s, error_code&) { return text(Value::Kind::Number, s); }
  bool on_bool(bool, error_code&) {
    if (skipping()) return true;
    if (in_list()) {
      list.add_unfit();
    } else {
      top_kind = Value::Kind::Bool;
    }
    return true;
  }
  bool on_null(error_code&) {
    if (skipping()) return true;
    if (in_list()) {
      list.add_null();
    } else {
      top_kind = Value::Kind::Null;
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  bool skipping() const noexcept { return depth_ > skip_above_; }
  // The top list is open and this is one of its elements.
  bool in_list() const noexcept { return depth_ == 1 && top_kind == Value::Kind::List; }

  bool text_part(string_view s) {
    // An unfit list fails whole: its texts are only counted.
    if (!skipping() && in_list() && !list.has_unfit()) part_.append(s.data(), s.size());
    return true;
  }

  bool text(Value::Kind kind, string_view s) {
    if (skipping()) return true;
    if (!in_list()) {
      top_kind = kind;
    } else if (list.has_unfit()) {
      list.add("");
    } else if (part_.empty()) {
      list.add({s.data(), s.size()});
    } else {
      part_.append(s.data(), s.size());
      list.add(part_);
    }
    part_.clear();
    return true;
  }

  void skip() {
    skip_above_ = depth_;
    ++depth_;
  }

  bool open(bool array) {
    if (skipping()) {
      ++depth_;
    } else if (in_list()) {
      list.add_unfit();
      skip();
    } else {
      top_kind = array ? Value::Kind::List : Value::Kind::Map;
      if (array) {
        ++depth_;
      } else {
        skip();
      }
    }
    return true;
  }

  bool close(error_code& ec) {
    --depth_;
    if (depth_ == skip_above_) skip_above_ = kNone;
    if (depth_ > 0) return true;
    // The first value is complete: stop here rather than look at what
    // follows.
    finished = true;
    ec = boost::json::error::extra_data;
    return false;
  }

  std::size_t depth_ = 0;
  std::size_t skip_above_ = kNone;
  std::string part_;
};

}  // namespace

Result<Value> read_json(std::string_view text) {
  using json_events::Stacks;
  using json_events::TreeBuilder;
  // Never re-entered on one thread: the builder calls nothing that reads JSON.
  thread_local Stacks stacks;
  ScopeExit reset_on_exit([&] { stacks.reset(); });

  boost::json::basic_parser<TreeBuilder> parser(json_events::parse_options(), stacks);
  json_events::error_code ec;
  // With more=false the parser stops after the first complete value and
  // reports no error for whatever follows it.
  parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return json_events::decoder_error(ec);
  return parser.handler().take_result();
}

Result<TextListDecoding> decode_text_list(std::string_view text) {
  boost::json::basic_parser<TextListHandler> parser(json_events::parse_options());
  error_code ec;
  parser.write_some(false, text.data(), text.size(), ec);
  TextListHandler& h = parser.handler();
  if (ec && !h.finished) return json_events::decoder_error(ec);
  return TextListDecoding{h.top_kind, std::move(h.list)};
}

}  // namespace hosting::binding
