#pragma once

#include <cstddef>
#include <string_view>

#include "hosting/common/error.h"
#include "hosting/common/result.h"

namespace hosting::request_binding {

struct BindingPlan;

// Decodes the first JSON value of a text that arrives in blocks, and keeps of
// it only what the record's fields can read: keys that no field reads are
// checked by the decoder and dropped; a list bound for a list of texts is
// kept packed (binding::PackedTextList); what a scalar field would refuse whatever
// its content (a list or object) is kept as its shape only; everything else
// as a Value tree. So a large body costs about its own size, not a tree of it.
//
// The outcome is the one of read_json over the whole text followed by the
// JSON mapper's fill: the same decoder messages (a decoding failure wins over any
// mapping failure, since nothing is mapped before the value is complete),
// later keys win over earlier ones, text after the first value is ignored.
// Fields tagged to inherit from enclosing maps make every key kept.
//
// Usage: feed() blocks until it reports the value complete (or fails), then
// finish() when the text ended first; fill(); release_some() until it
// returns true (each call does a bounded step, so a caller can give its
// thread back in between), wherever the decoding ended. Thread safety:
// none; one decoder serves one request.
class JsonBodyDecoder {
 public:
  // Keeps what `plan` says; the plan must outlive the decoder (the ones of
  // binding_plan() live as long as the process).
  explicit JsonBodyDecoder(const BindingPlan& plan);
  ~JsonBodyDecoder();
  JsonBodyDecoder(const JsonBodyDecoder&) = delete;
  JsonBodyDecoder& operator=(const JsonBodyDecoder&) = delete;

  // Decodes the next block. Returns whether the first value is complete; the
  // error holds the decoder's own message. Not called again once complete.
  Result<bool> feed(std::string_view block);

  // The text has ended: completes a value that only the end closes (a bare
  // number), or fails as the decoder does on an early end.
  Status finish();

  bool done() const noexcept;

  // Once done: fills `record` (of the plan's record type) from what was
  // kept, with the JSON mapper's texts.
  Status fill(void* record);

  // Lets go of a bounded part of what is kept for long lists (a block of
  // storage); true once none is left. For a decoding that ends
  // early (a failure, a cancelled request) or leaves lists untaken, so that
  // they are not all freed at once with the decoder.
  bool release_some();

 private:
  struct Impl;
  Impl& impl() noexcept { return *reinterpret_cast<Impl*>(storage_); }
  const Impl& impl() const noexcept { return *reinterpret_cast<const Impl*>(storage_); }

  // The decoder's state lives here rather than behind a pointer: a request
  // then pays no allocation for it. The size is checked where Impl is known.
  static constexpr std::size_t kImplSize = 1024;
  alignas(std::max_align_t) std::byte storage_[kImplSize];
};

}  // namespace hosting::request_binding
