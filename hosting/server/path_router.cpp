/*
 * Routes requests by method and cleaned path over one PathTree per method. handle checks the
 * method against a fixed list and the leading slash before adding. dispatch serves a match;
 * failing that, it answers 405 listing the methods whose trees hold the path; failing that, it
 * runs the not-found handler behind a writer that passes only its first status, then sends 404.
 */
#include "hosting/server/path_router.h"

#include <array>

#include "hosting/http/path.h"
#include "hosting/http/route_table.h"

namespace hosting::server {
namespace {

// Exact upper-case text, so a method such as "get" or "TRACE" fails handle.
constexpr std::array<std::string_view, 7> kMethods = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                      "PATCH",  "POST", "PUT"};

http::Task<void> write_not_found(http::ResponseWriter& w, http::Request&) {
  http::write_not_found(w);
  co_return;
}

// Lets only the first status through to the writer it wraps.
class FirstStatusWriter final : public http::ResponseWriter {
 public:
  explicit FirstStatusWriter(http::ResponseWriter& inner) : inner_(&inner) {}

  http::Headers& header() override { return inner_->header(); }
  void write_header(int code) override {
    if (written_) return;
    inner_->write_header(code);
    written_ = true;
  }
  http::WriteResult write(std::string_view bytes) override { return inner_->write(bytes); }

 private:
  http::ResponseWriter* inner_;
  bool written_ = false;
};

}  // namespace

http::Handler not_found_reply() { return write_not_found; }

PathRouter::PathRouter() : not_found_(not_found_reply()) {}

Status PathRouter::handle(std::string_view method, std::string_view path, http::Handler handler) {
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    return Error("not a valid http method");
  }
  if (path.empty() || path.front() != '/') return Error("path must begin with '/'");
  auto it = trees_.find(method);
  if (it == trees_.end()) it = trees_.emplace(std::string(method), PathTree()).first;
  return it->second.add(http::clean_path(path), std::move(handler));
}

http::Task<void> PathRouter::dispatch(http::ResponseWriter& w, http::Request& r) const {
  std::string cleaned;
  std::string_view path = r.path;
  // cleaned owns the cleaned text that path views; a path that is already clean is used without a
  // copy.
  if (!http::is_clean_path(path)) path = cleaned = http::clean_path(r.path);
  if (auto it = trees_.find(r.method); it != trees_.end()) {
    if (auto match = it->second.search(path)) {
      if (!match->vars.empty()) r.path_vars.insert(match->vars.begin(), match->vars.end());
      co_await (*match->handler)(w, r);
      co_return;
    }
  }
  std::string allow;
  for (const auto& [method, tree] : trees_) {
    // The same path is searched in each other method's tree; trees_ is sorted by method text, so
    // Allow reads, for example, "GET, POST".
    if (method == r.method || !tree.search(path)) continue;
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  if (allow.empty()) {
    // Only the first status goes through, so this 404 changes nothing when
    // the not-found handler already answered.
    FirstStatusWriter once(w);
    co_await not_found_(once, r);
    once.write_header(404);
    co_return;
  }
  w.header().set("Allow", allow);
  // A 405 has no body, and the not-found handler does not run for it.
  w.write_header(405);
}

}  // namespace hosting::server
