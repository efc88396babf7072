#pragma once

#include <functional>
#include <string_view>

#include "hosting/tracing/span_data.h"

namespace hosting::tracing {

// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// The resource of the service's spans: the attributes that
// OTEL_RESOURCE_ATTRIBUTES ("key=value" pairs joined by commas, values
// percent-encoded) and OTEL_SERVICE_NAME give, with "service.name" set to
// `service_name` over them; ordered by key, one entry per key.
//
// A malformed OTEL_RESOURCE_ATTRIBUTES is reported to the tracing error
// handler in force and contributes nothing, so a half-read value never
// labels spans; the rest of the resource is still made.
Resource make_resource(std::string_view service_name, const EnvLookup& getenv);

}  // namespace hosting::tracing
