#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hosting::tracing::exporters::thrift {

// Thrift's protocol-neutral value types, numbered as the binary protocol
// writes them.
enum class Type : std::uint8_t {
  stop = 0,
  boolean = 2,
  byte = 3,
  dbl = 4,
  i16 = 6,
  i32 = 8,
  i64 = 10,
  string = 11,
  structure = 12,
  map = 13,
  set = 14,
  list = 15,
};

// Message types of an envelope.
enum class MessageType : std::uint8_t { call = 1, reply = 2, exception = 3, oneway = 4 };

// The two writers share one set of calls, so an encoder written as a
// template on the writer produces either protocol. A struct is written as
// struct_begin(), fields (field() then the value, or bool_field()), then
// struct_end(). Neither writer checks that calls come in a valid order: the
// encoders that drive them are fixed code. string() writes text, which
// Thrift defines as UTF-8: a byte that is not goes out as U+FFFD, so one
// span with a client's raw bytes cannot spoil a decoder's whole batch.

// TBinaryProtocol: big-endian fixed-width integers, i32 lengths. Writes
// bare structs only (a collector takes the Batch without an envelope).
class BinaryWriter {
 public:
  void struct_begin() {}
  void struct_end() { out_.push_back(0); }
  void field(Type type, std::int16_t id);
  void bool_field(std::int16_t id, bool value);
  void list_begin(Type element, std::int32_t size);
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void string(std::string_view v);
  // Bytes already encoded by a writer of the same protocol (a whole struct).
  void raw(std::string_view bytes) { out_.append(bytes); }

  const std::string& bytes() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// TCompactProtocol: zigzag varints, field ids as deltas from the previous
// field of the same struct, booleans folded into the field header.
class CompactWriter {
 public:
  void message_begin(std::string_view name, MessageType type, std::int32_t seq_id);
  void struct_begin();
  void struct_end();
  void field(Type type, std::int16_t id);
  void bool_field(std::int16_t id, bool value);
  void list_begin(Type element, std::int32_t size);
  void i32(std::int32_t v);
  void i64(std::int64_t v);
  void string(std::string_view v);
  // Bytes already encoded by a compact writer: a whole struct, whose field
  // deltas start afresh, so it does not depend on what surrounds it.
  void raw(std::string_view bytes) { out_.append(bytes); }

  const std::string& bytes() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

  // Largest size of a list header, for callers that budget bytes.
  static constexpr std::size_t max_list_header = 6;

 private:
  void field_header(std::uint8_t compact_type, std::int16_t id);
  void varint(std::uint64_t v);

  std::string out_;
  std::vector<std::int16_t> last_ids_;
  std::int16_t last_id_ = 0;
};

}  // namespace hosting::tracing::exporters::thrift
