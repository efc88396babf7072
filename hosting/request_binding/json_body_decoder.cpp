#include "hosting/request_binding/json_body_decoder.h"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hosting/binding/json_events.h"
#include "hosting/binding/mapper.h"
#include "hosting/binding/packed_text_list.h"
#include "hosting/binding/value.h"
#include "hosting/request_binding/binding_plan.h"
#include "hosting/request_binding/source_mappers.h"

namespace hosting::request_binding {
namespace {

namespace json_events = binding::json_events;
using binding::Object;
using binding::PackedListEntry;
using binding::PackedTextList;
using binding::Value;
using json_events::error_code;
using json_events::string_view;

// Event handler for Boost.JSON's basic_parser. The top value is a record's
// map and each key's value is kept as its Capture says; any other top value
// gives only its kind. Depth counts the containers open; values inside a
// skipped container only move the depth.
class CaptureHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  // The table must outlive the handler.
  explicit CaptureHandler(const JsonKeyTable* table) : table_(table) {}

  Value::Kind top_kind = Value::Kind::Null;
  Object top;  // the kept keys of the top map
  // Packed lists by key, each standing where `top` holds an empty list under
  // that key.
  std::vector<std::pair<std::string, PackedTextList>> packed;
  // The top value was a list or object and it is complete; the parser was
  // stopped there with an error that is not one.
  bool finished = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool on_object_begin(error_code& ec) { return open(false, ec); }
  bool on_array_begin(error_code& ec) { return open(true, ec); }
  bool on_object_end(std::size_t n, error_code& ec) { return close(false, n, ec); }
  bool on_array_end(std::size_t n, error_code& ec) { return close(true, n, ec); }

  bool on_key_part(string_view s, std::size_t n, error_code& ec) {
    if (skipping()) return true;
    if (tree_) return builder_.on_key_part(s, n, ec);
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t n, error_code& ec) {
    if (skipping()) return true;
    if (tree_) return builder_.on_key(s, n, ec);
    find_key(whole(s));
    part_.clear();
    return true;
  }

  bool on_string_part(string_view s, std::size_t n, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_string_part(s, n, ec);
    if (keeps_text()) part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t n, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_string(s, n, ec);
    return text(Value::Kind::Text, s);
  }
  bool on_number_part(string_view s, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_number_part(s, ec);
    if (keeps_text()) part_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_int64(i, s, ec);
    return text(Value::Kind::Number, s);
  }
  bool on_uint64(std::uint64_t u, string_view s, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_uint64(u, s, ec);
    return text(Value::Kind::Number, s);
  }
  bool on_double(double d, string_view s, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_double(d, s, ec);
    return text(Value::Kind::Number, s);
  }
  bool on_bool(bool b, error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_bool(b, ec);
    if (skipping()) return true;
    if (in_packed_list()) {
      packing_->add_unfit();
    } else if (depth_ == 0) {
      top_kind = Value::Kind::Bool;
    } else if (capture_ != Capture::Skip) {
      store(Value::boolean(b));
    }
    return true;
  }
  bool on_null(error_code& ec) {
    if (tree_ && !skipping()) return builder_.on_null(ec);
    if (skipping()) return true;
    if (in_packed_list()) {
      packing_->add_null();
    } else if (depth_ == 0) {
      top_kind = Value::Kind::Null;
    } else if (capture_ != Capture::Skip) {
      store(Value());
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  bool skipping() const noexcept { return depth_ > skip_above_; }
  bool in_packed_list() const noexcept { return packing_ != nullptr && depth_ == pack_depth_; }

  // Whether the text of the current string or number is needed.
  bool keeps_text() const noexcept {
    if (skipping() || tree_) return false;
    if (in_packed_list()) return !packing_->has_unfit();
    return depth_ == 1 && capture_ != Capture::Skip;
  }

  // Sets the current key and what is kept of its value. A kept key is
  // appended on its first occurrence and replaced on later ones, which the
  // seen mask tells without a search (beyond 64 keys, Object::set searches).
  void find_key(std::string_view key) {
    if (table_->keep_all) {
      key_.assign(key);
      capture_ = Capture::Tree;
      first_ = false;
      return;
    }
    const auto& keys = table_->keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].key == key) {
        key_.assign(key);
        capture_ = keys[i].capture;
        list_fields_ = keys[i].list_fields;
        const std::uint64_t bit = i < 64 ? std::uint64_t{1} << i : 0;
        first_ = bit != 0 && (seen_ & bit) == 0;
        seen_ |= bit;
        return;
      }
    }
    capture_ = Capture::Skip;
  }

