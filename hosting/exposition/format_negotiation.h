#pragma once

#include <string_view>
#include <vector>

namespace hosting::exposition {

enum class ExpositionFormat { text, protobuf_delimited };

// The exposition form for a scraper's "Accept" values (every value of the
// header, in order). Media ranges are tried by falling quality, the more
// specific first among equals; the first that names a form this process
// writes wins: "application/vnd.google.protobuf" with
// "proto=io.prometheus.client.MetricFamily" and "encoding=delimited", or
// "text/plain" with version 0.0.4 or none. Anything else, including no
// header at all, gives the text form. Ranges with q=0 are refused forms.
ExpositionFormat negotiate_format(const std::vector<std::string_view>& accept);

// Whether the "Accept-Encoding" values list gzip with a quality above 0.
bool accepts_gzip(const std::vector<std::string_view>& accept_encoding);

}  // namespace hosting::exposition
