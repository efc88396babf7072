/*
 * Implements the route table. add, contains and patterns read or extend the route list under the
 * mutex. serve first redirects a path that is not in canonical form, then looks up the longest
 * matching pattern. When a subtree form of the path exists, it redirects there. Otherwise it
 * awaits the matched handler or writes the 404.
 */
#include "hosting/http/route_table.h"

#include <fmt/format.h>

#include "hosting/common/html_escape.h"
#include "hosting/http/path.h"
#include "hosting/http/replies.h"

namespace hosting::http {
namespace {

// Unreserved characters, sub-delims, ':', '@' and '/' stay literal; any other byte is
// percent-encoded, e.g. a space becomes "%20".
bool kept_in_location(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

std::string escape_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (kept_in_location(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    }
  }
  return out;
}

// The cleaned form of a request path, keeping a final "/" that the request
// had, since it selects a subtree pattern.
std::string canonical_path(std::string_view path) {
  std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::string cleaned = clean_path(rooted);
  // The final "/" is put back only when the cleaned result is not "/" itself, so "/" never turns
  // into "//".
  if (rooted.size() > 1 && rooted.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

}  // namespace

Status RouteTable::add(std::string pattern, Handler handler) {
  // These checks need no lock; the duplicate check does, or two concurrent adds of one pattern
  // could both pass it.
  if (pattern.empty()) return Error("route pattern must not be empty");
  if (pattern.front() != '/') {
    return Error(fmt::format("route pattern \"{}\" must begin with '/'", pattern));
  }
  std::lock_guard lock(mutex_);
  for (const Route& route : routes_) {
    if (route.pattern == pattern) {
      return Error(fmt::format("route pattern \"{}\" is already registered", pattern));
    }
  }
  routes_.push_back(Route{std::move(pattern), std::move(handler)});
  return std::nullopt;
}

bool RouteTable::contains(std::string_view pattern) const {
  std::lock_guard lock(mutex_);
  for (const Route& route : routes_) {
    if (route.pattern == pattern) return true;
  }
  return false;
}

std::vector<std::string> RouteTable::patterns() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(routes_.size());
  for (const Route& route : routes_) out.push_back(route.pattern);
  return out;
}

// Takes no lock itself: callers must hold mutex_ while calling it and while using the returned
// pointer.
const RouteTable::Route* RouteTable::match(std::string_view path) const {
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    const std::string& p = route.pattern;
    // p.back() is valid because add refuses empty patterns. Because the comparison is strictly
    // greater, a tie keeps the route added first.
    bool matches = p.back() == '/' ? path.starts_with(p) : path == p;
    if (matches && (best == nullptr || p.size() > best->pattern.size())) best = &route;
  }
  return best;
}

Task<void> RouteTable::serve(ResponseWriter& w, Request& r) const {
  std::string path = canonical_path(r.path);
  // Handlers only ever see canonical paths; anything else is answered with a redirect before any
  // lookup.
  if (path != r.path) {
    write_moved_permanently(w, r, path);
    co_return;
  }
  Handler handler;
  bool to_subtree = false;
  {
    std::lock_guard lock(mutex_);
    const Route* route = match(path);
    // "/debug/pprof" names the subtree "/debug/pprof/" unless it is a
    // pattern of its own; the redirect wins over a shorter covering pattern.
    if ((route == nullptr || route->pattern != path) && !path.ends_with('/')) {
      std::string subtree = path + "/";
      for (const Route& candidate : routes_) to_subtree |= candidate.pattern == subtree;
    }
    // The handler is copied so that it runs after the lock is released; later adds do not affect
    // this request.
    if (route != nullptr && !to_subtree) handler = route->handler;
  }
  if (to_subtree) {
    write_moved_permanently(w, r, path + "/");
  } else if (handler) {
    co_await handler(w, r);
  } else {
    write_not_found(w);
  }
}

void write_not_found(ResponseWriter& w) { write_text_reply(w, 404, "404 page not found\n"); }

void write_moved_permanently(ResponseWriter& w, const Request& r, std::string_view path) {
  std::string location = escape_path(path);
  // raw_query is still encoded, so it is appended unchanged.
  if (!r.raw_query.empty()) location += "?" + r.raw_query;
  w.header().set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    w.header().set("Content-Type", "text/html; charset=utf-8");
  }
  w.write_header(301);
  // HEAD gets the Content-Type of the GET reply but no body; other methods get only the Location.
  if (r.method == "GET") {
    w.write(fmt::format("<a href=\"{}\">Moved Permanently</a>.\n", html_escape(location)));
  }
}

}  // namespace hosting::http