  std::string_view whole(string_view last) {
    if (part_.empty()) return {last.data(), last.size()};
    part_.append(last.data(), last.size());
    return part_;
  }

  bool text(Value::Kind kind, string_view s) {
    if (skipping()) return true;
    if (in_packed_list()) {
      if (packing_->has_unfit()) {
        packing_->add("");  // only counted: the list fails whole
      } else {
        packing_->add(whole(s));
      }
    } else if (depth_ == 0) {
      top_kind = kind;
    } else if (capture_ != Capture::Skip) {
      Value v;
      if (kind == Value::Kind::Text) {
        v.set_text(whole(s));
      } else {
        v.set_number(whole(s));
      }
      store(std::move(v));
    }
    part_.clear();
    return true;
  }

  void skip() {
    skip_above_ = depth_;
    ++depth_;
  }

  bool open(bool array, error_code& ec) {
    if (skipping()) {
      ++depth_;
      return true;
    }
    if (tree_) {
      ++depth_;
      return array ? builder_.on_array_begin(ec) : builder_.on_object_begin(ec);
    }
    if (in_packed_list()) {
      packing_->add_unfit();
      skip();
      return true;
    }
    if (depth_ == 0) {
      top_kind = array ? Value::Kind::List : Value::Kind::Map;
      if (array) {
        skip();
      } else {
        top.reserve(table_->keep_all ? 8 : table_->keys.size());
        ++depth_;
      }
      return true;
    }
    switch (capture_) {
      case Capture::Skip:
        skip();
        break;
      case Capture::Shape:
        store(array ? Value::list() : Value::map());
        skip();
        break;
      case Capture::TextList:
        if (array) {
          start_packing(packed_slot());
        } else {
          store(Value::map());
          skip();
        }
        break;
      case Capture::Tree:
        tree_ = true;
        tree_base_ = depth_;
        ++depth_;
        return array ? builder_.on_array_begin(ec) : builder_.on_object_begin(ec);
    }
    return true;
  }

  bool close(bool array, std::size_t n, error_code& ec) {
    if (!close_one(array, n, ec)) return false;
    if (depth_ > 0) return true;
    // The first value is complete: stop here rather than look at what
    // follows, which would suspend the parser (and make it allocate its
    // resumption stack) at the end of every block that ends the value.
    finished = true;
    ec = boost::json::error::extra_data;
    return false;
  }

  bool close_one(bool array, std::size_t n, error_code& ec) {
    if (skipping()) {
      --depth_;
      if (depth_ == skip_above_) skip_above_ = kNone;
      return true;
    }
    if (tree_) {
      --depth_;
      if (!(array ? builder_.on_array_end(n, ec) : builder_.on_object_end(n, ec))) return false;
      if (depth_ == tree_base_) {
        tree_ = false;
        store(builder_.take_result());
      }
      return true;
    }
    --depth_;
    if (packing_ != nullptr && depth_ + 1 == pack_depth_) {
      packing_ = nullptr;
      store(Value::list(), true);
    }
    return true;
  }

  void start_packing(PackedTextList& list) {
    packing_ = &list;
    ++depth_;
    pack_depth_ = depth_;
  }

  // A fresh packed list for the current key, replacing one it had.
  PackedTextList& packed_slot() {
    PackedTextList* slot = nullptr;
    for (auto& [key, list] : packed) {
      if (key == key_) slot = &(list = PackedTextList());
    }
    if (slot == nullptr) slot = &packed.emplace_back(key_, PackedTextList()).second;
    slot->set_takers(list_fields_);
    return *slot;
  }

