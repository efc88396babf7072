/*
 * Builds a server's route pipelines and its not-found chain. Every call gets the same settings,
 * environment, shedder and RequestStatistics, so all routes of one server count into one
 * statistics object.
 */
#include "hosting/pipeline/pipeline_factory.h"

#include "hosting/pipeline/not_found_chain.h"
#include "hosting/pipeline/pipeline_builder.h"

namespace hosting::pipeline {

PipelineFactory::PipelineFactory(const settings::ServerSettings& settings, PipelineEnvironment env,
                                 std::shared_ptr<overload::Shedder> shedder)
    : settings_(settings),
      env_(std::move(env)),
      shedder_(std::move(shedder)),
      statistics_(statistics::RequestStatistics::name_for(settings.Name, settings.Host,
                                                          static_cast<int>(settings.Port))) {}

PipelineFactory::~PipelineFactory() = default;

http::Handler PipelineFactory::build(std::string_view method, std::string_view path,
                                     http::Handler handler) {
  // With no shedder, get() passes null. The factory keeps ownership while build_pipeline gets only
  // the raw pointer.
  return build_pipeline(method, path, std::move(handler), settings_, statistics_, shedder_.get(),
                        env_);
}

http::Handler PipelineFactory::not_found(http::Handler reply) const {
  return make_not_found_chain(std::move(reply), settings_, env_);
}

}  // namespace hosting::pipeline
