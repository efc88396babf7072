/*
 * Keeps one process-wide error handler behind a mutex, starting with one that writes to standard
 * error with a prefix. report_error copies the shared pointer under the lock and calls it
 * afterwards, so a handler replaced mid-call stays alive until that call returns.
 */
#include "hosting/tracing/error_handler.h"

#include <memory>
#include <mutex>
#include <utility>

#include "hosting/logging/console_writer.h"

namespace hosting::tracing {
namespace {

struct GlobalHandler {
  std::mutex mu;
  std::shared_ptr<const ErrorHandler> handler = std::make_shared<const ErrorHandler>(
      [](std::string_view text) { logging::write_stderr_with_prefix(text); });
};

GlobalHandler& global() {
  static GlobalHandler g;
  return g;
}

}  // namespace

void report_error(std::string_view text) {
  std::shared_ptr<const ErrorHandler> handler;
  {
    auto& g = global();
    std::lock_guard lock(g.mu);
    handler = g.handler;
  }
  // Called outside the lock: a handler that logs must not hold up the others.
  (*handler)(text);
}

void set_error_handler(ErrorHandler handler) {
  if (!handler) return;
  auto next = std::make_shared<const ErrorHandler>(std::move(handler));
  auto& g = global();
  std::lock_guard lock(g.mu);
  std::swap(g.handler, next);
}

}  // namespace hosting::tracing