  // The current key's value: a later value of a key replaces the earlier one.
  void store(Value v, bool packed_placeholder = false) {
    if (first_) {
      top.append(std::move(key_), std::move(v));  // the key's last use
      first_ = false;                             // a later value of the key replaces this one
      return;
    }
    if (!packed_placeholder) {
      for (auto it = packed.begin(); it != packed.end(); ++it) {
        if (it->first == key_) {
          packed.erase(it);
          break;
        }
      }
    }
    top.set(key_, std::move(v));
  }

  const JsonKeyTable* table_;

  std::size_t depth_ = 0;
  std::size_t skip_above_ = kNone;
  bool tree_ = false;
  std::size_t tree_base_ = 0;
  PackedTextList* packing_ = nullptr;
  std::size_t pack_depth_ = 0;

  std::string key_;
  Capture capture_ = Capture::Skip;
  bool first_ = false;  // the current key has not been kept before
  unsigned list_fields_ = 0;
  std::uint64_t seen_ = 0;  // kept keys by their index in the table
  std::string part_;
  json_events::Stacks stacks_;
  json_events::TreeBuilder builder_{stacks_};
};

using Parser = boost::json::basic_parser<CaptureHandler>;

// A value standing for the top value's kind, for the texts the mapper gives
// anything but a map.
Value of_kind(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::List:
      return Value::list();
    case Value::Kind::Text:
      return Value::text({});
    case Value::Kind::Number:
      return Value::number({});
    case Value::Kind::Bool:
      return Value::boolean(false);
    default:
      return Value();
  }
}

}  // namespace

struct JsonBodyDecoder::Impl {
  explicit Impl(const BindingPlan& p)
      : plan(p), parser(json_events::parse_options(), &p.json_keys) {}

  const BindingPlan& plan;
  Parser parser;
  Value top;
  // Where the packed lists stand in `top`; a few fit without allocating.
  std::array<PackedListEntry, 4> few{};
  std::vector<PackedListEntry> many;
  std::span<const PackedListEntry> lists;

  // Moves the kept map out of the handler, and finds where each packed list
  // stands in it.
  void complete() {
    CaptureHandler& h = parser.handler();
    if (h.top_kind != Value::Kind::Map) {
      top = of_kind(h.top_kind);
      return;
    }
    top = Value::map(std::move(h.top));
    std::size_t n = 0;
    for (auto& [key, list] : h.packed) {
      const Value* at = top.as_map().find(key);
      if (at == nullptr) continue;
      if (n < few.size()) {
        few[n] = {at, &list};
      } else {
        if (many.empty()) many.assign(few.begin(), few.end());
        many.push_back({at, &list});
      }
      ++n;
    }
    lists = many.empty() ? std::span<const PackedListEntry>(few.data(), n)
                         : std::span<const PackedListEntry>(many);
  }
};

JsonBodyDecoder::JsonBodyDecoder(const BindingPlan& plan) {
  static_assert(sizeof(Impl) <= kImplSize && alignof(Impl) <= alignof(std::max_align_t));
  new (storage_) Impl(plan);
}

JsonBodyDecoder::~JsonBodyDecoder() { impl().~Impl(); }

Result<bool> JsonBodyDecoder::feed(std::string_view block) {
  error_code ec;
  impl().parser.write_some(true, block.data(), block.size(), ec);
  if (ec && !impl().parser.handler().finished) return json_events::decoder_error(ec);
  if (!done()) return false;
  impl().complete();
  return true;
}

Status JsonBodyDecoder::finish() {
  if (done()) return {};
  error_code ec;
  impl().parser.write_some(false, nullptr, 0, ec);
  if (ec && !impl().parser.handler().finished) return json_events::decoder_error(ec);
  impl().complete();
  return {};
}

bool JsonBodyDecoder::done() const noexcept {
  return impl().parser.done() || impl().parser.handler().finished;
}

Status JsonBodyDecoder::fill(void* record) {
  return json_mapper().fill(impl().top, impl().plan.json, record, impl().lists);
}

bool JsonBodyDecoder::release_some() {
  CaptureHandler& h = impl().parser.handler();
  for (auto& [key, list] : h.packed) {
    if (!list.release_some()) return false;
  }
  return true;
}

}  // namespace hosting::request_binding
