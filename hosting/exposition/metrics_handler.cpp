/*
 * Builds the scrape handler. Each scrape gathers the registry, chooses text or delimited
 * protocol-buffer output from Accept, gzips it when Accept-Encoding allows, and replies 200. When
 * gathering or compression fails, it replies 500 with the error text instead. ScrapeMetrics is
 * made once per handler: it adds the handler's own counter and gauge to the served registry, or
 * finds the ones already there. InFlight brackets each scrape on that gauge, and each of a
 * scrape's three endings increments either the 200 or the 500 counter. The no-argument overload
 * first adds the request metrics and an open-connections gauge to the process registry, once.
 */
#include "hosting/exposition/metrics_handler.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "hosting/exposition/format_negotiation.h"
#include "hosting/exposition/gzip_compress.h"
#include "hosting/http/connection_count.h"
#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/gauge_func.h"
#include "hosting/metrics/gauge_vec.h"
#include "hosting/metrics/protobuf_format.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/metrics/text_format.h"

namespace hosting::exposition {
namespace {

// The handler's own series, shared by every handler over one registry.
struct ScrapeMetrics {
  // Holds the counter vector alive; ok and failed point at its children, so they are only usable
  // while this pointer lives.
  std::shared_ptr<metrics::CounterVec> requests;
  metrics::Counter* ok;
  metrics::Counter* failed;
  metrics::Gauge* in_flight;

  // Both vectors are requested before either result is checked; a refusal of either throws
  // logic_error, which escapes whichever make_metrics_handler built this.
  explicit ScrapeMetrics(metrics::Registry& registry) {
    auto counter = registry.add_or_existing(std::make_shared<metrics::CounterVec>(
        metrics::MetricOptions{"promhttp", "metric_handler", "requests_total",
                               "Total number of scrapes by HTTP status code."},
        std::vector<std::string>{"code"}));
    auto gauge = registry.add_or_existing(std::make_shared<metrics::GaugeVec>(
        metrics::MetricOptions{"promhttp", "metric_handler", "requests_in_flight",
                               "Current number of scrapes being served."},
        std::vector<std::string>{}));
    if (!counter) throw std::logic_error(counter.error().text());
    if (!gauge) throw std::logic_error(gauge.error().text());
    requests = std::move(counter.value());
    // Present from the start so that rates over them work from the first
    // scrape; 503 is never answered here (no scrape limit) but dashboards
    // expect it.
    ok = &requests->with({"200"});
    failed = &requests->with({"500"});
    requests->with({"503"});
    // The gauge vector has no labels, so its single child is fetched with an empty label list.
    in_flight = &gauge.value()->with(std::span<const std::string_view>{});
    // The gauge vector stays alive through the registry.
  }
};

// Keeps a scrape counted as in flight for the length of one scrape.
class InFlight {
 public:
  // Increments on construction and decrements in the destructor, so the gauge falls back even when
  // a scrape leaves by an early co_return or an exception.
  explicit InFlight(metrics::Gauge& g) : g_(g) { g_.inc(); }
  ~InFlight() { g_.dec(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  metrics::Gauge& g_;
};

// Callers return right after this, so nothing else is written to a response that already has its
// status.
void reply_error(http::ResponseWriter& w, const std::string& text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(500);
  w.write("An error has occurred while serving metrics:\n\n" + text + "\n");
}

}  // namespace

http::Handler make_metrics_handler(metrics::Registry& registry) {
  auto scrapes = std::make_shared<const ScrapeMetrics>(registry);
  // registry is captured by reference, hence the rule that it outlive the handler; scrapes is
  // shared, so every copy of the handler keeps the series pointers valid.
  return [&registry, scrapes](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    InFlight in_flight(*scrapes->in_flight);
    auto gathered = registry.gather();
    if (!gathered) {
      reply_error(w, gathered.error().text());
      scrapes->failed->inc();
      co_return;
    }
    // The format is chosen before compression, so Content-Type names the uncompressed form and
    // only Content-Encoding tells of gzip.
    const auto format = negotiate_format(r.headers.values("Accept"));
    std::string body = format == ExpositionFormat::protobuf_delimited
                           ? metrics::write_protobuf_delimited(gathered.value())
                           : metrics::write_text(gathered.value());
    if (accepts_gzip(r.headers.values("Accept-Encoding"))) {
      auto compressed = gzip_compress(body);
      if (!compressed) {
        reply_error(w, compressed.error().text());
        scrapes->failed->inc();
        co_return;
      }
      body = std::move(compressed.value());
      w.header().set("Content-Encoding", "gzip");
    }
    // Headers must all be set before write_header(200) sends them.
    w.header().set("Content-Type", format == ExpositionFormat::protobuf_delimited
                                       ? metrics::kProtobufDelimitedContentType
                                       : metrics::kTextContentType);
    w.write_header(200);
    w.write(body);
    scrapes->ok->inc();
  };
}

http::Handler make_metrics_handler() {
  // A function-local static runs the registration once per process however many handlers are made;
  // if add throws, the static stays uninitialised and the next call tries again.
  static const bool registered = [] {
    // The request vectors join the process registry on first use; make sure
    // they are there before the first scrape.
    (void)metrics::request_metrics();
    auto connections = std::make_shared<metrics::GaugeFunc>(
        metrics::MetricOptions{"runtime", "", "open_connections",
                               "Number of HTTP connections being served, one task each."},
        [] { return static_cast<double>(http::open_connections()); });
    if (auto error = metrics::default_registry().add(std::move(connections))) {
      throw std::logic_error(error->text());
    }
    return true;
  }();
  (void)registered;
  return make_metrics_handler(metrics::default_registry());
}

}  // namespace hosting::exposition
