#include "hosting/logging/stack_trace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace hosting::logging {
namespace {

// Function names come from the binary's symbol table only. Source lines
// would need its debug information, whose first lookups take hundreds of
// milliseconds per compilation unit: too long for the thread that is about
// to answer a failed request.
backtrace_state* state() {
  static backtrace_state* s = backtrace_create_state(nullptr, /*threaded=*/1, nullptr, nullptr);
  return s;
}

constexpr int kMaxFrames = 128;

struct Frames {
  std::vector<std::uintptr_t> pcs;
};

int collect(void* data, std::uintptr_t pc) {
  auto* frames = static_cast<Frames*>(data);
  frames->pcs.push_back(pc);
  return frames->pcs.size() >= kMaxFrames ? 1 : 0;
}

void ignore_error(void*, const char*, int) {}

struct Symbol {
  std::string name;
  std::uintptr_t start = 0;
};

void take_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t value,
                 std::uintptr_t) {
  auto* symbol = static_cast<Symbol*>(data);
  if (name == nullptr) return;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  symbol->name = status == 0 && demangled ? demangled.get() : name;
  symbol->start = value;
}

}  // namespace

std::string current_stack() {
  backtrace_state* s = state();
  if (s == nullptr) return {};
  Frames frames;
  // Skips this function's own frame.
  backtrace_simple(s, 1, collect, ignore_error, &frames);
  std::string out;
  for (std::size_t i = 0; i < frames.pcs.size(); ++i) {
    Symbol symbol;
    backtrace_syminfo(s, frames.pcs[i], take_symbol, ignore_error, &symbol);
    if (symbol.name.empty()) {
      fmt::format_to(std::back_inserter(out), "{:2}# 0x{:x}\n", i, frames.pcs[i]);
    } else {
      fmt::format_to(std::back_inserter(out), "{:2}# {}+0x{:x}\n", i, symbol.name,
                     frames.pcs[i] - symbol.start);
    }
  }
  return out;
}

std::optional<std::string> symbol_name(std::uintptr_t pc) {
  backtrace_state* s = state();
  if (s == nullptr) return std::nullopt;
  Symbol symbol;
  backtrace_syminfo(s, pc, take_symbol, ignore_error, &symbol);
  if (symbol.name.empty()) return std::nullopt;
  return symbol.name;
}

void preload_stack_symbols() { (void)current_stack(); }

}  // namespace hosting::logging
