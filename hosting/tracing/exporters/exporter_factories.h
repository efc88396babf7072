#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hosting/common/result.h"
#include "hosting/tracing/span_exporter.h"

namespace hosting::tracing::exporters {

// Each factory makes the exporter for one "Batcher" kind from "Endpoint",
// or returns the error that the set-up logs. Nothing is sent at creation.
// The OTLP exporters are in hosting/tracing/otlp.

Result<std::unique_ptr<SpanExporter>> make_jaeger_exporter(std::string_view endpoint);
Result<std::unique_ptr<SpanExporter>> make_zipkin_exporter(std::string_view endpoint);
Result<std::unique_ptr<SpanExporter>> make_file_exporter(std::string_view path);

}  // namespace hosting::tracing::exporters
