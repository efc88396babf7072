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
// with a shedding stage asks `env` for the shedding statistics (the
// process-wide ones are created then).
//
// Tracers are taken from `env` here. `settings`, `statistics`, `shedder`
// and what `env` refers to must outlive the returned handler.
http::Handler build_pipeline(std::string_view method, std::string_view path, http::Handler handler,
                             const settings::ServerSettings& settings,
                             statistics::RequestStatistics& statistics, overload::Shedder* shedder,
                             const PipelineEnvironment& env);

// The NotFoundChain, the handler for requests that match no route: `reply`
// (the standard 404 reply) inside the stages of the same table that every reply gets,
// whatever the "Middlewares" switches say: tracing (the span named by the
// request's path as received, "TraceIgnorePaths" honoured) around the access
// log (verbose form when "Verbose" is on). No other stage runs. The router
// that serves it lets only the first status through and answers 404 when
// none was written.
//
// The tracer is taken from `env` when this is called. `settings` and what
// `env` refers to must outlive the returned handler.
http::Handler build_not_found_chain(http::Handler reply, const settings::ServerSettings& settings,
                                    const PipelineEnvironment& env);

// The stages build_pipeline puts in place, outermost first, named by their
// switch under "Middlewares".
std::vector<std::string_view> planned_stages(const settings::ServerSettings& settings,
                                             bool has_shedder);

// One server's pipeline builder: owns what that server's pipelines share —
// its RequestStatistics (named after the server's Name, Host and Port), its
// load shedder (none when "CpuThreshold" is 0 or less) and the resolved
// environment — and builds each route's pipeline and the not-found handler
// with them. The server keeps the builder for as long as it keeps the
// handlers built by it.
//
// Thread safety: build and not_found_chain are called while the server binds its
// routes, from one thread; the statistics and shedder are then shared by
// every route's requests under their own rules.
class PipelineBuilder {
 public:
  // `settings` must outlive the builder; so must what `env` refers to.
  PipelineBuilder(const settings::ServerSettings& settings, PipelineEnvironment env,
                  std::shared_ptr<overload::Shedder> shedder = nullptr);
  PipelineBuilder(const PipelineBuilder&) = delete;
  PipelineBuilder& operator=(const PipelineBuilder&) = delete;
  ~PipelineBuilder();

  // One route's pipeline around `handler` (build_pipeline).
  http::Handler build(std::string_view method, std::string_view path, http::Handler handler);

  // The NotFoundChain around `reply` (build_not_found_chain).
  http::Handler not_found_chain(http::Handler reply) const;

  statistics::RequestStatistics& statistics() noexcept { return statistics_; }
  const PipelineEnvironment& environment() const noexcept { return env_; }

 private:
  const settings::ServerSettings& settings_;
  const PipelineEnvironment env_;
  std::shared_ptr<overload::Shedder> shedder_;
  statistics::RequestStatistics statistics_;
};

}  // namespace hosting::pipeline
