#pragma once

#include "hosting/health/health_registry.h"
#include "hosting/http/handler.h"

namespace hosting::devlistener {

// The health check, for any method: 200 and exactly "OK" (no header of its
// own) while every probe of `registry` is ready; otherwise 503 as plain text
// with "X-Content-Type-Options: nosniff" and the body "Service
// Unavailable\n", the registry's report (one line per probe) and one more
// "\n". The registry is read twice for a 503, so the report shows a probe
// that changed in between in its new state. `registry` must outlive the
// handler.
http::Handler health_handler(const health::HealthRegistry& registry);

}  // namespace hosting::devlistener
