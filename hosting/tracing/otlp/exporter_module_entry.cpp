// The entry point of the loadable exporter module: the only symbol it
// exports (the module is built with hidden visibility and every static
// library inside it kept local).

#include "hosting/tracing/exporter_module.h"
#include "hosting/tracing/otlp/otlp_exporters.h"

extern "C" __attribute__((visibility("default"))) const hosting::tracing::ExporterModule*
tolvaran_exporter_module() {
  static const hosting::tracing::ExporterModule table{
      .make_otlp_grpc = &hosting::tracing::otlp::make_otlp_grpc_exporter,
      .make_otlp_http = &hosting::tracing::otlp::make_otlp_http_exporter,
  };
  return &table;
}
