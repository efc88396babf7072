#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace hosting::logging {

// A log file's own entries, about compressing and removing backups. `where`
// names the line of the file's code that reports (the stack kind ignores it).
enum class FileEvent { info, error, stack };
using FileEventSink =
    std::function<void(FileEvent kind, std::string_view text, const std::source_location& where)>;

}  // namespace hosting::logging
