#pragma once

#include "hosting/settings/settings.h"

namespace hosting::exposition {

// Starts the metrics listener: called by the service set-up; the first call
// decides and later calls do nothing. An empty "Host" starts nothing.
// Otherwise the recording switch is turned on before this returns, and a
// thread of its own adds the exposition to the default route table at
// "Path", logs "Starting prometheus agent at host:port" and serves that
// table over plain HTTP, under the side listeners' limits
// (side_listener.h). Every failure there (a "Path" the table refuses,
// an address it cannot listen on, serving that ends) is logged and ends
// that thread only; the caller and the API server never see it.
void start_metrics_listener(const settings::MetricsListenerSettings& settings);

}  // namespace hosting::exposition
