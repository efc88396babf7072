#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "hosting/http/response_writer.h"

namespace hosting::pipeline {

// The writer that the request deadline hands to the part it bounds: it
// holds back the whole reply (headers, first status, body) until the
// serving side either copies it out or answers in its place.
//
// Toward the inner part: the first status wins (a code outside 100..599
// throws std::invalid_argument "invalid WriteHeader code %d"); after the
// deadline reply every status is ignored and every write returns 0 bytes and
// http::WriteErrc::late_write.
//
// Thread safety: status, body and the timed-out flag are guarded by one
// lock, so an inner write lands either before the deadline reply (and is
// dropped) or after it (and fails), never next to it. The header set is the
// inner part's alone until completion. `copy_out` and `time_out` use the
// writer received, and only the serving side may call them, while that
// writer is alive.
class DeadlineWriter final : public http::ResponseWriter {
 public:
  explicit DeadlineWriter(http::ResponseWriter& outer) : outer_(&outer) {}

  http::Headers& header() override { return headers_; }
  void write_header(int code) override;
  http::WriteResult write(std::string_view bytes) override;

  // Completion: the headers that the inner part set replace those of the
  // same names on the writer received (others, such as trace headers, stay),
  // a status other than 200 is set, and the body is written, also when empty.
  void copy_out();

  // The deadline reply: `code` and "Request Timeout", with no header of the
  // inner part. From then on the inner part writes to nobody.
  void time_out(int code);

 private:
  http::ResponseWriter* outer_;
  http::Headers headers_;
  std::mutex mu_;
  std::string body_;
  int status_ = 200;
  bool status_written_ = false;
  bool timed_out_ = false;
};

}  // namespace hosting::pipeline
