#include "hosting/pipeline/pipeline_builder.h"

#include <chrono>
#include <string>

#include "hosting/pipeline/access_log_stage.h"
#include "hosting/pipeline/body_size_stage.h"
#include "hosting/pipeline/breaker_stage.h"
#include "hosting/pipeline/concurrency_limit_stage.h"
#include "hosting/pipeline/deadline_stage.h"
#include "hosting/pipeline/gunzip_stage.h"
#include "hosting/pipeline/recover_stage.h"
#include "hosting/pipeline/request_metrics_stage.h"
#include "hosting/pipeline/shedding_stage.h"
#include "hosting/pipeline/stage.h"
#include "hosting/pipeline/statistics_stage.h"
#include "hosting/pipeline/tracing_stage.h"
#include "hosting/statistics/shedding_statistics.h"
#include "hosting/tracing/tracer.h"

namespace hosting::pipeline {
namespace {

using settings::MiddlewareSwitches;
using settings::ServerSettings;

// What one chain's stages are made from. The not-found handler has no
// route: empty method and path, and no statistics (its plan has no stage
// that counts).
struct StageInputs {
  std::string_view method;
  std::string_view path;
  const ServerSettings& settings;
  statistics::RequestStatistics* statistics;
  overload::Shedder* shedder;
  const PipelineEnvironment& env;
};

template <class S, class... Args>
http::Handler make(Args&&... args) {
  return as_handler(std::make_shared<const S>(std::forward<Args>(args)...));
}

http::Handler tracing_stage(http::Handler next, const StageInputs& r) {
  return make<TracingStage>(
      TracingStage::Options{
          .server_name = r.settings.Name,
          .route = std::string(r.path),
          .ignore = {r.settings.TraceIgnorePaths.begin(), r.settings.TraceIgnorePaths.end()},
          .tracer = r.env.tracer_provider().tracer(tracing::kInstrumentationName)},
      std::move(next));
}

http::Handler access_log_stage(http::Handler next, const StageInputs& r) {
  AccessLogStage::Options options;
  options.form = r.settings.Verbose ? AccessLogStage::Form::verbose : AccessLogStage::Form::brief;
  return make<AccessLogStage>(std::move(options), r.env.logger(), std::move(next));
}

http::Handler request_metrics_stage(http::Handler next, const StageInputs& r) {
  return make<RequestMetricsStage>(r.env.metrics(), r.env.request_journal(), std::string(r.path),
                                   std::string(r.method), std::move(next));
}

http::Handler concurrency_limit_stage(http::Handler next, const StageInputs& r) {
  return make<ConcurrencyLimitStage>(r.settings.MaxConns, r.env.logger(), std::move(next));
}

http::Handler breaker_stage(http::Handler next, const StageInputs& r) {
  return make<BreakerStage>(*r.statistics, r.env.logger(), std::move(next));
}

http::Handler shedding_stage(http::Handler next, const StageInputs& r) {
  return make<SheddingStage>(*r.shedder, *r.statistics, r.env.shedding_statistics(), r.env.logger(),
                             std::move(next));
}

http::Handler deadline_stage(http::Handler next, const StageInputs& r) {
  return make<DeadlineStage>(std::chrono::milliseconds(r.settings.Timeout), std::move(next));
}

http::Handler recover_stage(http::Handler next, const StageInputs& r) {
  return make<RecoverStage>(r.env.logger(), std::move(next));
}

http::Handler statistics_stage(http::Handler next, const StageInputs& r) {
  return make<StatMetricsStage>(*r.statistics, std::move(next));
}

http::Handler body_size_stage(http::Handler next, const StageInputs& r) {
  return make<BodySizeStage>(r.settings.MaxBytes, r.env.logger(), std::move(next));
}

http::Handler gunzip_stage(http::Handler next, const StageInputs&) {
  return make<GunzipStage>(std::move(next));
}

struct Place {
  std::string_view name;  // the switch under "Middlewares"
  bool MiddlewareSwitches::*on;
  bool (*condition)(const ServerSettings&, bool has_shedder);  // null: none
  http::Handler (*make)(http::Handler next, const StageInputs& inputs);
  // Also wraps the reply for requests that match no route, whatever the
  // switch and condition say.
  bool not_found = false;
};

// The pipeline, outermost first.
constexpr Place kPipeline[] = {
    // First, so every later entry carries the span and every reply, refusals
    // included, the trace headers.
    // The not-found handler gets it too: a 404 is traced like any reply.
    {"Trace", &MiddlewareSwitches::Trace, nullptr, tracing_stage, true},
    // Outside every stage that may answer, so each refusal gets its entry.
    // The not-found handler gets it too: every 404 leaves an entry.
    {"Log", &MiddlewareSwitches::Log, nullptr, access_log_stage, true},
    // Outside the refusals too: a 503 from the limits is a reply to count.
    {"Prometheus", &MiddlewareSwitches::Prometheus, nullptr, request_metrics_stage},
    // Concurrency limit, breaker and shedding refuse before any deadline
    // work is started. The limit's refusals stay out of the breaker's
    // history; the breaker sees the shedder's and the deadline's 503s.
    {"MaxConns", &MiddlewareSwitches::MaxConns,
     [](const ServerSettings& s, bool) { return s.MaxConns > 0; }, concurrency_limit_stage},
    {"Breaker", &MiddlewareSwitches::Breaker, nullptr, breaker_stage},
    {"Shedding", &MiddlewareSwitches::Shedding,
     [](const ServerSettings& s, bool has_shedder) { return s.CpuThreshold > 0 && has_shedder; },
     shedding_stage},
    // Bounds everything inside it, reading the body included; what is
    // outside sees its 503/499 like any reply.
    {"Timeout", &MiddlewareSwitches::Timeout,
     [](const ServerSettings& s, bool) { return s.Timeout > 0; }, deadline_stage},
    // Inside the deadline, so a failure becomes a 500 the deadline copies out.
    {"Recover", &MiddlewareSwitches::Recover, nullptr, recover_stage},
    // Counts every admitted request, whatever answers it further in.
    {"Metrics", &MiddlewareSwitches::Metrics, nullptr, statistics_stage},
    // Judges the declared length before anything reads (or inflates) the body.
    {"MaxBytes", &MiddlewareSwitches::MaxBytes,
     [](const ServerSettings& s, bool) { return s.MaxBytes > 0; }, body_size_stage},
    // Innermost: the handler reads plain bytes, everything outside sees the wire.
    {"Gunzip", &MiddlewareSwitches::Gunzip, nullptr, gunzip_stage},
};

bool present(const Place& place, const ServerSettings& settings, bool has_shedder) {
  if (!(settings.Middlewares.*place.on)) return false;
  return place.condition == nullptr || place.condition(settings, has_shedder);
}

// Wrapping from the inside out leaves the first place outermost.
template <class Keep>
http::Handler wrap(http::Handler handler, const StageInputs& inputs, Keep keep) {
  for (auto it = std::rbegin(kPipeline); it != std::rend(kPipeline); ++it) {
    if (keep(*it)) handler = it->make(std::move(handler), inputs);
  }
  return handler;
}

}  // namespace

std::vector<std::string_view> planned_stages(const ServerSettings& settings, bool has_shedder) {
  std::vector<std::string_view> names;
  for (const auto& place : kPipeline) {
    if (present(place, settings, has_shedder)) names.push_back(place.name);
  }
  return names;
}

http::Handler build_pipeline(std::string_view method, std::string_view path, http::Handler handler,
                             const ServerSettings& settings,
                             statistics::RequestStatistics& statistics, overload::Shedder* shedder,
                             const PipelineEnvironment& env) {
  const StageInputs inputs{method, path, settings, &statistics, shedder, env};
  return wrap(std::move(handler), inputs,
              [&](const Place& place) { return present(place, settings, shedder != nullptr); });
}

http::Handler build_not_found_chain(http::Handler reply, const ServerSettings& settings,
                                    const PipelineEnvironment& env) {
  const StageInputs inputs{{}, {}, settings, nullptr, nullptr, env};
  return wrap(std::move(reply), inputs, [](const Place& place) { return place.not_found; });
}

PipelineBuilder::PipelineBuilder(const ServerSettings& settings, PipelineEnvironment env,
                                 std::shared_ptr<overload::Shedder> shedder)
    : settings_(settings),
      env_(std::move(env)),
      shedder_(std::move(shedder)),
      statistics_(statistics::RequestStatistics::name_for(settings.Name, settings.Host,
                                                          static_cast<int>(settings.Port))) {}

PipelineBuilder::~PipelineBuilder() = default;

http::Handler PipelineBuilder::build(std::string_view method, std::string_view path,
                                     http::Handler handler) {
  return build_pipeline(method, path, std::move(handler), settings_, statistics_, shedder_.get(),
                        env_);
}

http::Handler PipelineBuilder::not_found_chain(http::Handler reply) const {
  return build_not_found_chain(std::move(reply), settings_, env_);
}

}  // namespace hosting::pipeline
