#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/http/handler.h"
#include "hosting/server/path_router.h"
#include "hosting/settings/settings.h"

namespace hosting::http {
class Listener;
}

namespace hosting::server {

// One entry of a route table.
struct Route {
  std::string method;
  std::string path;
  http::Handler handler;
};

// Where the request pipeline plugs into the server. Each member is optional;
// an empty one falls back as noted. The server keeps its hooks as long as
// the handlers they made, so what the hooks hold (the pipeline builder and
// what it shares between routes) lives as long as those handlers.
struct ServerHooks {
  // Wraps a route's handler in its request pipeline. Called once per route
  // when the server starts, in table order. Empty: the handler itself.
  std::function<http::Handler(const Route& route)> build_pipeline;
  // Wraps the standard 404 reply for paths that match no route. Empty: the
  // reply itself.
  std::function<http::Handler(http::Handler not_found)> build_not_found_chain;
};

// The failure that ends `start`: a route could not be bound, or listening,
// loading the TLS files or serving failed. Its text is the error's text.
class StartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The API server: the engine (settings, request deadline, stored routes)
// and the router. Routes are stored by `add_routes` and bound only by
// `start`.
//
// Thread safety: configure and start from one thread; `close` and `port`
// may be called from any thread.
class Server {
 public:
  explicit Server(settings::ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const settings::ServerSettings& settings() const noexcept { return settings_; }
  // "Timeout" as a duration; zero or less: no request deadline.
  std::chrono::milliseconds request_deadline() const noexcept { return deadline_; }
  // The main listener's time-outs: deadline × 4/5 and × 11/10 (zero: none).
  std::chrono::nanoseconds read_timeout() const noexcept;
  std::chrono::nanoseconds write_timeout() const noexcept;
  // "rest-%s:%d" of Host and Port.
  std::string probe_name() const;

  // Sets how routes get their request pipelines; call before `start`.
  void set_hooks(ServerHooks hooks) { hooks_ = std::move(hooks); }

  // Appends one group of routes; nothing is checked here.
  void add_routes(std::vector<Route> routes);

  // Binds the routes, registers the server probe (ready), listens on
  // "Host:Port" (TLS when CertFile or KeyFile is set: listen first, then
  // load the files) and serves on the calling thread. Returns only after
  // `close`; every failure is written as an error entry (process logger)
  // and then thrown as StartFailure. The listener's own failures (TLS
  // handshakes, accept errors, a handler that threw) become error entries.
  void start();

  // The stop step: closes the process-wide log writers and nothing else.
  void stop();

  // Ends serving: `start` returns. Not part of the service's own life
  // (nothing in it stops the server); for tests and embedding.
  void close();

  // The port listened on once listening, else 0.
  std::uint16_t port() const noexcept { return port_.load(std::memory_order_acquire); }

 private:
  [[noreturn]] void fail(const std::string& text);

  settings::ServerSettings settings_;
  std::chrono::milliseconds deadline_;
  // Before the router: the handlers it holds use what the hooks hold.
  ServerHooks hooks_;
  std::vector<std::vector<Route>> groups_;
  PathRouter router_;

  std::mutex mutex_;  // guards listener_ and closing_
  http::Listener* listener_ = nullptr;
  bool closing_ = false;
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace hosting::server
