#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "hosting/common/result.h"
#include "hosting/http/task.h"

namespace hosting::http {

// A request body as an asynchronous byte stream. The server's reader pulls
// bytes from the connection only when `read` is called, so a handler that
// never reads a large body never receives it. Stages wrap a reader in another
// (the gzip inflater, the access log's copying reader) and put the wrapper in
// the request's place.
//
// Contract: `read` returns the number of bytes placed at the start of
// `buffer`, at least one while the body lasts and 0 once it has ended; an
// error ends the stream. At most one read may be outstanding at a time.
// Thread safety: a reader belongs to one connection and is used on its thread.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Task<Result<std::size_t>> read(std::span<char> buffer) = 0;
};

// A body held in memory: the empty body, tests, stages that replace a body.
class MemoryBodyReader final : public BodyReader {
 public:
  explicit MemoryBodyReader(std::string data = {}) : data_(std::move(data)) {}
  Task<Result<std::size_t>> read(std::span<char> buffer) override;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// Appends to `out` until the body ends or `out` holds `limit` bytes; bytes
// beyond are left unread. On a read error `out` keeps what was read before
// it. `declared` (the declared length, 0 when unknown) sizes the reads.
Task<Status> read_into(BodyReader& body, std::string& out, std::size_t limit,
                       std::uint64_t declared = 0);

// read_into a fresh string; an error discards what was read.
Task<Result<std::string>> read_all(BodyReader& body,
                                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace hosting::http
