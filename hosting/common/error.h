#pragma once

#include <optional>
#include <string>
#include <utility>

namespace hosting {

// An expected failure carried as a value: the text is the whole message a
// caller may show, already formatted by the family that raised it.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// No value means success. Used where a step can only fail or succeed.
using Status = std::optional<Error>;

}  // namespace hosting
