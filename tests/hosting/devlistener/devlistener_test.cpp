/*
 * Runs the development listener's handlers on a bare request and checks the buffered status, body
 * and headers. The health handler gives a bare OK with no headers when every probe is ready, and a
 * 503 with one line per probe otherwise; the route list handler reads the shared pattern list when
 * it serves, not when it is built.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosting/devlistener/health_handler.h"
#include "hosting/devlistener/route_list_handler.h"
#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/buffered_response_writer.h"

namespace hosting::devlistener {
namespace {

// Builds a request carrying only a method and an empty in-memory body, runs the handler's
// asynchronous result to completion on this thread, and returns the writer holding whatever the
// handler wrote.
http::BufferedResponseWriter call(const http::Handler& handler, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.body = std::make_shared<http::MemoryBodyReader>();
  http::BufferedResponseWriter w;
  http::run_blocking(handler(w, r));
  return w;
}

TEST(HealthHandler, AllReadyIsABareOkForAnyMethod) {
  health::HealthRegistry registry;
  auto probe = std::make_shared<health::Probe>("rest-0.0.0.0:8888");
  probe->mark_ready();
  registry.add(probe);
  for (const char* method : {"GET", "POST", "DELETE"}) {
    auto w = call(health_handler(registry), method);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "OK");
    EXPECT_TRUE(w.headers().empty());
  }
}

TEST(HealthHandler, ANotReadyProbeGives503WithTheWholeReport) {
  health::HealthRegistry registry;
  auto server = std::make_shared<health::Probe>("rest-0.0.0.0:8888");
  server->mark_ready();
  registry.add(server);
  registry.add(std::make_shared<health::Probe>("p"));
  auto w = call(health_handler(registry));
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(w.body(), "Service Unavailable\nrest-0.0.0.0:8888 is ready\np is not ready\n\n");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
}

TEST(RouteListHandler, WritesTheListAsItStandsWhenServedWithHtmlCharactersEscaped) {
  auto patterns = std::make_shared<std::vector<std::string>>();
  http::Handler handler = route_list_handler(patterns);
  patterns->push_back("/");
  patterns->push_back("/a<b>&c\"");
  auto w = call(handler, "PUT");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "[\"/\",\"/a\\u003cb\\u003e\\u0026c\\\"\"]\n");
  EXPECT_TRUE(w.headers().empty());
}

}  // namespace
}  // namespace hosting::devlistener
