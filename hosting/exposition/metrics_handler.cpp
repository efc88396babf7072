#include "hosting/exposition/metrics_handler.h"

#include <string>

#include "hosting/metrics/request_metrics.h"
#include "hosting/metrics/text_format.h"

namespace hosting::exposition {

http::Handler make_metrics_handler(metrics::Registry& registry) {
  return [&registry](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
    std::string body = metrics::write_text(registry.gather());
    w.header().set("Content-Type", metrics::kTextContentType);
    w.write_header(200);
    w.write(body);
    co_return;
  };
}

http::Handler make_metrics_handler() {
  // The request vectors join the process registry on first use; make sure
  // they are there before the first scrape.
  (void)metrics::request_metrics();
  return make_metrics_handler(metrics::default_registry());
}

}  // namespace hosting::exposition
