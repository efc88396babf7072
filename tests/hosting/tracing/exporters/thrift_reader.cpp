/*
 * Decodes Thrift binary-protocol structs and compact-protocol messages into the Value tree, guided
 * only by the type codes on the wire. Input is a bounds-checked cursor over the bytes, advanced by
 * every reader. The binary_* and compact_* functions recurse through nested structs and lists.
 * from_compact maps compact type codes to binary TType numbers, so both protocols yield the same
 * Value shapes, which to_json renders for comparison with the Python decoder. Both entry points
 * throw when bytes remain after the top-level value.
 */
#include "tests/hosting/tracing/exporters/thrift_reader.h"

#include <bit>
#include <stdexcept>

namespace thrift_test {
namespace {

class Input {
 public:
  explicit Input(std::string_view b) : b_(b) {}
  // Throws rather than reading past the end, so truncated input fails cleanly.
  std::uint8_t byte() {
    if (pos_ >= b_.size()) throw std::runtime_error("truncated");
    return static_cast<std::uint8_t>(b_[pos_++]);
  }
  std::string take(std::uint64_t n) {
    // Compares against the remaining size instead of pos_ + n, so a huge length cannot overflow
    // the sum.
    if (n > b_.size() - pos_) throw std::runtime_error("length beyond end");
    std::string s(b_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  // Reads n bytes, most significant first, into the low bits of the result.
  std::uint64_t big_endian(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | byte();
    return v;
  }
  bool done() const { return pos_ == b_.size(); }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

// ---- binary protocol ----
Value binary_value(Input& in, int type);

// Fields continue until a stop byte of 0. Each field header is a type byte followed by a signed
// 16-bit big-endian id.
Value binary_struct(Input& in) {
  Struct s;
  for (;;) {
    const int type = in.byte();
    if (type == 0) break;
    const int id = static_cast<std::int16_t>(in.big_endian(2));
    s.push_back({id, type, std::make_shared<Value>(binary_value(in, type))});
  }
  return Value{std::move(s)};
}

// Signed integers are sign-extended to int64; for example, i16 bytes ff fe give -2.
Value binary_value(Input& in, int type) {
  switch (type) {
    case t_bool:
      return Value{in.byte() != 0};
    case t_byte:
      return Value{static_cast<std::int64_t>(static_cast<std::int8_t>(in.byte()))};
    case t_i16:
      return Value{static_cast<std::int64_t>(static_cast<std::int16_t>(in.big_endian(2)))};
    case t_i32:
      return Value{static_cast<std::int64_t>(static_cast<std::int32_t>(in.big_endian(4)))};
    case t_i64:
      return Value{static_cast<std::int64_t>(in.big_endian(8))};
    case t_double:
      return Value{std::bit_cast<double>(in.big_endian(8))};
    case t_string: {
      const auto n = static_cast<std::int32_t>(in.big_endian(4));
      if (n < 0) throw std::runtime_error("negative length");
      return Value{in.take(static_cast<std::uint64_t>(n))};
    }
    case t_struct:
      return binary_struct(in);
    case t_list:
    case t_set: {
      // A list or set header is an element-type byte and a signed 32-bit count; sets decode like
      // lists.
      List l{in.byte(), {}};
      const auto n = static_cast<std::int32_t>(in.big_endian(4));
      if (n < 0) throw std::runtime_error("negative size");
      for (std::int32_t i = 0; i < n; ++i) l.items.push_back(binary_value(in, l.element_type));
      return Value{std::move(l)};
    }
    default:
      throw std::runtime_error("unknown binary type " + std::to_string(type));
  }
}

// ---- compact protocol ----
std::uint64_t varint(Input& in) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const std::uint8_t b = in.byte();
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  throw std::runtime_error("varint too long");
}

// Zigzag: 0 gives 0, 1 gives -1, 2 gives 1 and 3 gives -2; the low bit carries the sign.
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Codes 1 and 2 both map to bool; in a field header the code itself holds the value, with 1
// meaning true.
int from_compact(int code) {
  switch (code) {
    case 1:
    case 2:
      return t_bool;
    case 3:
      return t_byte;
    case 4:
      return t_i16;
    case 5:
      return t_i32;
    case 6:
      return t_i64;
    case 7:
      return t_double;
    case 8:
      return t_string;
    case 9:
      return t_list;
    case 10:
      return t_set;
    case 11:
      return t_map;
    case 12:
      return t_struct;
    default:
      throw std::runtime_error("unknown compact type " + std::to_string(code));
  }
}

Value compact_value(Input& in, int type);

// The low nibble is the compact type and the high nibble the id delta from the previous field; a
// delta of 0 means a zigzag varint id follows. For example, with last at 1, header 0x15 gives
// field 2 of type i32. A bool field carries no further byte.
Value compact_struct(Input& in) {
  Struct s;
  int last = 0;
  for (;;) {
    const std::uint8_t header = in.byte();
    if (header == 0) break;
    const int code = header & 0x0f;
    const int delta = header >> 4;
    const int id = delta ? last + delta : static_cast<int>(unzigzag(varint(in)));
    last = id;
    const int type = from_compact(code);
    if (type == t_bool) {
      s.push_back({id, type, std::make_shared<Value>(Value{code == 1})});
    } else {
      s.push_back({id, type, std::make_shared<Value>(compact_value(in, type))});
    }
  }
  return Value{std::move(s)};
}

Value compact_value(Input& in, int type) {
  switch (type) {
    case t_bool:
      // Bools inside lists take a byte of their own, 1 meaning true.
      return Value{in.byte() == 1};
    case t_byte:
      return Value{static_cast<std::int64_t>(static_cast<std::int8_t>(in.byte()))};
    case t_i16:
    case t_i32:
    case t_i64:
      // Every integer width is a zigzag varint, so all three share one path.
      return Value{unzigzag(varint(in))};
    case t_double: {
      std::uint64_t bits = 0;
      // Compact doubles are little-endian, unlike the binary protocol's.
      for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in.byte()) << (8 * i);
      return Value{std::bit_cast<double>(bits)};
    }
    case t_string:
      return Value{in.take(varint(in))};
    case t_struct:
      return compact_struct(in);
    case t_list:
    case t_set: {
      // The high nibble is the size and the low nibble the element type. A size nibble of 15 means
      // the real size follows as a varint, as for the twenty-span list in the cross-check.
      const std::uint8_t header = in.byte();
      std::uint64_t n = header >> 4;
      if (n == 15) n = varint(in);
      List l{from_compact(header & 0x0f), {}};
      for (std::uint64_t i = 0; i < n; ++i) l.items.push_back(compact_value(in, l.element_type));
      return Value{std::move(l)};
    }
    default:
      throw std::runtime_error("unsupported compact type " + std::to_string(type));
  }
}

}  // namespace

// Linear search in wire order, so with duplicate ids the first wins. It throws when the id is
// absent, and fields() throws when the value is not a struct.
const Value& Value::at(int id) const {
  for (const auto& f : fields()) {
    if (f.id == id) return *f.value;
  }
  throw std::runtime_error("no field " + std::to_string(id));
}

bool Value::has(int id) const {
  for (const auto& f : fields()) {
    if (f.id == id) return true;
  }
  return false;
}

// Expects byte 0x82, then a byte whose low 5 bits must be 1 and whose top 3 bits are the message
// type. The sequence id, the name length and the name follow, then the arguments as a struct.
Message read_compact_message(std::string_view bytes) {
  Input in(bytes);
  if (in.byte() != 0x82) throw std::runtime_error("not a compact message");
  const std::uint8_t version_type = in.byte();
  if ((version_type & 0x1f) != 1) throw std::runtime_error("bad compact version");
  Message m;
  m.type = version_type >> 5;
  m.seq_id = static_cast<std::int32_t>(varint(in));
  m.name = in.take(varint(in));
  m.args = compact_struct(in);
  if (!in.done()) throw std::runtime_error("bytes after the message");
  return m;
}

Value read_binary_struct(std::string_view bytes) {
  Input in(bytes);
  Value v = binary_struct(in);
  if (!in.done()) throw std::runtime_error("bytes after the struct");
  return v;
}

// Structs become [id, type, value] triples and lists become [element_type, items]. Bool, int64 and
// double map to the matching JSON scalars.
boost::json::value to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> boost::json::value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Struct>) {
          boost::json::array a;
          for (const auto& f : x) a.push_back(boost::json::array{f.id, f.type, to_json(*f.value)});
          return a;
        } else if constexpr (std::is_same_v<T, List>) {
          boost::json::array items;
          for (const auto& item : x.items) items.push_back(to_json(item));
          return boost::json::array{x.element_type, std::move(items)};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return boost::json::string(x);
        } else {
          return boost::json::value(x);
        }
      },
      v.v);
}

}  // namespace thrift_test
