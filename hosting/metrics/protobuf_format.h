#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

inline constexpr std::string_view kProtobufDelimitedContentType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited";

// The protocol-buffer exposition: each family as one MetricFamily message,
// preceded by its length as a varint. Histograms carry their finite buckets
// only; the +Inf bucket is the sample count. Labels are written in the
// order of the family's label names.
std::string write_protobuf_delimited(const std::vector<MetricFamily>& families);

}  // namespace hosting::metrics
