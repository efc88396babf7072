#include "hosting/binding/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "hosting/common/scope_exit.h"

namespace hosting::binding {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// The builder's working stacks, kept per thread between reads so that a
// request body costs no allocation for them. Stacks that grew large for one
// odd document are released rather than kept.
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

// Builds the Value tree straight from the parser's events: finished values
// wait on a stack until their array or object closes, keys on a second one.
// Numbers keep the characters the parser saw, so nothing is reformatted.
class TreeBuilder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit TreeBuilder(Stacks& stacks)
      : values_(stacks.values), keys_(stacks.keys), part_(stacks.part) {}

  Value take_result() { return std::move(values_.back()); }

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

}  // namespace

Result<Value> read_json(std::string_view text) {
  // Never re-entered on one thread: the builder calls nothing that reads JSON.
  thread_local Stacks stacks;
  ScopeExit reset_on_exit([&] { stacks.reset(); });

  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  boost::json::basic_parser<TreeBuilder> parser(options, stacks);
  error_code ec;
  // With more=false the parser stops after the first complete value and
  // reports no error for whatever follows it.
  parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    if (ec == boost::json::error::too_deep) {
      return Error("too deep: nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels");
    }
    return Error(ec.message());
  }
  return parser.handler().take_result();
}

}  // namespace hosting::binding
