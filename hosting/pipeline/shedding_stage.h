#pragma once

#include "hosting/http/handler.h"
#include "hosting/logging/logger.h"
#include "hosting/overload/shedder.h"
#include "hosting/statistics/request_statistics.h"
#include "hosting/statistics/shedding_statistics.h"

namespace hosting::pipeline {

// Asks the server's shedder before a request goes in. Every request counts
// in the shedding total; a refused one is a drop (shedding and request
// statistics), gets an "[http] dropped" entry without trace fields and 503
// with an empty body. An admitted request whose final status is 503 (a
// deadline reply, say) is the shedder's failure and no pass; any other
// status is a pass and a success.
//
// Thread safety: one instance serves all requests of its route at once.
// The shedder and both statistics are shared and must outlive the stage.
class SheddingStage {
 public:
  SheddingStage(overload::Shedder& shedder, statistics::RequestStatistics& statistics,
                statistics::SheddingStatistics& shedding, logging::Logger& logger,
                http::Handler next)
      : shedder_(&shedder),
        statistics_(&statistics),
        shedding_(&shedding),
        logger_(&logger),
        next_(std::move(next)) {}

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  overload::Shedder* shedder_;
  statistics::RequestStatistics* statistics_;
  statistics::SheddingStatistics* shedding_;
  logging::Logger* logger_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
