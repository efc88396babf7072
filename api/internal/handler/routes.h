#pragma once

#include <vector>

#include "api/internal/handler/handlers.h"
#include "hosting/server/server.h"

namespace tolvaran::handler {

// The eight routes in table order, each handler made once around `svc_ctx`:
// the order in which the server binds them.
std::vector<hosting::server::Route> route_table(const ContextPtr& svc_ctx);

// Hands the route table to the server in one call, with no route options.
// Called once by main, after the server is made and before it starts; a
// route the router refuses fails the server's start instead.
void RegisterHandlers(hosting::server::Server& server, const ContextPtr& svc_ctx);

}  // namespace tolvaran::handler
