#pragma once

#include <chrono>
#include <functional>

#include "hosting/http/handler.h"
#include "hosting/logging/logger.h"

namespace hosting::pipeline {

// One access entry per request, written after the inner part has answered,
// preceded by a slow entry when the request took more than 500 ms.
//
// Brief form: a one-line summary with the duration field; a server error
// (5xx) adds the first 1024 bytes of the request dump. Verbose form: the
// whole request dump and the reply body. Nothing is written when an
// uncaught failure passes through. The stage never changes the reply.
//
// Thread safety: one instance serves all requests of its route at once.
class AccessLogStage {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Form { brief, verbose };

  struct Options {
    Form form = Form::brief;
    // Where durations are measured; steady_clock::now when empty.
    std::function<Clock::time_point()> now;
  };

  // `logger` must outlive the stage.
  AccessLogStage(Options options, logging::Logger& logger, http::Handler next);

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  Form form_;
  logging::Logger* logger_;
  std::function<Clock::time_point()> now_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
