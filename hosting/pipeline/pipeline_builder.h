#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "hosting/http/handler.h"
#include "hosting/logging/logger.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/request_statistics.h"
#include "hosting/tracing/tracer.h"

namespace hosting::overload {
class Shedder;
}  // namespace hosting::overload

namespace hosting::pipeline {

// Where the stages write and record. Empty members stand for the
// process-wide logger, request metrics and tracer provider; tests put their
// own in.
struct PipelineEnvironment {
  logging::Logger* logger = nullptr;
  metrics::RequestMetrics* metrics = nullptr;
  std::shared_ptr<tracing::TracerProvider> tracer_provider;
};

// Builds one route's request pipeline around `handler`, once, when the
// server binds its routes: the stages that the "Middlewares" switches and
// their settings call for, outermost first. Every call makes fresh per-route
// stages; only `statistics` (one per server) and `shedder` (one per server,
// null when "CpuThreshold" is 0 or less) are shared between routes. With
// every switch off the handler itself comes back. The first route built
// with a shedding stage creates the process-wide shedding statistics.
//
// Tracers are taken here, so build after the tracing set-up.
// `statistics` and `shedder` must outlive the returned handler.
http::Handler build_pipeline(std::string_view method, std::string_view path, http::Handler handler,
                             const settings::ServerSettings& settings,
                             statistics::RequestStatistics& statistics,
                             overload::Shedder* shedder = nullptr,
                             const PipelineEnvironment& env = {});

// The stages build_pipeline puts in place, outermost first, named by their
// switch under "Middlewares".
std::vector<std::string_view> planned_stages(const settings::ServerSettings& settings,
                                             bool has_shedder);

}  // namespace hosting::pipeline
