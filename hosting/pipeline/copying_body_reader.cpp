#include "hosting/pipeline/copying_body_reader.h"

#include <algorithm>

namespace hosting::pipeline {

http::Task<Result<std::size_t>> CopyingBodyReader::read(std::span<char> buffer) {
  auto got = co_await source_->read(buffer);
  if (got && *got > 0) {
    std::lock_guard lock(mu_);
    read_ += *got;
    copy_.append(buffer.data(), std::min(*got, keep_ - copy_.size()));
  }
  co_return got;
}

std::string CopyingBodyReader::snapshot() const {
  std::lock_guard lock(mu_);
  return copy_;
}

std::uint64_t CopyingBodyReader::bytes_read() const {
  std::lock_guard lock(mu_);
  return read_;
}

}  // namespace hosting::pipeline
