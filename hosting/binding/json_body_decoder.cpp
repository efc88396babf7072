#include "hosting/binding/json_body_decoder.h"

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

#include "hosting/binding/field_plan.h"
#include "hosting/binding/json_events.h"

namespace hosting::binding {
namespace {

using json_events::error_code;
using json_events::string_view;

// What is kept of the value of one key of the top object.
enum class Capture : std::uint8_t {
  Skip,      // no field reads the key
  Shape,     // only scalar fields (or a presence test) read it: a list or
             // object is refused whatever it holds, so only its kind is kept
  TextList,  // only list-of-texts fields read it: a list is kept packed
  Tree,      // anything else: the whole value
};

struct KeyCapture {
  std::string_view key;
  Capture capture;
  unsigned list_fields = 0;  // list-of-texts fields that read the key
};

// Two uses of one key keep what both need.
Capture merge(Capture a, Capture b) { return a == Capture::Skip || a == b ? b : Capture::Tree; }

Capture capture_for(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::Int64:
    case FieldKind::Int:
    case FieldKind::Uint32:
    case FieldKind::Float64:
    case FieldKind::Bool:
    case FieldKind::Duration:
      return Capture::Shape;
    case FieldKind::TextList:
      return Capture::TextList;
    default:
      return Capture::Tree;
  }
}

void add_key(std::vector<KeyCapture>& keys, std::string_view key, Capture capture) {
  const unsigned list_field = capture == Capture::TextList ? 1 : 0;
  for (KeyCapture& k : keys) {
    if (k.key == key) {
      k.capture = merge(k.capture, capture);
      k.list_fields += list_field;
      return;
    }
  }
  keys.push_back({key, capture, list_field});
}

// What is kept of each key of a record's top map.
struct KeyTable {
  bool keep_all = false;  // a walk may look outside its own map: keep every key whole
  std::vector<KeyCapture> keys;
};

// The table of a plan, worked out once per thread and kept for the thread's
// life (one per record type that a thread binds). Entries never move, so a
// decoder suspended between blocks keeps its table.
const KeyTable& key_table(const RecordPlan& plan, const MapperSettings& settings) {
  thread_local std::vector<std::pair<const RecordPlan*, std::unique_ptr<KeyTable>>> tables;
  for (const auto& [p, table] : tables) {
    if (p == &plan) return *table;
  }
  auto table = std::make_unique<KeyTable>();
  table->keep_all = reaches_out(plan, settings);
  if (!table->keep_all) {
    visit_top_keys(plan, [&](std::string_view key, KeyLookup lookup, FieldKind kind) {
      switch (lookup) {
        case KeyLookup::presence:
          return add_key(table->keys, key, Capture::Shape);
        case KeyLookup::path:
          return add_key(table->keys, key, Capture::Tree);
        case KeyLookup::value:
          return add_key(table->keys, key, capture_for(kind));
      }
    });
  }
  return *tables.emplace_back(&plan, std::move(table)).second;
}

// Event handler for Boost.JSON's basic_parser. In body mode the top value is
// a record's map and each key's value is kept as its Capture says; in list
// mode the top value itself is a list for a list of texts. Depth counts the
// containers open; values inside a skipped container only move the depth.
class CaptureHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  // Body mode with the keys of `table`, or list mode (table null). The table
  // must outlive the handler.
  CaptureHandler(const KeyTable* table, bool list_mode) : table_(table), list_mode_(list_mode) {}

  Value::Kind top_kind = Value::Kind::Null;
  Object top;  // body mode: the kept keys of the top map
  // Body mode: packed lists by key, each standing where `top` holds an
  // empty list under that key.
  std::vector<std::pair<std::string, PackedTextList>> packed;
  PackedTextList top_list;  // list mode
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
    return depth_ == 1 && !list_mode_ && capture_ != Capture::Skip;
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
      if (list_mode_) {
        if (array) {
          start_packing(top_list);
        } else {
          skip();
        }
      } else if (array) {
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
      if (!list_mode_) store(Value::list(), true);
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

  const KeyTable* table_;
  bool list_mode_;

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
  Impl(const Mapper& m, const RecordInfo& i, const KeyTable& table)
      : mapper(m), info(i), parser(json_events::parse_options(), &table, false) {}

  const Mapper& mapper;
  const RecordInfo& info;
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

// Only a plain walk over the top map is decoded selectively; plans that the
// walk could take outside their own map keep every key.
JsonBodyDecoder::JsonBodyDecoder(const Mapper& mapper, const RecordInfo& info) {
  const RecordPlan& plan = plan_for(info, mapper.settings());
  static_assert(sizeof(Impl) <= kImplSize && alignof(Impl) <= alignof(std::max_align_t));
  new (storage_) Impl(mapper, info, key_table(plan, mapper.settings()));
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
  return impl().mapper.fill(impl().top, impl().info, record, impl().lists);
}

bool JsonBodyDecoder::release_some() {
  CaptureHandler& h = impl().parser.handler();
  for (auto& [key, list] : h.packed) {
    if (!list.release_some()) return false;
  }
  return h.top_list.release_some();
}

Result<TextListDecoding> decode_text_list(std::string_view text) {
  Parser parser(json_events::parse_options(), nullptr, true);
  error_code ec;
  parser.write_some(false, text.data(), text.size(), ec);
  CaptureHandler& h = parser.handler();
  if (ec && !h.finished) return json_events::decoder_error(ec);
  return TextListDecoding{h.top_kind, std::move(h.top_list)};
}

}  // namespace hosting::binding
