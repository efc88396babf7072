#pragma once

#include <memory>
#include <string>

#include "hosting/common/result.h"
#include "hosting/logging/file_event.h"
#include "hosting/logging/log_outputs.h"
#include "hosting/logging/rotating_log_file.h"
#include "hosting/settings/settings.h"

namespace hosting::logging {

// The machine's name, read once per process; when the system cannot give
// it, 16 hex digits from 8 secure random bytes (8 random letters and digits
// when that source fails too).
const std::string& host_name();

// The directory of the log files: "Path" in mode "file"; "Path", the service
// name and the host name in mode "volume". Fails with "log service name must
// be set" or "log path must be set".
Result<std::string> log_directory(const settings::LogSettings& settings);

// Opens "access.log", "error.log", "severe.log", "slow.log" and "stat.log" in
// the log directory, each with its own rotation rule and writer thread, and
// routes the outputs to them; the stack output shares "error.log" behind a
// throttle with the cool-down "StackCooldownMillis". Entries about
// compression and removal of backups go to `events`.
Result<std::shared_ptr<LogOutputs>> build_file_outputs(const settings::LogSettings& settings,
                                                       FileEventSink events);

}  // namespace hosting::logging
