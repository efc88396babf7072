#include "hosting/pipeline/body_size_stage.h"

#include <fmt/format.h>

#include "hosting/pipeline/request_log.h"

namespace hosting::pipeline {

namespace {

// The refusal is written before the task is returned; the task only ends.
http::Task<void> refused() { co_return; }

}  // namespace

http::Task<void> BodySizeStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  constexpr int kTooLarge = 413;
  if (!r.content_length || *r.content_length <= static_cast<std::uint64_t>(limit_)) {
    return next_(w, r);
  }
  log_request_error(*logger_, r,
                    fmt::format("request entity too large, limit is {}, but got {}, rejected "
                                "with code {}",
                                limit_, *r.content_length, kTooLarge));
  w.write_header(kTooLarge);
  return refused();
}

}  // namespace hosting::pipeline
