#include "hosting/server/service_setup.h"

#include <memory>
#include <utility>

#include "hosting/devlistener/dev_listener.h"
#include "hosting/exposition/metrics_listener.h"
#include "hosting/logging/file_outputs.h"
#include "hosting/logging/logger.h"
#include "hosting/overload/shedding_mode.h"
#include "hosting/statistics/report_poster.h"
#include "hosting/tracing/setup/tracing_setup.h"

namespace hosting::server {

namespace {

// The process-wide logger with the outputs its mode calls for: the five log
// files in modes "file" and "volume", the console otherwise.
Status setup_logging(const settings::LogSettings& log) {
  logging::Logger& logger = logging::process_logger();
  logging::Logger::OutputsMaker outputs;
  if (log.Mode == "file" || log.Mode == "volume") {
    outputs = [&] { return logging::build_file_outputs(log, logging::file_events(logger)); };
  }
  return logger.setup(log, outputs);
}

}  // namespace

Status run_service_setup(settings::ServiceSettings settings) {
  if (settings.Log.ServiceName.empty()) settings.Log.ServiceName = settings.Name;
  if (Status failed = setup_logging(settings.Log)) return failed;
  // Checked before anything starts, so a refused URL leaves no listener
  // behind; installed at its place below.
  std::unique_ptr<statistics::ReportPoster> poster;
  if (!settings.MetricsUrl.empty()) {
    auto made = statistics::make_report_poster(settings.MetricsUrl);
    if (!made) return made.error();
    poster = std::move(made.value());
  }
  overload::set_shedding_mode(settings.Mode);
  exposition::start_metrics_listener(settings.Prometheus);
  // Before any route takes its tracer: tracers stay with the provider they
  // came from. Its failures are logged there and never fail the set-up.
  if (settings.Telemetry.Name.empty()) settings.Telemetry.Name = settings.Name;
  tracing::setup_tracing(settings.Telemetry);
  if (poster) statistics::report_destination().install(std::move(poster));
  devlistener::start_dev_listener(settings.DevServer);
  return std::nullopt;
}

}  // namespace hosting::server
