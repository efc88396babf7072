/*
 * Records HTTP request durations and reply statuses into a histogram vector and a counter vector
 * that a scrape reads through the registry. request_metrics() builds the process-wide pair once
 * and registers both in the default registry. RouteMetrics binds a RequestMetrics to one path and
 * method and keeps pointers to the series it has used in atomics, so each later request only loads
 * a pointer and updates the series.
 */
#include "hosting/metrics/request_metrics.h"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "hosting/metrics/registry.h"

namespace hosting::metrics {

RequestMetrics::RequestMetrics(const RecordingSwitch& recording)
    : recording_(recording),
      durations_(
          std::make_shared<HistogramVec>(MetricOptions{"http_server", "requests", "duration_ms",
                                                       "http server requests duration(ms)."},
                                         std::vector<std::string>{"path", "method"},
                                         std::vector<double>{5, 10, 25, 50, 100, 250, 500, 1000})),
      codes_(std::make_shared<CounterVec>(MetricOptions{"http_server", "requests", "code_total",
                                                        "http server requests error count."},
                                          std::vector<std::string>{"path", "code", "method"})) {}

void RequestMetrics::record_duration(std::int64_t milliseconds, std::string_view path,
                                     std::string_view method) {
  if (!recording()) return;
  durations_->with({path, method}).observe(static_cast<double>(milliseconds));
}

void RequestMetrics::record_status(std::string_view path, std::string_view code,
                                   std::string_view method) {
  if (!recording()) return;
  codes_->with({path, code, method}).inc();
}

namespace {

struct RegisteredRequestMetrics {
  RequestMetrics metrics{recording_switch()};

  // add() returns a Status that is true on failure. Because of the ||, the codes vector is not
  // tried once the durations vector is refused.
  RegisteredRequestMetrics() {
    // A clash would leave the request series out of every scrape unnoticed.
    if (default_registry().add(metrics.durations_collector()) ||
        default_registry().add(metrics.codes_collector())) {
      throw std::logic_error("request metric names are already registered");
    }
  }
};

}  // namespace

RequestMetrics& request_metrics() {
  // This is a function-local static, so the metrics are built and registered once, on the first
  // call, even when several threads reach it together.
  static RegisteredRequestMetrics registered;
  return registered.metrics;
}

RouteMetrics::RouteMetrics(RequestMetrics& metrics, std::string path, std::string method)
    : metrics_(metrics), path_(std::move(path)), method_(std::move(method)) {}

Counter& RouteMetrics::status_counter(int status) {
  auto lookup = [&]() -> Counter& {
    // Sixteen bytes hold any int in decimal, sign included.
    char text[16];
    auto end = std::to_chars(text, text + sizeof text, status).ptr;
    return metrics_.codes().with({path_, std::string_view(text, end - text), method_});
  };
  // Statuses 100 to 599 each get a cached slot at status minus 100, so 404 uses slot 304. Any
  // other status is looked up on every call.
  if (status < kFirstCachedCode || status > kLastCachedCode) return lookup();
  auto& slot = codes_[status - kFirstCachedCode];
  Counter* c = slot.load(std::memory_order_acquire);
  // Until a slot holds a pointer, each call looks the counter up. The release store and acquire
  // load make the counter visible before its pointer.
  if (c == nullptr) {
    c = &lookup();
    slot.store(c, std::memory_order_release);
  }
  return *c;
}

void RouteMetrics::record(std::chrono::nanoseconds elapsed, int status) {
  if (!metrics_.recording()) return;
  Histogram* h = duration_.load(std::memory_order_acquire);
  if (h == nullptr) {
    h = &metrics_.durations().with({path_, method_});
    duration_.store(h, std::memory_order_release);
  }
  // duration_cast truncates, so 1.9 ms is observed as 1.
  h->observe(
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  status_counter(status).inc();
}

}  // namespace hosting::metrics
