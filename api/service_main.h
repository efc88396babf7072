#pragma once

#include <functional>

#include "hosting/server/server.h"

namespace tolvaran {

// The whole life of the service process: command line, configuration, the
// server with the API's routes, the banner, serving, the stop step. Returns
// the process's exit status (1 after a failed service set-up, once it is
// reported); a configuration failure ends the process from inside.
//
// `add_routes`, when given, is called once after the API's routes are
// registered and before serving starts. Only test builds pass one; the
// production binary passes none, so it serves exactly the API's routes.
int run_service(int argc, char** argv,
                const std::function<void(hosting::server::Server&)>& add_routes = {});

}  // namespace tolvaran
