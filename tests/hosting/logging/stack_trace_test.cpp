#include "hosting/logging/stack_trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace hosting::logging {

// Two frames of this binary the stack must name, innermost first.
[[gnu::noinline]] std::string stack_inner() {
  std::string s = current_stack();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return s;
}
[[gnu::noinline]] std::string stack_outer() {
  std::string s = stack_inner();
  asm volatile("" ::: "memory");
  return s;
}

namespace {

TEST(StackTrace, NamesTheCallersInOrderWithOffsets) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer interposes backtrace(), whose frame then stands where "
                  "current_stack() expects its own";
#endif
  const std::string stack = stack_outer();
  const auto inner = stack.find(" 0# hosting::logging::stack_inner[abi:cxx11]()+0x");
  const auto outer = stack.find(" 1# hosting::logging::stack_outer[abi:cxx11]()+0x");
  EXPECT_EQ(inner, 0u) << stack;
  EXPECT_NE(outer, std::string::npos) << stack;
  // Every line is "N# name+0xOFFSET" or "N# 0xADDRESS".
  const std::regex line(R"( ?\d+# (.+\+0x[0-9a-f]+|0x[0-9a-f]+))");
  std::size_t start = 0;
  for (std::size_t end; (end = stack.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_TRUE(std::regex_match(stack.substr(start, end - start), line)) << stack;
  }
  EXPECT_EQ(start, stack.size());
}

TEST(StackTrace, SymbolNameCoversOnlyCode) {
  auto pc = reinterpret_cast<std::uintptr_t>(&stack_outer) + 1;
  EXPECT_EQ(symbol_name(pc), "hosting::logging::stack_outer[abi:cxx11]()");
  EXPECT_EQ(symbol_name(16), std::nullopt);
}

}  // namespace
}  // namespace hosting::logging
