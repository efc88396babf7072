#pragma once

#include "hosting/http/handler.h"
#include "hosting/metrics/registry.h"

namespace hosting::exposition {

// The scrape endpoint: every series of the registry in the exposition form
// the scraper's "Accept" asks for (text version 0.0.4 by default, or the
// delimited protocol-buffer form), gzip-compressed when "Accept-Encoding"
// lists gzip. The method and path are not looked at; routing is the
// caller's. No limit on concurrent scrapes, no time-out.
//
// The handler counts its own scrapes in the registry it serves
// ("promhttp_metric_handler_requests_total" by code and
// "promhttp_metric_handler_requests_in_flight"); handlers built over the
// same registry share those series.
//
// Thread safety: the handler may serve scrapes on any number of threads at
// once, concurrently with recording.
http::Handler make_metrics_handler();

// The same over another registry, which must outlive the handler.
http::Handler make_metrics_handler(metrics::Registry& registry);

}  // namespace hosting::exposition
