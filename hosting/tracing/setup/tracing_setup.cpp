#include "hosting/tracing/setup/tracing_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hosting/common/result.h"
#include "hosting/context/context.h"
#include "hosting/logging/logger.h"
#include "hosting/tracing/batch_span_processor.h"
#include "hosting/tracing/error_handler.h"
#include "hosting/tracing/exporters/exporter_factories.h"
#include "hosting/tracing/recording_tracer.h"
#include "hosting/tracing/resource.h"
#include "hosting/tracing/setup/exporter_module_loader.h"

namespace hosting::tracing {
namespace {

struct SetupState {
  std::mutex mu;
  std::set<std::string, std::less<>> endpoints;
  // The providers installed here, kept apart from the process-wide slot so
  // that flush_tracing reaches their processors even after a later set-up
  // replaced them there.
  std::vector<std::shared_ptr<RecordingTracerProvider>> installed;
};

// Never destroyed: the providers, their export threads and the span file
// last until the process ends, and no exit path waits for an export in
// progress.
SetupState& state() {
  static SetupState* s = new SetupState;
  return *s;
}

const char* process_env(const char* name) { return std::getenv(name); }

Result<std::unique_ptr<SpanExporter>> make_exporter(const settings::TelemetrySettings& s) {
  using namespace exporters;
  if (s.Batcher == "jaeger") return make_jaeger_exporter(s.Endpoint);
  if (s.Batcher == "zipkin") return make_zipkin_exporter(s.Endpoint);
  if (s.Batcher == "otlpgrpc" || s.Batcher == "otlphttp") {
    auto module = load_exporter_module();
    if (!module) return module.error();
    if (s.Batcher == "otlpgrpc") return (*module)->make_otlp_grpc(s.Endpoint, s.OtlpHeaders);
    return (*module)->make_otlp_http(s.Endpoint, s.OtlpHeaders, s.OtlpHttpPath);
  }
  if (s.Batcher == "file") return make_file_exporter(s.Endpoint);
  return Error(fmt::format("unknown exporter: {}", s.Batcher));
}

}  // namespace

void setup_tracing(const settings::TelemetrySettings& settings) {
  if (settings.Disabled) return;

  auto& st = state();
  std::lock_guard lock(st.mu);
  if (st.endpoints.contains(settings.Endpoint)) return;

  const EnvLookup getenv = &process_env;
  RecordingTracerProvider::Options options;
  options.ratio = settings.Sampler;
  options.resource = make_resource(settings.Name, getenv);

  if (!settings.Endpoint.empty()) {
    auto exporter = make_exporter(settings);
    if (!exporter) {
      logging::error(exporter.error().text());
      return;
    }
    options.processor = std::make_shared<BatchSpanProcessor>(
        std::move(exporter).value(), BatchOptions::from_environment(getenv));
  }

  auto provider = std::make_shared<RecordingTracerProvider>(std::move(options));
  set_global_tracer_provider(provider);
  st.installed.push_back(std::move(provider));

  set_error_handler(
      [](std::string_view text) { logging::error(fmt::format("[otel] error: {}", text)); });
  st.endpoints.insert(settings.Endpoint);
}

bool flush_tracing(std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<RecordingTracerProvider>> providers;
  {
    auto& st = state();
    std::lock_guard lock(st.mu);
    providers = st.installed;
  }
  // One bound for all of them: each waits only for what is left of it.
  const auto deadline = context::saturating_after(std::chrono::steady_clock::now(), timeout);
  bool all = true;
  for (const auto& p : providers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    all = p->flush(std::max(left, std::chrono::milliseconds(0))) && all;
  }
  return all;
}

}  // namespace hosting::tracing
