#pragma once

#include <string>

#include "api/internal/handler/routes.h"
#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "tests/hosting/request_binding/request_fixture.h"

// Runs the service's handlers on in-memory requests.
namespace handler_fixture {

using request_fixture::HeaderList;
using request_fixture::post;

struct Reply {
  int status = 0;
  hosting::http::Headers headers;
  std::string body;
};

inline const tolvaran::handler::ContextPtr& context() {
  static const auto ctx = tolvaran::svc::NewServiceContext({});
  return ctx;
}

inline const std::vector<hosting::server::Route>& routes() {
  static const auto table = tolvaran::handler::route_table(context());
  return table;
}

inline Reply serve(const hosting::server::Route& route, request_fixture::Request r) {
  hosting::http::BufferedResponseWriter w;
  hosting::http::run_blocking(route.handler(w, r));
  return {w.status(), w.headers(), w.body()};
}

// A JSON request with valid identity headers and `extra` headers after them.
inline request_fixture::Request json_request(std::string body, const HeaderList& extra = {}) {
  HeaderList headers = {{"base_user_id", "1"}, {"Content-Type", "application/json"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return post(std::move(body), headers);
}

// The 400 reply a client receives for a binding error with this text.
inline void expect_error_reply(const Reply& got, const std::string& text) {
  EXPECT_EQ(got.status, 400);
  EXPECT_EQ(got.body, text + "\n");
  EXPECT_EQ(got.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(got.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(got.headers.size(), 2u);
}

}  // namespace handler_fixture
