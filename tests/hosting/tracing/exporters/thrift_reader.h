#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A schema-less Thrift decoder for the tests: it walks the bytes by the
// types on the wire alone, so it shares nothing with the encoder but the
// protocol. Throws std::runtime_error on anything malformed or truncated.
namespace thrift_test {

// Type numbers as the binary protocol (and Thrift's TType) has them.
enum Type : int {
  t_bool = 2,
  t_byte = 3,
  t_double = 4,
  t_i16 = 6,
  t_i32 = 8,
  t_i64 = 10,
  t_string = 11,
  t_struct = 12,
  t_map = 13,
  t_set = 14,
  t_list = 15
};

struct Value;
struct Field {
  int id;
  int type;
  std::shared_ptr<Value> value;
};
using Struct = std::vector<Field>;  // in wire order
struct List {
  int element_type;
  std::vector<Value> items;
};
struct Value {
  std::variant<bool, std::int64_t, double, std::string, Struct, List> v;

  std::int64_t i() const { return std::get<std::int64_t>(v); }
  bool b() const { return std::get<bool>(v); }
  const std::string& s() const { return std::get<std::string>(v); }
  const List& list() const { return std::get<List>(v); }
  const Struct& fields() const { return std::get<Struct>(v); }
  // The field with this id; throws when absent.
  const Value& at(int id) const;
  bool has(int id) const;
};

struct Message {
  std::string name;
  int type;
  std::int32_t seq_id;
  Value args;
};

Message read_compact_message(std::string_view bytes);
Value read_binary_struct(std::string_view bytes);

// Structs as [[id, type, value], ...], lists as [element_type, [...]],
// strings as text: the shape the independent Python decoder prints.
boost::json::value to_json(const Value& v);

}  // namespace thrift_test
