#pragma once

#include <memory>
#include <utility>

#include "hosting/http/handler.h"

namespace hosting::pipeline {

// Turns a stage object into the Handler that the stage outside it (or the
// router) calls. Every stage is a class with
//   http::Task<void> operator()(http::ResponseWriter&, http::Request&) const;
// made once per route; the copies of the returned Handler share it, so it
// lives as long as the route's pipeline.
template <class S>
http::Handler as_handler(std::shared_ptr<const S> stage) {
  return [stage = std::move(stage)](http::ResponseWriter& w, http::Request& r) {
    return (*stage)(w, r);
  };
}

}  // namespace hosting::pipeline
