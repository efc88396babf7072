#pragma once

#include <memory>

#include "hosting/http/body_reader.h"

namespace hosting::pipeline {

// A gzip-compressed body, inflated as it is read. Concatenated gzip members
// read as one stream, as gzip tools write and read them. Each read inflates
// into the caller's buffer only, so a small body that inflates to gigabytes
// costs no more memory than a plain one; how much of it is read is the
// reader's limit.
//
// A fault in the compressed data, a bad checksum or a body that ends inside
// the stream is a read error; the error repeats on later reads.
// Thread safety: one read at a time, as for any body.
class GzipBodyReader final : public http::BodyReader {
 public:
  // Reads from `source` until the first gzip header has been read whole.
  // Fails when the body is empty, does not begin with the gzip magic or
  // ends inside the header.
  static http::Task<Result<std::shared_ptr<GzipBodyReader>>> open(
      std::shared_ptr<http::BodyReader> source);

  ~GzipBodyReader() override;

  http::Task<Result<std::size_t>> read(std::span<char> buffer) override;

 private:
  struct Inflater;
  explicit GzipBodyReader(std::shared_ptr<http::BodyReader> source);

  http::Task<Status> fill();
  http::Task<Status> read_header();

  std::shared_ptr<http::BodyReader> source_;
  std::unique_ptr<Inflater> z_;
};

}  // namespace hosting::pipeline
