#pragma once

#include <memory>

#include "hosting/http/handler.h"
#include "hosting/pipeline/pipeline_environment.h"
#include "hosting/settings/settings.h"

namespace hosting::pipeline {

// The handler for requests that match no route: `reply` (the standard 404
// reply) inside the tracing stage (span named by the request's path as
// received, "TraceIgnorePaths" honoured) and the access log stage (verbose
// form when "Verbose" is on), whatever the "Middlewares" switches say. No
// other stage runs. Only the first status written reaches the client, and
// 404 is written once more after the chain, so a reply that wrote none
// still answers 404.
//
// The stages come from the pipeline's own table (build_not_found_stages);
// the tracer is taken from `env` when this is called. `settings` and what
// `env` refers to must outlive the returned handler.
http::Handler make_not_found_chain(http::Handler reply, const settings::ServerSettings& settings,
                                   const PipelineEnvironment& env);

}  // namespace hosting::pipeline
