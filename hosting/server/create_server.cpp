#include "hosting/server/create_server.h"

#include "hosting/overload/shedding_mode.h"
#include "hosting/pipeline/pipeline_factory.h"
#include "hosting/server/service_setup.h"

namespace hosting::server {

Result<std::unique_ptr<Server>> create_server(const settings::ServerSettings& settings) {
  if (Status failed = run_service_setup(settings)) return *failed;

  auto server = std::make_unique<Server>(settings);
  // The environment is resolved after the set-up, so the pipelines see the
  // tracer provider it installed. One shedder for the whole server, none
  // when "CpuThreshold" is 0 or less; the set-up has already applied the
  // mode that may make it the pass-through one.
  server->use_pipelines(std::make_unique<pipeline::PipelineFactory>(
      server->settings(), pipeline::PipelineEnvironment::process(),
      overload::make_shedder(server->settings().CpuThreshold)));
  return server;
}

}  // namespace hosting::server
