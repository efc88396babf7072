/*
 * Provides a TextMapCarrier for tests, backed by an ordered list of header lines. get returns the
 * value of the first line whose name matches with ASCII case folding. set removes every matching
 * line and appends one with the caller's spelling, so lines() shows both the order of injection
 * and the name case used.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/tracing/carrier.h"

namespace hosting::tracing::testing {

// Header lines in order, matched without regard to case, as an HTTP header
// set would be.
class HeaderCarrier : public TextMapCarrier {
 public:
  HeaderCarrier() = default;
  HeaderCarrier(std::initializer_list<std::pair<std::string, std::string>> lines) : lines_(lines) {}

  std::string_view get(std::string_view name) const override {
    for (const auto& [k, v] : lines_) {
      if (equal_fold(k, name)) return v;
    }
    // Absent and empty headers both yield an empty view.
    return {};
  }

  void set(std::string_view name, std::string value) override {
    // Setting "Tracestate" over an existing "tracestate" drops the old line and appends the new
    // one at the end.
    std::erase_if(lines_, [&](const auto& line) { return equal_fold(line.first, name); });
    lines_.emplace_back(std::string(name), std::move(value));
  }

  const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

 private:
  static bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Only A to Z are folded, by adding 32; other bytes must match exactly.
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace hosting::tracing::testing
