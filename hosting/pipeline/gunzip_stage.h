#pragma once

#include "hosting/http/handler.h"

namespace hosting::pipeline {

// Inflates gzip request bodies: when the first "Content-Encoding" value
// names gzip anywhere in it (case-sensitive, so "x-gzip" and lists of
// codings count), the body is replaced by an inflating reader whose gzip
// header is read at once; a header that cannot be read gets 400 with an
// empty body. The encoding and length headers stay as received.
//
// Thread safety: one instance serves all requests of its route at once.
class GunzipStage {
 public:
  explicit GunzipStage(http::Handler next) : next_(std::move(next)) {}

  // A request without gzip goes straight on to the next stage's task: the
  // stage adds no coroutine of its own to it.
  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  http::Task<void> inflating(http::ResponseWriter& w, http::Request& r) const;

  http::Handler next_;
};

}  // namespace hosting::pipeline
