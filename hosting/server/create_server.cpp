#include "hosting/server/create_server.h"

#include <cstdlib>

#include "hosting/logging/logger.h"
#include "hosting/overload/shedding_mode.h"
#include "hosting/pipeline/not_found_chain.h"
#include "hosting/pipeline/pipeline_builder.h"
#include "hosting/server/service_setup.h"
#include "hosting/statistics/request_statistics.h"

namespace hosting::server {

std::unique_ptr<Server> create_server(const settings::ServerSettings& settings) {
  if (Status failed = run_service_setup(settings)) {
    logging::report_setup_failure(failed->text());
    std::exit(1);
  }

  auto server = std::make_unique<Server>(settings);
  const settings::ServerSettings& kept = server->settings();
  // One statistics object for the whole server, made when route binding
  // starts and shared by every route's pipeline. The hooks live inside the
  // server, so they outlive every handler they build.
  auto statistics = std::make_shared<std::unique_ptr<statistics::RequestStatistics>>();
  // One shedder for the whole server, none when "CpuThreshold" is 0 or less;
  // the set-up above has already applied the mode that may make it the
  // pass-through one.
  std::shared_ptr<overload::Shedder> shedder = overload::make_shedder(kept.CpuThreshold);
  server->set_hooks({
      .build_pipeline =
          [&kept, statistics, shedder](const Route& route) {
            if (!*statistics) {
              *statistics = std::make_unique<statistics::RequestStatistics>(
                  statistics::RequestStatistics::name_for(kept.Name, kept.Host,
                                                          static_cast<int>(kept.Port)));
            }
            return pipeline::build_pipeline(route.method, route.path, route.handler, kept,
                                            **statistics, shedder.get());
          },
      .build_not_found =
          [&kept](http::Handler reply) {
            return pipeline::make_not_found_chain(std::move(reply), kept);
          },
  });
  return server;
}

}  // namespace hosting::server
