/*
 * Passes each read on to the source, then under the lock counts the bytes and copies as many as
 * the keep limit still allows.
 */
#include "hosting/pipeline/copying_body_reader.h"

#include <algorithm>
#include <cstring>

namespace hosting::pipeline {

http::Task<Result<std::size_t>> CopyingBodyReader::read(std::span<char> buffer) {
  auto got = co_await source_->read(buffer);
  if (got && *got > 0) {
    std::lock_guard lock(mu_);
    read_ += *got;
    const std::size_t n = std::min(*got, keep_ - kept_);
    // Example: with 200 bytes kept inline, a 100-byte read moves all 200 into spill_ and appends
    // the 100 there; from then on spill_ holds everything.
    if (spill_.empty() && kept_ + n <= kInline) {
      std::memcpy(inline_ + kept_, buffer.data(), n);
    } else {
      if (spill_.empty()) spill_.assign(inline_, kept_);
      spill_.append(buffer.data(), n);
    }
    kept_ += n;
  }
  co_return got;
}

std::string CopyingBodyReader::snapshot() const {
  std::lock_guard lock(mu_);
  return std::string(kept());
}

std::uint64_t CopyingBodyReader::bytes_read() const {
  std::lock_guard lock(mu_);
  return read_;
}

}  // namespace hosting::pipeline
