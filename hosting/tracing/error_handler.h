#pragma once

#include <functional>
#include <string_view>

namespace hosting::tracing {

// Receives the errors that tracing meets while the process runs (a failed
// export, a bad environment setting): they never reach a request.
using ErrorHandler = std::function<void(std::string_view text)>;

// Passes `text` to the handler in force. Until one is installed, the text
// goes to standard error behind the local date-and-time prefix. Thread-safe.
void report_error(std::string_view text);

// Replaces the handler in force; an empty one is refused. Thread-safe.
void set_error_handler(ErrorHandler handler);

}  // namespace hosting::tracing
