#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvaran::fuzz {

// Takes a fuzz input apart front to back: single bytes for the knobs of a
// run, length-prefixed fields, and the rest. Running out of input yields
// zero bytes and empty fields, so every input is usable.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // A field of at most 255 bytes, its length in the byte before it.
  std::string_view field() {
    std::size_t n = byte();
    if (n > rest_.size()) n = rest_.size();
    std::string_view f = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return f;
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Stops the run as a finding when a property the harness checks fails.
[[noreturn]] void property_failed(const char* what);

inline void check(bool ok, const char* what) {
  if (!ok) property_failed(what);
}

}  // namespace tolvaran::fuzz
