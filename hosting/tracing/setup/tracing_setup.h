#pragma once

#include <chrono>

#include "hosting/settings/settings.h"

namespace hosting::tracing {

// Sets tracing up from the "Telemetry" settings, whose Name the caller has
// already filled in: with Disabled nothing happens; otherwise, once per
// Endpoint, the recording provider (parent-based ratio sampler, the
// resource, and a batch span processor around the exporter of Batcher when
// Endpoint is set) becomes the process-wide provider, and tracing errors
// become "[otel] error: %v" log entries from then on. Never fails its
// caller: an exporter that cannot be made is logged and leaves the process
// without a provider. Thread-safe.
void setup_tracing(const settings::TelemetrySettings& settings);

// Exports the spans of the installed provider that have ended so far,
// waiting at most `timeout`; true when none is left behind (also when the
// set-up installed no exporter or did not run).
bool flush_tracing(std::chrono::milliseconds timeout);

}  // namespace hosting::tracing
