// Factories of exporters that are not in this tree yet. Each fails with a
// clear text, which the tracing set-up logs like any exporter that cannot
// be made; the build leaves a factory out once its real source exists.

#include "hosting/tracing/exporters/exporter_factories.h"

namespace hosting::tracing::exporters {
namespace {

Error not_built(std::string_view kind) {
  return Error(std::string(kind) + " exporter is not part of this build");
}

}  // namespace

#ifdef TOLVARAN_PENDING_jaeger
Result<std::unique_ptr<SpanExporter>> make_jaeger_exporter(std::string_view) {
  return not_built("jaeger");
}
#endif
#ifdef TOLVARAN_PENDING_zipkin
Result<std::unique_ptr<SpanExporter>> make_zipkin_exporter(std::string_view) {
  return not_built("zipkin");
}
#endif
#ifdef TOLVARAN_PENDING_otlp_grpc
Result<std::unique_ptr<SpanExporter>> make_otlp_grpc_exporter(
    std::string_view, const std::map<std::string, std::string>&) {
  return not_built("otlpgrpc");
}
#endif
#ifdef TOLVARAN_PENDING_otlp_http
Result<std::unique_ptr<SpanExporter>> make_otlp_http_exporter(
    std::string_view, const std::map<std::string, std::string>&, std::string_view) {
  return not_built("otlphttp");
}
#endif
#ifdef TOLVARAN_PENDING_file
Result<std::unique_ptr<SpanExporter>> make_file_exporter(std::string_view) {
  return not_built("file");
}
#endif

}  // namespace hosting::tracing::exporters
