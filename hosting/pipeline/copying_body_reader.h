#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hosting/http/body_reader.h"

namespace hosting::pipeline {

// Passes a body through and keeps a copy of the bytes that anybody read,
// exactly as they came (compressed bytes stay compressed), so the access log
// can show the body that was read and nothing that was not. Only the first
// `keep` bytes are copied, since an entry shows no more than that; the count
// of all bytes read is kept beside them.
//
// Thread safety: one read at a time (the body contract); `snapshot` may be
// called at any time, also while a deadline worker still reads, since the
// copy is appended and taken under a lock.
class CopyingBodyReader final : public http::BodyReader {
 public:
  static constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

  explicit CopyingBodyReader(std::shared_ptr<http::BodyReader> source, std::size_t keep = kKeepAll)
      : source_(std::move(source)), keep_(keep) {}

  http::Task<Result<std::size_t>> read(std::span<char> buffer) override;

  // The copy: the first `keep` bytes read.
  std::string snapshot() const;
  // How many bytes were read in all.
  std::uint64_t bytes_read() const;

 private:
  // Bodies up to this size (most requests of this service) are kept in
  // the reader itself, so copying them costs no allocation of their own.
  static constexpr std::size_t kInline = 256;

  std::string_view kept() const noexcept {
    return spill_.empty() ? std::string_view(inline_, kept_) : std::string_view(spill_);
  }

  std::shared_ptr<http::BodyReader> source_;
  const std::size_t keep_;
  mutable std::mutex mu_;
  std::size_t kept_ = 0;
  char inline_[kInline];
  std::string spill_;  // all kept bytes, once they no longer fit inline
  std::uint64_t read_ = 0;
};

}  // namespace hosting::pipeline
