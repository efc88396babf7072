#pragma once

#include <memory>

#include "hosting/http/handler.h"
#include "hosting/logging/logger.h"
#include "hosting/settings/settings.h"
#include "hosting/tracing/tracer.h"

namespace hosting::pipeline {

// The handler for requests that match no route: `reply` (the standard 404
// reply) inside the tracing stage (span named by the request's path as
// received, "TraceIgnorePaths" honoured) and the access log stage (verbose
// form when "Verbose" is on), whatever the "Middlewares" switches say. No
// other stage runs. Only the first status written reaches the client, and
// 404 is written once more after the chain, so a reply that wrote none
// still answers 404.
//
// The tracer is taken from `provider` (null: the process-wide provider)
// when this is called, so call it after the tracing set-up.
http::Handler make_not_found_chain(http::Handler reply, const settings::ServerSettings& settings,
                                   logging::Logger& logger = logging::process_logger(),
                                   std::shared_ptr<tracing::TracerProvider> provider = nullptr);

}  // namespace hosting::pipeline
