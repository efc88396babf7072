/*
 * Tests the profiling symbol handler. A GET reports symbol support. A POST body of addresses
 * joined by '+' gets one "address name" line for each address that resolves, with demangled names.
 */
#include "hosting/profiling/pprof_handlers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/buffered_response_writer.h"

namespace hosting::profiling {

// A function of this binary whose address the lookup must name.
[[gnu::noinline]] int symbol_marker(int x) { return x * 3 + 1; }

namespace {

// Builds a request to the symbol path with the given method, body and query, and returns the
// buffered response.
http::BufferedResponseWriter look_up(std::string method, std::string body, std::string query = {}) {
  http::Request r;
  r.method = std::move(method);
  r.path = "/debug/pprof/symbol";
  r.raw_query = std::move(query);
  r.content_length = body.size();
  r.body = std::make_shared<http::MemoryBodyReader>(std::move(body));
  http::BufferedResponseWriter w;
  http::run_blocking(symbol_handler()(w, r));
  return w;
}

TEST(SymbolHandler, GetAnnouncesSymbolSupport) {
  auto w = look_up("GET", "");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "num_symbols: 1\n");
}

TEST(SymbolHandler, PostNamesEachKnownAddressDemangledAndSkipsTheRest) {
  // Four bytes past the entry, so the lookup must find the function that holds an interior
  // address.
  auto pc = reinterpret_cast<std::uintptr_t>(&symbol_marker) + 4;  // inside the function
  std::string addr = fmt::format("{:#x}", pc);
  // 0x0, junk and 0x1 produce no lines, the same address twice produces two, and the trailing
  // newline is tolerated.
  auto w = look_up("POST", addr + "+0x0+junk+0x1+" + addr + "\n");
  EXPECT_EQ(w.status(), 200);
  std::string line = addr + " hosting::profiling::symbol_marker(int)\n";
  EXPECT_EQ(w.body(), "num_symbols: 1\n" + line + line);
  EXPECT_EQ(symbol_marker(1), 4);
}

}  // namespace
}  // namespace hosting::profiling
