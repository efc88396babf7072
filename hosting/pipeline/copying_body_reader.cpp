#include "hosting/pipeline/copying_body_reader.h"

namespace hosting::pipeline {

http::Task<Result<std::size_t>> CopyingBodyReader::read(std::span<char> buffer) {
  auto got = co_await source_->read(buffer);
  if (got && *got > 0) {
    std::lock_guard lock(mu_);
    copy_.append(buffer.data(), *got);
  }
  co_return got;
}

std::string CopyingBodyReader::snapshot() const {
  std::lock_guard lock(mu_);
  return copy_;
}

}  // namespace hosting::pipeline
