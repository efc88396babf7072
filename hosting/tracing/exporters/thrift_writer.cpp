/*
 * Two Thrift encoders that append to an out_ buffer. BinaryWriter writes type bytes, big-endian
 * fixed-width integers and length-prefixed strings. CompactWriter writes zigzag varints and keeps
 * a stack of last field ids so field headers inside nested structs can carry a 4-bit delta; each
 * struct_begin must pair with a struct_end for that stack to stay right. Both pass strings through
 * utf8_for_peer before writing their length.
 */
#include "hosting/tracing/exporters/thrift_writer.h"

#include <type_traits>

#include "hosting/common/utf8.h"

namespace hosting::tracing::exporters::thrift {
namespace {

// Writes bytes from most significant down: an int16 of 10 gives 00 0A, an i32 of -1 gives four FF
// bytes.
template <class T>
void put_big_endian(std::string& out, T v) {
  using U = std::make_unsigned_t<T>;
  const auto u = static_cast<U>(v);
  for (int shift = (sizeof(U) - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((u >> shift) & 0xff));
  }
}

// Compact type codes; they differ from the binary numbering.
constexpr std::uint8_t compact_true = 1;
constexpr std::uint8_t compact_false = 2;

std::uint8_t compact_code(Type type) {
  switch (type) {
    case Type::stop:
      return 0;
    case Type::boolean:
      // A plain field(Type::boolean, …) always gets the true code; bool_field chooses between true
      // and false itself.
      return compact_true;
    case Type::byte:
      return 3;
    case Type::i16:
      return 4;
    case Type::i32:
      return 5;
    case Type::i64:
      return 6;
    case Type::dbl:
      return 7;
    case Type::string:
      return 8;
    case Type::list:
      return 9;
    case Type::set:
      return 10;
    case Type::map:
      return 11;
    case Type::structure:
      return 12;
  }
  return 0;
}

// Maps small magnitudes of either sign to small values, 0→0, -1→1, 1→2, -2→3; v >> 63 is all ones
// for a negative v.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

}  // namespace

void BinaryWriter::field(Type type, std::int16_t id) {
  out_.push_back(static_cast<char>(type));
  put_big_endian(out_, id);
}

void BinaryWriter::bool_field(std::int16_t id, bool value) {
  field(Type::boolean, id);
  out_.push_back(value ? 1 : 0);
}

void BinaryWriter::list_begin(Type element, std::int32_t size) {
  out_.push_back(static_cast<char>(element));
  i32(size);
}

void BinaryWriter::i32(std::int32_t v) { put_big_endian(out_, v); }
void BinaryWriter::i64(std::int64_t v) { put_big_endian(out_, v); }

void BinaryWriter::string(std::string_view text) {
  std::string scratch;
  const std::string_view v = utf8_for_peer(text, scratch);
  i32(static_cast<std::int32_t>(v.size()));
  out_.append(v);
}

void CompactWriter::message_begin(std::string_view name, MessageType type, std::int32_t seq_id) {
  constexpr std::uint8_t protocol_id = 0x82;
  constexpr std::uint8_t version = 1;
  out_.push_back(static_cast<char>(protocol_id));
  // Version sits in the low 5 bits and message type in the top 3; the seq id is a plain varint,
  // not zigzag.
  out_.push_back(static_cast<char>(version | (static_cast<std::uint8_t>(type) << 5)));
  varint(static_cast<std::uint32_t>(seq_id));
  string(name);
}

void CompactWriter::struct_begin() {
  last_ids_.push_back(last_id_);
  last_id_ = 0;
}

// Writes the stop byte and restores the enclosing struct's last field id.
void CompactWriter::struct_end() {
  out_.push_back(0);
  if (!last_ids_.empty()) {
    last_id_ = last_ids_.back();
    last_ids_.pop_back();
  }
}

void CompactWriter::field_header(std::uint8_t compact_type, std::int16_t id) {
  // From last id 3 to id 5 the delta is 2, so an i64 field header is the single byte 0x26; a jump
  // over 15 or a lower id writes the type byte and then the zigzag id as a varint.
  const int delta = id - last_id_;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | compact_type));
  } else {
    out_.push_back(static_cast<char>(compact_type));
    varint(zigzag(id));
  }
  last_id_ = id;
}

void CompactWriter::field(Type type, std::int16_t id) { field_header(compact_code(type), id); }

void CompactWriter::bool_field(std::int16_t id, bool value) {
  field_header(value ? compact_true : compact_false, id);
}

void CompactWriter::list_begin(Type element, std::int32_t size) {
  const std::uint8_t code = compact_code(element);
  // Sizes 0 to 14 fit in the upper nibble, 3 structs giving 0x3C; 15 or more sets that nibble to
  // 0xf and follows with a varint.
  if (size >= 0 && size < 15) {
    out_.push_back(static_cast<char>((size << 4) | code));
  } else {
    out_.push_back(static_cast<char>(0xf0 | code));
    varint(static_cast<std::uint32_t>(size));
  }
}

void CompactWriter::i32(std::int32_t v) { varint(zigzag(v)); }
void CompactWriter::i64(std::int64_t v) { varint(zigzag(v)); }

void CompactWriter::string(std::string_view text) {
  std::string scratch;
  const std::string_view v = utf8_for_peer(text, scratch);
  varint(v.size());
  out_.append(v);
}

// Seven bits per byte, lowest first, with the high bit set on all but the last: 300 gives AC 02.
void CompactWriter::varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

}  // namespace hosting::tracing::exporters::thrift
