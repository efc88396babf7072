#include "hosting/exposition/metrics_listener.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "hosting/exposition/default_route_table.h"
#include "hosting/exposition/metrics_handler.h"
#include "hosting/http/listener.h"
#include "hosting/logging/logger.h"
#include "hosting/logging/stack_trace.h"
#include "hosting/metrics/recording_switch.h"
#include "hosting/profiling/event_log.h"

namespace hosting::exposition {
namespace {

constexpr std::string_view kFamily = "metrics listener";

void serve(const settings::MetricsListenerSettings& settings) {
  http::RouteTable& table = default_route_table();
  if (Status refused = table.add(settings.Path, make_metrics_handler())) {
    throw std::runtime_error("metrics path: " + refused->text());
  }
  std::string address = fmt::format("{}:{}", settings.Host, settings.Port);
  logging::infof("Starting prometheus agent at {}", address);
  profiling::event_log().record(kFamily, "Starting prometheus agent at " + address);

  http::ListenerOptions options;
  options.address = address;
  // Scrapes and profiles wait without holding the thread; one is plenty.
  options.threads = 1;
  options.error_log = [](std::string_view text) { logging::error(text); };
  auto listener = http::Listener::listen(std::move(options));
  Status failed = listener
                      ? (*listener)->serve([&table](http::ResponseWriter& w, http::Request& r) {
                          return table.serve(w, r);
                        })
                      : Status(listener.error());
  if (failed) {
    logging::error(failed->text());
    profiling::event_log().record(kFamily, failed->text(), true);
  }
}

void run(settings::MetricsListenerSettings settings) {
  profiling::run_logging_failures(kFamily, [&] { serve(settings); });
}

}  // namespace

void start_metrics_listener(const settings::MetricsListenerSettings& settings) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  if (settings.Host.empty()) return;
  metrics::recording_switch().turn_on();
  std::thread(run, settings).detach();
}

}  // namespace hosting::exposition
