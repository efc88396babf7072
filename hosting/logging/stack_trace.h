#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hosting::logging {

// The calling thread's stack, one frame a line (demangled function name and
// offset, or the bare address), without this function's frame. Thread-safe;
// the symbol table is loaded once per process.
std::string current_stack();

// `frames` (return addresses, innermost first, as backtrace() gives them)
// in the form of current_stack(), from the frame after the one that lies in
// `function` (from the second frame when none does).
std::string stack_text(void* const* frames, int n, std::uintptr_t function);

// The demangled name of the function that holds the code address `pc` of
// this process, from the same symbol table; none when no symbol covers it.
std::optional<std::string> symbol_name(std::uintptr_t pc);

// Starts loading the symbol table on a short-lived thread of its own, so
// that neither the caller nor the first stack a request needs (a failure
// caught by the guard) pays for it on its own thread. A stack wanted before
// the load has finished waits for it.
void preload_stack_symbols();

}  // namespace hosting::logging
