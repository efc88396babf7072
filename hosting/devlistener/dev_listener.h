#pragma once

#include "hosting/settings/settings.h"

namespace hosting::devlistener {

// Starts the developer listener: called by the service set-up; the first
// call decides and later calls do nothing. With `Enabled` false nothing
// happens. Otherwise, before returning, it builds the listener's own route
// table: "/" (the route list), `HealthPath` (the health check), then, with
// `EnableMetrics`, turns the recording switch on and adds `MetricsPath` (the
// exposition), then, with `EnablePprof`, the five profiling paths. A path the
// table refuses (empty, not beginning with "/", or one another route already
// took) is logged as an error naming the setting and left out; the others
// are served. Then a thread of its own logs "Starting dev http server at
// host:port" and serves the table under the side listeners' limits
// (exposition/side_listener.h); a listen or serve failure is logged and
// ends that thread only.
void start_dev_listener(const settings::DevServerSettings& settings);

}  // namespace hosting::devlistener
