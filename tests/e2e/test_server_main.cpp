// The service process with a few routes that no production route can play:
// a handler that fails, and one that takes as long as it is told. Built for
// the end-to-end tests only and never installed.

#include <charconv>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "api/service_main.h"
#include "hosting/http/async.h"
#include "hosting/server/server.h"

namespace {

namespace http = hosting::http;

// The value of "ms=N" in the query, 0 when absent or not a number.
long long query_ms(std::string_view query) {
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(at, end - at);
    if (pair.starts_with("ms=")) {
      long long ms = 0;
      pair.remove_prefix(3);
      std::from_chars(pair.data(), pair.data() + pair.size(), ms);
      return ms;
    }
    at = end + 1;
  }
  return 0;
}

// Waits for the time the query asks for on a timer, never blocking the
// connection's thread, and stops early once the request's context is
// cancelled (client gone, or the deadline reply already sent), as a
// well-behaved handler does.
http::Task<void> pause(http::Request& r) {
  const auto ms = query_ms(r.raw_query);
  if (ms <= 0) co_return;
  auto woken = std::make_shared<http::Event>();
  r.context.cancellation().on_cancel([woken] { woken->set(); });
  co_await woken->wait_until(http::Event::Clock::now() + std::chrono::milliseconds(ms));
}

// Named so that the failure's entry can be seen to show the thrower's stack.
[[gnu::noinline]] void throw_on_purpose() {
  asm volatile("" ::: "memory");
  throw std::runtime_error("test handler failed on purpose");
}

http::Task<void> fail(http::ResponseWriter&, http::Request& r) {
  co_await pause(r);
  throw_on_purpose();
}

http::Task<void> slow(http::ResponseWriter& w, http::Request& r) {
  w.header().set("X-Test", "slow");
  co_await pause(r);
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.write(r.context.cancelled() ? "cancelled" : "done");
}

void add_test_routes(hosting::server::Server& server) {
  server.add_routes({
      {"POST", "/test/fail", fail},
      {"POST", "/test/slow", slow},
  });
}

}  // namespace

int main(int argc, char** argv) { return tolvaran::run_service(argc, argv, add_test_routes); }
