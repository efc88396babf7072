/*
 * Builds the developer listener's route table on the calling thread, then hands it to a side
 * thread that serves it. The DevListener lives in a shared_ptr captured by that thread's lambda,
 * so the table, settings and pattern list outlive start_dev_listener. The route-list handler
 * shares the same pattern vector and therefore lists every pattern added after it.
 */
#include "hosting/devlistener/dev_listener.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "hosting/devlistener/health_handler.h"
#include "hosting/devlistener/route_list_handler.h"
#include "hosting/exposition/metrics_handler.h"
#include "hosting/exposition/side_listener.h"
#include "hosting/health/health_registry.h"
#include "hosting/http/route_table.h"
#include "hosting/logging/logger.h"
#include "hosting/metrics/recording_switch.h"
#include "hosting/profiling/event_log.h"
#include "hosting/profiling/pprof_handlers.h"

namespace hosting::devlistener {
namespace {

constexpr std::string_view kFamily = "dev listener";

struct DevListener {
  settings::DevServerSettings settings;
  http::RouteTable table;
  // Filled while routes are registered, read only once serving began.
  std::shared_ptr<std::vector<std::string>> patterns = std::make_shared<std::vector<std::string>>();

  // A refused pattern is logged, recorded in the event log and not added to `patterns`, so the
  // route list shows only routes that are served.
  void add(std::string_view setting, const std::string& pattern, http::Handler handler) {
    if (Status refused = table.add(pattern, std::move(handler))) {
      logging::errorf("dev http server: {} left out: {}", setting, refused->text());
      profiling::event_log().record(kFamily,
                                    fmt::format("{} left out: {}", setting, refused->text()), true);
      return;
    }
    patterns->push_back(pattern);
  }
};

}  // namespace

void start_dev_listener(const settings::DevServerSettings& settings) {
  static std::atomic<bool> started{false};
  // exchange lets only the first call proceed, even across threads; the flag is set before Enabled
  // is checked, so a disabled first call also disables every later one.
  if (started.exchange(true)) return;
  if (!settings.Enabled) return;

  auto dev = std::make_shared<DevListener>();
  dev->settings = settings;
  // Registered first, so the list it serves includes "/" itself.
  dev->add("the route list", "/", route_list_handler(dev->patterns));
  dev->add("HealthPath", settings.HealthPath, health_handler(health::HealthRegistry::process()));
  if (settings.EnableMetrics) {
    metrics::recording_switch().turn_on();
    dev->add("MetricsPath", settings.MetricsPath, exposition::make_metrics_handler());
  }
  if (settings.EnablePprof) {
    for (auto& [pattern, handler] : profiling::pprof_routes()) {
      dev->add("the profiling path " + pattern, pattern, std::move(handler));
    }
  }
  // The lambda holds `dev` by value, keeping the table alive for as long as the serving thread
  // runs.
  exposition::start_side_thread(kFamily, [dev] {
    exposition::serve_side_table(kFamily, "Starting dev http server",
                                 fmt::format("{}:{}", dev->settings.Host, dev->settings.Port),
                                 dev->table);
  });
}

}  // namespace hosting::devlistener
