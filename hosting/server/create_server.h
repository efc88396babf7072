#pragma once

#include <memory>

#include "hosting/server/server.h"
#include "hosting/settings/settings.h"

namespace hosting::server {

// Server creation: runs the service set-up on a copy of the service part of
// `settings`, then builds the server with every route's request pipeline and
// the not-found chain wired in. A set-up failure does not return: the
// set-up failure report goes to standard error (and as a fatal entry) and
// the process ends with status 1.
std::unique_ptr<Server> create_server(const settings::ServerSettings& settings);

}  // namespace hosting::server
