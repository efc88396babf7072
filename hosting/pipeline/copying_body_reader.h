#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hosting/http/body_reader.h"

namespace hosting::pipeline {

// Passes a body through and keeps a copy of every byte that anybody read,
// exactly as it came (compressed bytes stay compressed), so the access log
// can show the body that was read and nothing that was not.
//
// Thread safety: one read at a time (the body contract); `snapshot` may be
// called at any time, also while a deadline worker still reads, since the
// copy is appended and taken under a lock.
class CopyingBodyReader final : public http::BodyReader {
 public:
  explicit CopyingBodyReader(std::shared_ptr<http::BodyReader> source)
      : source_(std::move(source)) {}

  http::Task<Result<std::size_t>> read(std::span<char> buffer) override;

  std::string snapshot() const;

 private:
  std::shared_ptr<http::BodyReader> source_;
  mutable std::mutex mu_;
  std::string copy_;
};

}  // namespace hosting::pipeline
