#pragma once

#include <map>
#include <string>
#include <string_view>

#include "hosting/common/error.h"
#include "hosting/http/handler.h"
#include "hosting/server/path_tree.h"

namespace hosting::server {

// The main listener's router: one PathTree per method (exact, case-sensitive
// method text). Dispatch cleans the decoded request path and serves the
// matching route; a path that only other methods have gets 405 with
// "Allow" and no body; anything else goes to the not-found handler, of
// which only the first status goes through, 404 when it wrote none.
//
// Thread safety: routes are registered before serving; afterwards dispatch
// only reads and may run on any number of threads at once.
class PathRouter {
 public:
  PathRouter();

  // Errors: "not a valid http method", "path must begin with '/'",
  // "duplicated item for %s" (the cleaned path).
  Status handle(std::string_view method, std::string_view path, http::Handler handler);

  // Serves requests that match no route (by default the plain 404 reply).
  void set_not_found(http::Handler handler) { not_found_ = std::move(handler); }

  http::Task<void> dispatch(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::map<std::string, PathTree, std::less<>> trees_;
  http::Handler not_found_;
};

// The standard 404 reply: "404 page not found\n" as plain text, with
// "X-Content-Type-Options: nosniff".
http::Handler not_found_reply();

}  // namespace hosting::server
