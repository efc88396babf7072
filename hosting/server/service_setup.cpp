#include "hosting/server/service_setup.h"

#include "hosting/logging/logger.h"
#include "hosting/overload/shedding_mode.h"

namespace hosting::server {

Status run_service_setup(settings::ServiceSettings settings) {
  if (settings.Log.ServiceName.empty()) settings.Log.ServiceName = settings.Name;
  if (Status failed = logging::setup(settings.Log)) return failed;
  overload::set_shedding_mode(settings.Mode);
  // The metrics listener, tracing set-up, statistics reports and developer
  // listener join the set-up here as they are built.
  return std::nullopt;
}

}  // namespace hosting::server
