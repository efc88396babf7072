#pragma once

#include "hosting/common/error.h"
#include "hosting/settings/settings.h"

namespace hosting::server {

// Runs the service set-up on its own copy of the settings: the log service
// name (from Name when empty), the process-wide logger, and the mode switch
// of load shedding. Only the logger set-up can fail; its error is returned
// and no later step runs.
Status run_service_setup(settings::ServiceSettings settings);

}  // namespace hosting::server
