/*
 * Builds the health check: it holds the registry by reference and calls all_ready() on each
 * request; only the 503 path sets headers and a status explicitly.
 */
#include "hosting/devlistener/health_handler.h"

#include <string>

namespace hosting::devlistener {

http::Handler health_handler(const health::HealthRegistry& registry) {
  return [&registry](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
    if (registry.all_ready()) {
      w.write("OK");
      co_return;
    }
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.write_header(503);
    w.write("Service Unavailable\n" + registry.report() + "\n");
  };
}

}  // namespace hosting::devlistener
