#pragma once

// The pieces that the readers built on Boost.JSON's event parser share: the
// JSON reader here and the request binder's body decoder. It brings
// Boost.JSON with it: include it from sources only, of targets that link
// Boost.JSON themselves.

#include <boost/json/basic_parser.hpp>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/binding/json_limits.h"
#include "hosting/binding/value.h"
#include "hosting/common/error.h"

namespace hosting::binding::json_events {

using boost::json::error_code;
using boost::json::string_view;

inline boost::json::parse_options parse_options() {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  return options;
}

// The decoder's own message for a parse failure.
inline Error decoder_error(const error_code& ec) {
  if (ec == boost::json::error::too_deep) {
    return Error("too deep: nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels");
  }
  return Error(ec.message());
}

// The builder's working stacks. Kept between reads by their owner so that a
// document costs no allocation for them; stacks that grew large for one odd
// document are released rather than kept.
struct Stacks {
  std::vector<Value> values;
  std::vector<std::string> keys;
  std::string part;

  void reset() {
    constexpr std::size_t kKeep = 256;
    values.clear();
    keys.clear();
    part.clear();
    if (values.capacity() > kKeep) std::vector<Value>().swap(values);
    if (keys.capacity() > kKeep) std::vector<std::string>().swap(keys);
    if (part.capacity() > 64 * kKeep) std::string().swap(part);
  }
};

// Builds Value trees from the parser's events: finished values wait on a
// stack until their array or object closes, keys on a second one. Numbers
// keep the characters the parser saw, so nothing is reformatted. Each
// complete top value stays on the stack until take_result().
class TreeBuilder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit TreeBuilder(Stacks& stacks)
      : values_(stacks.values), keys_(stacks.keys), part_(stacks.part) {}

  Value take_result() {
    Value v = std::move(values_.back());
    values_.pop_back();
    return v;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }

  bool on_array_end(std::size_t n, error_code&) {
    auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
    Value::List items(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    values_.push_back(Value::list(std::move(items)));
    return true;
  }

  bool on_object_end(std::size_t n, error_code&) {
    auto first_value = values_.end() - static_cast<std::ptrdiff_t>(n);
    auto first_key = keys_.end() - static_cast<std::ptrdiff_t>(n);
    Object object;
    object.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      object.append(std::move(first_key[static_cast<std::ptrdiff_t>(i)]),
                    std::move(first_value[static_cast<std::ptrdiff_t>(i)]));
    }
    values_.erase(first_value, values_.end());
    keys_.erase(first_key, keys_.end());
    values_.push_back(Value::map(std::move(object)));
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    values_.emplace_back().set_text(whole(s));
    part_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    keys_.emplace_back(whole(s));
    part_.clear();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code&) { return push_number(s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return push_number(s); }
  bool on_double(double, string_view s, error_code&) { return push_number(s); }
  bool on_bool(bool b, error_code&) {
    values_.push_back(Value::boolean(b));
    return true;
  }
  bool on_null(error_code&) {
    values_.emplace_back();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // The whole text of a string, key or number whose earlier pieces arrived
  // through the *_part events; the caller clears the pieces after copying.
  std::string_view whole(string_view last) {
    if (part_.empty()) return {last.data(), last.size()};
    part_.append(last.data(), last.size());
    return part_;
  }

  bool push_number(string_view s) {
    values_.emplace_back().set_number(whole(s));
    part_.clear();
    return true;
  }

  std::vector<Value>& values_;
  std::vector<std::string>& keys_;
  std::string& part_;
};

}  // namespace hosting::binding::json_events
