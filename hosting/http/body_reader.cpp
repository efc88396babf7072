#include "hosting/http/body_reader.h"

#include <algorithm>
#include <cstring>

namespace hosting::http {

Task<Result<std::size_t>> MemoryBodyReader::read(std::span<char> buffer) {
  std::size_t n = std::min(buffer.size(), data_.size() - offset_);
  std::memcpy(buffer.data(), data_.data() + offset_, n);
  offset_ += n;
  co_return n;
}

Task<Result<std::string>> read_all(BodyReader& body, std::size_t max_bytes) {
  std::string out;
  char chunk[16 * 1024];
  while (out.size() < max_bytes) {
    std::size_t want = std::min(sizeof chunk, max_bytes - out.size());
    auto got = co_await body.read(std::span<char>(chunk, want));
    if (!got) co_return got.error();
    if (*got == 0) break;
    out.append(chunk, *got);
  }
  co_return out;
}

}  // namespace hosting::http
