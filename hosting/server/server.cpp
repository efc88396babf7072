/*
 * Runs the API server: start binds each stored route through the hooks into the router, registers
 * a ready health probe, opens the listener and serves on the calling thread until close. mutex_
 * orders close against start: close sets closing_ and closes any published listener, and start
 * publishes its listener only while closing_ is false.
 */
#include "hosting/server/server.h"

#include <fmt/format.h>

#include <limits>

#include "hosting/health/health_registry.h"
#include "hosting/http/listener.h"
#include "hosting/logging/logger.h"

namespace hosting::server {
namespace {

// deadline × num / den in whole nanoseconds, the division last. Saturates
// instead of wrapping for absurdly large deadlines.
std::chrono::nanoseconds scale(std::chrono::milliseconds deadline, int num, int den) {
  // A deadline of zero or less gives 0 before any arithmetic.
  if (deadline.count() <= 0) return std::chrono::nanoseconds{0};
  // For example, 5000 ms at 4/5: 5000 × 1,000,000 × 4 = 20,000,000,000, then / 5 = 4,000,000,000
  // ns (4 s). Multiplying first in 128 bits keeps the fraction exact without overflow.
  __int128 ns = static_cast<__int128>(deadline.count()) * 1'000'000 * num / den;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return std::chrono::nanoseconds{ns > kMax ? kMax : static_cast<std::int64_t>(ns)};
}

}  // namespace

Server::Server(settings::ServerSettings settings)
    : settings_(std::move(settings)), deadline_(settings_.Timeout) {}

Server::~Server() = default;

std::chrono::nanoseconds Server::read_timeout() const noexcept { return scale(deadline_, 4, 5); }

std::chrono::nanoseconds Server::write_timeout() const noexcept { return scale(deadline_, 11, 10); }

std::string Server::probe_name() const {
  return fmt::format("rest-{}:{}", settings_.Host, settings_.Port);
}

void Server::add_routes(std::vector<Route> routes) { groups_.push_back(std::move(routes)); }

void Server::fail(const std::string& text) {
  logging::error(text);
  throw StartFailure(text);
}

void Server::start() {
  for (const auto& group : groups_) {
    for (const auto& route : group) {
      // Groups bind in the order they were added, routes in table order; the first bad method,
      // path or duplicate ends start before anything listens.
      http::Handler handler = hooks_.build_pipeline ? hooks_.build_pipeline(route) : route.handler;
      if (auto error = router_.handle(route.method, route.path, std::move(handler))) {
        fail(error->text());
      }
    }
  }
  router_.set_not_found(hooks_.build_not_found_chain
                            ? hooks_.build_not_found_chain(not_found_reply())
                            : not_found_reply());

  http::ListenerOptions options;
  options.address = fmt::format("{}:{}", settings_.Host, settings_.Port);
  options.read_timeout = read_timeout();
  options.write_timeout = write_timeout();
  options.error_log = [](std::string_view text) { logging::error(text); };
  // A decoding failure echoes megabytes of the body; clients that never
  // read theirs must not pin them without bound.
  options.reply_budget = &http::ReplyBudget::process();

  // Ready before the listen attempt: the probe speaks for the process's
  // intent to serve, and nothing marks it not ready later.
  auto probe = std::make_shared<health::Probe>(probe_name());
  probe->mark_ready();
  health::HealthRegistry::process().add(std::move(probe));

  auto listener = http::Listener::listen(std::move(options));
  if (!listener) fail(listener.error().text());
  if (!settings_.CertFile.empty() || !settings_.KeyFile.empty()) {
    if (auto error = (*listener)->use_tls(settings_.CertFile, settings_.KeyFile)) {
      fail(error->text());
    }
  }
  {
    std::lock_guard lock(mutex_);
    // close came first, so start returns without serving.
    if (closing_) return;
    listener_ = listener->get();
  }
  port_.store((*listener)->port(), std::memory_order_release);

  const PathRouter& router = router_;
  // The lambda holds router by reference; start blocks here until serving ends, so the Server
  // outlives it.
  auto served = (*listener)->serve(
      [&router](http::ResponseWriter& w, http::Request& r) { return router.dispatch(w, r); });
  {
    std::lock_guard lock(mutex_);
    // Unpublished before start returns, so a later close does not reach a listener that goes out
    // of scope with it.
    listener_ = nullptr;
  }
  port_.store(0, std::memory_order_release);
  if (served) fail(served->text());
}

void Server::stop() { logging::close(); }

void Server::close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  // With no listener published yet, closing_ alone makes a start that has not reached publishing
  // return early.
  if (listener_ != nullptr) listener_->close();
}

}  // namespace hosting::server
