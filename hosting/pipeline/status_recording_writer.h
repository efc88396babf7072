#pragma once

#include <optional>
#include <string_view>

#include "hosting/http/response_writer.h"

namespace hosting::pipeline {

// The writer through which the stages learn the final status. Every status
// is passed on to the wrapped writer first and then recorded, so the last
// status written anywhere inside wins; 200 until one is written.
//
// The server's writer offers no flushing and no connection takeover, so
// there is nothing of that kind to pass on.
// Thread safety: none; one request, one thread.
class StatusRecordingWriter final : public http::ResponseWriter {
 public:
  explicit StatusRecordingWriter(http::ResponseWriter& inner) : inner_(&inner) {}

  http::Headers& header() override { return inner_->header(); }
  void write_header(int code) override;
  http::WriteResult write(std::string_view bytes) override { return inner_->write(bytes); }

  int status() const noexcept { return status_; }

 private:
  http::ResponseWriter* inner_;
  int status_ = 200;
};

// Status sharing between stages: `w` itself when it already records the
// status, else a new recorder around it, made in `own` (which must outlive
// the use of the result).
StatusRecordingWriter& status_writer_for(http::ResponseWriter& w,
                                         std::optional<StatusRecordingWriter>& own);

}  // namespace hosting::pipeline
