#pragma once

#include "hosting/common/error.h"
#include "hosting/settings/settings.h"

namespace hosting::server {

// Runs the service set-up on its own copy of the settings: the log service
// name (from Name when empty), the process-wide logger, the mode switch of
// load shedding, the metrics listener, tracing (its name from Name when
// empty), the statistics report destination for MetricsUrl and the developer
// listener. The logger set-up and a "MetricsUrl" that is not an http or
// https URL fail it; the error is returned and no later step runs.
Status run_service_setup(settings::ServiceSettings settings);

}  // namespace hosting::server
