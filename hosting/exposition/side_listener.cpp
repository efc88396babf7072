/*
 * Shared plumbing for side listeners. start_side_thread runs a serve function on a detached
 * thread. serve_side_table logs its start, listens with side_listener_options and serves a route
 * table until the listener stops.
 */
#include "hosting/exposition/side_listener.h"

#include <thread>
#include <utility>

#include "hosting/http/listener.h"
#include "hosting/logging/logger.h"
#include "hosting/profiling/event_log.h"

namespace hosting::exposition {

void start_side_thread(std::string_view family, std::function<void()> serve) {
  // The function is moved into the thread, but family is copied only as a view, so its characters
  // must outlive the thread.
  std::thread([family, serve = std::move(serve)] {
    profiling::run_logging_failures(family, serve);
  }).detach();
}

http::ListenerOptions side_listener_options(const std::string& address,
                                            const SideListenerLimits& limits) {
  http::ListenerOptions options;
  options.address = address;
  // Scrapes and profiles wait without holding the thread; one is plenty.
  options.threads = 1;
  options.read_timeout = limits.read_timeout;
  options.max_connections = limits.max_connections;
  options.error_log = [](std::string_view text) { logging::error(text); };
  return options;
}

void serve_side_table(std::string_view family, std::string_view starting,
                      const std::string& address, const http::RouteTable& table) {
  std::string started = std::string(starting) + " at " + address;
  logging::info(started);
  profiling::event_log().record(family, started);

  // Only the default limits apply here; a listen failure is turned into the same Status as a serve
  // failure, so both are logged once below.
  auto listener = http::Listener::listen(side_listener_options(address));
  Status failed = listener
                      ? (*listener)->serve([&table](http::ResponseWriter& w, http::Request& r) {
                          return table.serve(w, r);
                        })
                      : Status(listener.error());
  if (failed) {
    logging::error(failed->text());
    profiling::event_log().record(family, failed->text(), true);
  }
}

}  // namespace hosting::exposition
