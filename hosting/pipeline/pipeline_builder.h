#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "hosting/http/handler.h"
#include "hosting/pipeline/pipeline_environment.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/request_statistics.h"

namespace hosting::overload {
class Shedder;
}  // namespace hosting::overload

namespace hosting::pipeline {

// Builds one route's request pipeline around `handler`, once, when the
// server binds its routes: the stages that the "Middlewares" switches and
// their settings call for, outermost first. Every call makes fresh per-route
// stages; only `statistics` (one per server) and `shedder` (one per server,
// null when "CpuThreshold" is 0 or less) are shared between routes. With
// every switch off the handler itself comes back. The first route built
// with a shedding stage creates the process-wide shedding statistics.
//
// Tracers are taken from `env` here. `settings`, `statistics`, `shedder`
// and what `env` refers to must outlive the returned handler.
http::Handler build_pipeline(std::string_view method, std::string_view path, http::Handler handler,
                             const settings::ServerSettings& settings,
                             statistics::RequestStatistics& statistics, overload::Shedder* shedder,
                             const PipelineEnvironment& env);

// The stages of the chain for requests that match no route, from the same
// table and whatever the "Middlewares" switches say: tracing (the span named
// by the request's path as received) around the access log around `reply`.
http::Handler build_not_found_stages(http::Handler reply, const settings::ServerSettings& settings,
                                     const PipelineEnvironment& env);

// The stages build_pipeline puts in place, outermost first, named by their
// switch under "Middlewares".
std::vector<std::string_view> planned_stages(const settings::ServerSettings& settings,
                                             bool has_shedder);

}  // namespace hosting::pipeline
