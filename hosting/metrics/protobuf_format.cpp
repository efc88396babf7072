/*
 * Encodes gathered metric families into the length-delimited protocol-buffer exposition: fill
 * copies each family's name, help, type and every sample's labels and values into a generated
 * message, and write_protobuf_delimited writes each message as a varint size followed by its
 * bytes.
 */
#include "hosting/metrics/protobuf_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "hosting/metrics/exposition_model.pb.h"

namespace hosting::metrics {
namespace {

wire::MetricType wire_type(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return wire::COUNTER;
    case MetricType::gauge:
      return wire::GAUGE;
    case MetricType::histogram:
      return wire::HISTOGRAM;
  }
  return wire::UNTYPED;
}

void fill(const MetricFamily& f, wire::MetricFamily& out) {
  out.set_name(f.name);
  out.set_help(f.help);
  out.set_type(wire_type(f.type));
  for (const auto& s : f.samples) {
    auto* m = out.add_metric();
    for (std::size_t i = 0; i < f.label_names.size(); ++i) {
      auto* l = m->add_label();
      l->set_name(f.label_names[i]);
      // label_values is indexed by label position, which depends on the registry's check that each
      // sample has one value per label name.
      l->set_value(s.label_values[i]);
    }
    switch (f.type) {
      case MetricType::counter:
        m->mutable_counter()->set_value(s.value);
        break;
      case MetricType::gauge:
        m->mutable_gauge()->set_value(s.value);
        break;
      case MetricType::histogram: {
        auto* h = m->mutable_histogram();
        h->set_sample_count(s.count);
        h->set_sample_sum(s.sum);
        for (std::size_t i = 0; i < f.upper_bounds.size(); ++i) {
          auto* b = h->add_bucket();
          // cumulative_counts is indexed the same way; the registry checks its size against
          // upper_bounds for histograms.
          b->set_cumulative_count(s.cumulative_counts[i]);
          b->set_upper_bound(f.upper_bounds[i]);
        }
        break;
      }
    }
  }
}

}  // namespace

std::string write_protobuf_delimited(const std::vector<MetricFamily>& families) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    wire::MetricFamily message;
    for (const auto& f : families) {
      message.Clear();
      fill(f, message);
      // ByteSizeLong also caches the sizes that SerializeWithCachedSizes then uses, so it has to
      // run on the filled message just before serialising.
      coded.WriteVarint32(static_cast<std::uint32_t>(message.ByteSizeLong()));
      message.SerializeWithCachedSizes(&coded);
    }
  }  // the coded stream flushes into `out` when it goes
  return out;
}

}  // namespace hosting::metrics
