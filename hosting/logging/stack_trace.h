#pragma once

#include <string>

namespace hosting::logging {

// The calling thread's stack, one frame a line (function, source file and
// line where the debug information has them), without this function's frame.
std::string current_stack();

}  // namespace hosting::logging
