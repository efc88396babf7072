#pragma once

#include <string>
#include <string_view>

#include "hosting/http/response_writer.h"
#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {

// The verbose access log's writer: keeps the reply body it passes on, so
// the entry can show it. The bytes are kept even when passing them on fails.
// Thread safety: none; one request, one thread.
class BodyCopyWriter final : public http::ResponseWriter {
 public:
  explicit BodyCopyWriter(StatusRecordingWriter& inner) : inner_(&inner) {}

  http::Headers& header() override { return inner_->header(); }
  void write_header(int code) override { inner_->write_header(code); }
  http::WriteResult write(std::string_view bytes) override;

  const std::string& body() const noexcept { return body_; }

 private:
  StatusRecordingWriter* inner_;
  std::string body_;
};

}  // namespace hosting::pipeline
