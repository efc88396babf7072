#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hosting::binding {

class Value;

// An object whose keys keep the order in which they were read. Lookups scan
// from the back, so when a key was read twice the later value wins, and
// building never pays for duplicate checks.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key (the winning one) or appends.
  void set(std::string key, Value value);
  void append(std::string key, Value value);

  // Defined below Value: these vector members are constexpr, and clang
  // instantiates them where they are named, which needs Value complete.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>& entries() noexcept { return entries_; }
  void reserve(std::size_t n);

 private:
  std::vector<Entry> entries_;
};

// The tree the field mapper reads: request bodies, header maps, form values
// and configuration files all become Values. Numbers keep the literal text in
// which they were written; they are converted only when they meet a field.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Text, Number, Bool, List, Map };
  using List = std::vector<Value>;
  using Map = Object;

  Value() = default;
  static Value null() { return Value(); }
  static Value text(std::string s) { return Value(Kind::Text, std::move(s)); }
  static Value number(std::string literal) { return Value(Kind::Number, std::move(literal)); }
  static Value boolean(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.data_ = b;
    return v;
  }
  static Value list(List items = {}) {
    Value v;
    v.kind_ = Kind::List;
    v.data_ = std::move(items);
    return v;
  }
  static Value map(Map m = {}) {
    Value v;
    v.kind_ = Kind::Map;
    v.data_ = std::move(m);
    return v;
  }

  // Turn this value into a text or a number holding a copy of `s`, built in
  // place: readers that build trees fill values where they will stay.
  void set_text(std::string_view s) {
    kind_ = Kind::Text;
    data_.emplace<std::string>(s);
  }
  void set_number(std::string_view literal) {
    kind_ = Kind::Number;
    data_.emplace<std::string>(literal);
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_text() const noexcept { return kind_ == Kind::Text; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_list() const noexcept { return kind_ == Kind::List; }
  bool is_map() const noexcept { return kind_ == Kind::Map; }

  // The text of a Text value, or the literal of a Number value.
  const std::string& as_text() const { return std::get<std::string>(data_); }
  std::string& as_text() { return std::get<std::string>(data_); }
  bool as_bool() const { return std::get<bool>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  List& as_list() { return std::get<List>(data_); }
  const Map& as_map() const { return std::get<Map>(data_); }
  Map& as_map() { return std::get<Map>(data_); }

 private:
  Value(Kind k, std::string s) : kind_(k), data_(std::move(s)) {}

  Kind kind_ = Kind::Null;
  std::variant<std::monostate, std::string, bool, List, Map> data_;
};

inline std::size_t Object::size() const noexcept { return entries_.size(); }
inline bool Object::empty() const noexcept { return entries_.empty(); }
inline void Object::reserve(std::size_t n) { entries_.reserve(n); }

inline const Value* Object::find(std::string_view key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

inline Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

inline void Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

inline void Object::append(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

}  // namespace hosting::binding
