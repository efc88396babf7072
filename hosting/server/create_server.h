#pragma once

#include <memory>

#include "hosting/common/result.h"
#include "hosting/server/server.h"
#include "hosting/settings/settings.h"

namespace hosting::server {

// Server creation: runs the service set-up on a copy of the service part of
// `settings`, then builds the server with every route's request pipeline and
// the not-found handler wired in. A set-up failure comes back as the set-up's
// error; the caller reports it (logging::report_setup_failure) and ends the
// process with status 1.
Result<std::unique_ptr<Server>> create_server(const settings::ServerSettings& settings);

}  // namespace hosting::server
