#pragma once

#include <string>

namespace hosting::logging {

// The calling thread's stack, one frame a line (demangled function name and
// offset, or the bare address), without this function's frame. Thread-safe;
// the symbol table is loaded once per process.
std::string current_stack();

// Loads the symbol table now, so the first stack a request needs (a failure
// caught by the guard) does not pay for it on its connection's thread.
void preload_stack_symbols();

}  // namespace hosting::logging
