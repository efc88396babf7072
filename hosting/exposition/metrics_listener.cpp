/*
 * Starts the metrics side listener at most once per process. The first call turns recording on and
 * hands a copy of the settings to a side thread, which registers the handler and serves the
 * default route table.
 */
#include "hosting/exposition/metrics_listener.h"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

#include "hosting/exposition/default_route_table.h"
#include "hosting/exposition/metrics_handler.h"
#include "hosting/exposition/side_listener.h"
#include "hosting/metrics/recording_switch.h"

namespace hosting::exposition {
namespace {

constexpr std::string_view kFamily = "metrics listener";

void serve(const settings::MetricsListenerSettings& settings) {
  http::RouteTable& table = default_route_table();
  if (Status refused = table.add(settings.Path, make_metrics_handler())) {
    throw std::runtime_error("metrics path: " + refused->text());
  }
  serve_side_table(kFamily, "Starting prometheus agent",
                   fmt::format("{}:{}", settings.Host, settings.Port), table);
}

}  // namespace

void start_metrics_listener(const settings::MetricsListenerSettings& settings) {
  static std::atomic<bool> started{false};
  // The exchange happens before the Host check, so a first call with an empty Host still turns
  // every later call into a no-op.
  if (started.exchange(true)) return;
  if (settings.Host.empty()) return;
  metrics::recording_switch().turn_on();
  start_side_thread(kFamily, [settings] { serve(settings); });
}

}  // namespace hosting::exposition
