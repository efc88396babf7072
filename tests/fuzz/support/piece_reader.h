#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "hosting/http/body_reader.h"

namespace tolvaran::fuzz {

// A body that hands out at most `piece` bytes per read, as a connection does
// when the bytes arrive slowly: readers must not care where reads end.
class PieceReader final : public hosting::http::BodyReader {
 public:
  PieceReader(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}

  hosting::http::Task<hosting::Result<std::size_t>> read(std::span<char> buffer) override {
    std::size_t n = std::min({buffer.size(), piece_, data_.size() - offset_});
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

}  // namespace tolvaran::fuzz
