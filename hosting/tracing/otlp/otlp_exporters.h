#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "hosting/common/result.h"
#include "hosting/tracing/span_exporter.h"

namespace hosting::tracing::otlp {

// The OTLP exporters, built into the loadable exporter module (see
// hosting/tracing/exporter_module.h); the process reaches them only through
// the module's table. Each makes the exporter from "Endpoint" and the OTLP
// settings, or returns the error that the set-up logs. Nothing is sent at
// creation; the gRPC channel connects on the first export.

Result<std::unique_ptr<SpanExporter>> make_otlp_grpc_exporter(
    std::string_view endpoint, const std::map<std::string, std::string>& headers);
Result<std::unique_ptr<SpanExporter>> make_otlp_http_exporter(
    std::string_view endpoint, const std::map<std::string, std::string>& headers,
    std::string_view path);

}  // namespace hosting::tracing::otlp
