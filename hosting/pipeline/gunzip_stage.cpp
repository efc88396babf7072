/*
 * Sends gzip-encoded requests through a coroutine that wraps r.body in a GzipBodyReader before
 * calling the next stage; other requests go to next_ unchanged.
 */
#include "hosting/pipeline/gunzip_stage.h"

#include "hosting/pipeline/gzip_body_reader.h"
#include "hosting/pipeline/scoped_replace.h"

namespace hosting::pipeline {

http::Task<void> GunzipStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  if (r.headers.get("Content-Encoding").find("gzip") == std::string_view::npos) return next_(w, r);
  return inflating(w, r);
}

http::Task<void> GunzipStage::inflating(http::ResponseWriter& w, http::Request& r) const {
  // The gzip header is read here, so a bad one gets 400 before next_ runs.
  auto reader = co_await GzipBodyReader::open(r.body);
  if (!reader) {
    w.write_header(400);
    co_return;
  }
  ScopedReplace<std::shared_ptr<http::BodyReader>> inflating(r.body, std::move(*reader));
  co_await next_(w, r);
}

}  // namespace hosting::pipeline
