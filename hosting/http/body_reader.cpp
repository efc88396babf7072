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

// Each read asks for what the declared length says is still to come plus a
// little, so that a small body takes one small allocation and the read that
// finds its end needs no more; past the declared length (or without one) the
// reads grow geometrically. Never asking for more than kChunk at a time keeps
// a client that declares a large body but sends little from making us
// allocate for it up front.
Task<Status> read_into(BodyReader& body, std::string& out, std::size_t limit,
                       std::uint64_t declared) {
  constexpr std::size_t kChunk = 16 * 1024;
  constexpr std::size_t kReadAhead = 256;
  while (out.size() < limit) {
    const std::size_t had = out.size();
    const std::size_t next =
        had < declared
            ? static_cast<std::size_t>(std::min<std::uint64_t>(declared - had + kReadAhead, kChunk))
            : std::clamp(had, kReadAhead, kChunk);
    const std::size_t want = std::min(next, limit - had);
    out.resize(had + want);
    auto got = co_await body.read(std::span<char>(out.data() + had, want));
    out.resize(had + (got ? *got : 0));
    if (!got) co_return got.error();
    if (*got == 0) break;
  }
  co_return std::nullopt;
}

Task<Result<std::string>> read_all(BodyReader& body, std::size_t max_bytes) {
  std::string out;
  if (Status failed = co_await read_into(body, out, max_bytes)) co_return *failed;
  co_return out;
}

}  // namespace hosting::http
