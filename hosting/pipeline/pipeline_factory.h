#pragma once

#include <memory>
#include <string_view>

#include "hosting/http/handler.h"
#include "hosting/pipeline/pipeline_environment.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/request_statistics.h"

namespace hosting::overload {
class Shedder;
}

namespace hosting::pipeline {

// Makes one server's request pipelines and owns what they share: the
// server's RequestStatistics (named after the server's Name, Host and Port),
// its load shedder (none when "CpuThreshold" is 0 or less) and the resolved
// environment. The server holds the factory for as long as it holds the
// handlers made by it.
//
// Thread safety: build and not_found are called while the server binds its
// routes, from one thread; the statistics and shedder are then shared by
// every route's requests under their own rules.
class PipelineFactory {
 public:
  // `settings` must outlive the factory; so must what `env` refers to.
  PipelineFactory(const settings::ServerSettings& settings, PipelineEnvironment env,
                  std::shared_ptr<overload::Shedder> shedder = nullptr);
  PipelineFactory(const PipelineFactory&) = delete;
  PipelineFactory& operator=(const PipelineFactory&) = delete;
  ~PipelineFactory();

  // One route's pipeline around `handler` (build_pipeline).
  http::Handler build(std::string_view method, std::string_view path, http::Handler handler);

  // The chain for requests that match no route around `reply`
  // (make_not_found_chain).
  http::Handler not_found(http::Handler reply) const;

  statistics::RequestStatistics& statistics() noexcept { return statistics_; }
  const PipelineEnvironment& environment() const noexcept { return env_; }

 private:
  const settings::ServerSettings& settings_;
  const PipelineEnvironment env_;
  std::shared_ptr<overload::Shedder> shedder_;
  statistics::RequestStatistics statistics_;
};

}  // namespace hosting::pipeline
