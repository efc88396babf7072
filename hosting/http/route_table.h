#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/error.h"
#include "hosting/http/handler.h"

namespace hosting::http {

// The path table of the side listeners (metrics and developer): a pattern
// ending in "/" covers its whole subtree, any other pattern one exact path;
// the longest matching pattern wins and the method is never looked at. A
// request path with "." or ".." segments or repeated slashes is redirected
// (301) to its cleaned form, and the path of a subtree pattern asked for
// without its final "/" to the path with it. Nothing matching: the plain 404.
//
// Thread safety: `add` and `serve` may run on any threads at once; a
// request sees the table as it was when its lookup ran.
class RouteTable {
 public:
  // Refuses, with a text naming the pattern: an empty pattern, one that does
  // not begin with "/", and one already in the table.
  Status add(std::string pattern, Handler handler);

  bool contains(std::string_view pattern) const;
  // The patterns in the order they were added.
  std::vector<std::string> patterns() const;

  Task<void> serve(ResponseWriter& w, Request& r) const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };

  const Route* match(std::string_view path) const;

  mutable std::mutex mutex_;
  std::vector<Route> routes_;
};

// The standard not-found reply: 404, "404 page not found\n" as plain text
// with "X-Content-Type-Options: nosniff".
void write_not_found(ResponseWriter& w);

// A 301 to `path` (decoded; escaped here for the "Location" header) with
// `raw_query` kept. GET replies carry a short HTML link as their body.
void write_moved_permanently(ResponseWriter& w, const Request& r, std::string_view path);

}  // namespace hosting::http
