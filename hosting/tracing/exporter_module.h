#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "hosting/common/result.h"
#include "hosting/tracing/span_data.h"
#include "hosting/tracing/span_exporter.h"

namespace hosting::tracing {

// The contract between the process and a loadable exporter module: a shared
// object that carries exporters with heavy dependencies of their own (gRPC,
// protobuf), so that a process which does not use them never maps those
// libraries. The module exports one C function, named by
// kExporterModuleEntry, that returns a pointer to its static table.
//
// Module and process must come from the same build: C++ types cross the
// boundary by value (strings, maps, Result, SpanData) and an exporter made
// by the module is called and destroyed by the process. The loader refuses
// a table whose version or SpanData size differs from its own; change
// kExporterModuleVersion with any change to these types.
inline constexpr int kExporterModuleVersion = 1;
inline constexpr const char* kExporterModuleEntry = "tolvaran_exporter_module";

struct ExporterModule {
  int version = kExporterModuleVersion;
  std::size_t span_data_size = sizeof(SpanData);
  // The "otlpgrpc" exporter: TraceService/Export to endpoint (host:port).
  Result<std::unique_ptr<SpanExporter>> (*make_otlp_grpc)(
      std::string_view endpoint, const std::map<std::string, std::string>& headers) = nullptr;
  // The "otlphttp" exporter: protobuf POSTs to http://<endpoint><path>.
  Result<std::unique_ptr<SpanExporter>> (*make_otlp_http)(
      std::string_view endpoint, const std::map<std::string, std::string>& headers,
      std::string_view path) = nullptr;
};

using ExporterModuleEntry = const ExporterModule* (*)();

}  // namespace hosting::tracing
