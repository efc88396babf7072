#include "hosting/server/create_server.h"

#include "hosting/overload/shedding_mode.h"
#include "hosting/pipeline/pipeline_builder.h"
#include "hosting/server/service_setup.h"

namespace hosting::server {

Result<std::unique_ptr<Server>> create_server(const settings::ServerSettings& settings) {
  if (Status failed = run_service_setup(settings)) return *failed;

  auto server = std::make_unique<Server>(settings);
  // The environment is resolved after the set-up, so the pipelines see the
  // tracer provider it installed. One shedder for the whole server, none
  // when "CpuThreshold" is 0 or less; the set-up has already applied the
  // mode that may make it the pass-through one.
  auto builder = std::make_shared<pipeline::PipelineBuilder>(
      server->settings(), pipeline::PipelineEnvironment::process(),
      overload::make_shedder(server->settings().CpuThreshold));
  server->set_hooks({
      .build_pipeline =
          [builder](const Route& route) {
            return builder->build(route.method, route.path, route.handler);
          },
      .build_not_found_chain =
          [builder](http::Handler reply) { return builder->not_found_chain(std::move(reply)); },
  });
  return server;
}

}  // namespace hosting::server
