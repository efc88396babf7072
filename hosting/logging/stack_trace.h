#pragma once

#include <string>

namespace hosting::logging {

// The calling thread's stack, one frame a line (function, source file and
// line where the debug information has them), without this function's frame.
// Thread-safe: symbol resolution is serialised, and the debug information is
// loaded once per process.
std::string current_stack();

// Loads the debug information now, so the first stack a request needs (a
// failure caught by the guard) does not stall its connection's thread for
// the hundreds of milliseconds that loading takes. Call once at start.
void preload_stack_symbols();

}  // namespace hosting::logging
