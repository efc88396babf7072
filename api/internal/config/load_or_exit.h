#pragma once

#include <string>

#include "api/internal/config/config.h"

namespace tolvaran::config {

// Fills `config` from the file at `path`. Returns only on success: on any
// failure it writes "error: config file <path>, <error>" after the local
// date and time to standard error and ends the process with status 1.
void load_or_exit(const std::string& path, Config& config);

}  // namespace tolvaran::config
