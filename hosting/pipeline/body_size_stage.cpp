#include "hosting/pipeline/body_size_stage.h"

#include <fmt/format.h>

#include "hosting/pipeline/request_log.h"

namespace hosting::pipeline {

http::Task<void> BodySizeStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  constexpr int kTooLarge = 413;
  if (r.content_length && *r.content_length > static_cast<std::uint64_t>(limit_)) {
    log_request_error(*logger_, r,
                      fmt::format("request entity too large, limit is {}, but got {}, rejected "
                                  "with code {}",
                                  limit_, *r.content_length, kTooLarge));
    w.write_header(kTooLarge);
    co_return;
  }
  co_await next_(w, r);
}

}  // namespace hosting::pipeline
