// The span file: one compact JSON object per finished span and line,
// appended to the file named by the endpoint.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <variant>

#include "hosting/common/regular_file.h"
#include "hosting/logging/line_encoder.h"
#include "hosting/tracing/exporters/exporter_factories.h"

namespace hosting::tracing::exporters {
namespace {

// JSON strings as the log lines write them: <, > and & escaped too, so a
// line pasted into HTML stays inert, and bytes that are not UTF-8 as U+FFFD.
void append_string(std::string& out, std::string_view s) { logging::append_json_string(out, s); }

// RFC 3339 in local time with up to nine fractional digits, trailing zeros
// (and a bare dot) dropped, "Z" for a zero offset.
void append_time(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Splits into whole seconds and nanoseconds with the fraction kept non-negative: for 1.5 s
  // before the epoch, ns is -1,500,000,000, giving secs -1 and frac -500,000,000, which the next
  // step turns into secs -2 and frac 500,000,000.
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  out += fmt::format("\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    // Only trailing zeros go, and frac is nonzero here so a digit always remains: 120000000
    // becomes "12", giving ".12".
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  // tm_gmtoff is the offset east of UTC in seconds as set by localtime_r; an offset of -19800
  // gives abs 19800, written "-05:30".
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += "Z\"";
  } else {
    const long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}\"", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
}

// The same object shape serves both the span's own context and its parent.
void append_span_context(std::string& out, const context::SpanContext& sc) {
  out += "{\"TraceID\":\"";
  context::append_hex(out, sc.trace_id);
  out += "\",\"SpanID\":\"";
  context::append_hex(out, sc.span_id);
  // Flags are always two lowercase hex digits, 1 giving "01".
  out += fmt::format("\",\"TraceFlags\":\"{:02x}\",\"TraceState\":", sc.flags);
  append_string(out, sc.trace_state);
  out += sc.remote ? ",\"Remote\":true}" : ",\"Remote\":false}";
}

// Each attribute becomes {"Key":…,"Value":{"Type":…,"Value":…}}; an empty list gives "[]".
void append_attributes(std::string& out, const Attributes& attributes) {
  out.push_back('[');
  bool first = true;
  for (const auto& a : attributes) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"Key\":";
    append_string(out, a.key);
    out += ",\"Value\":{\"Type\":";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            out += v ? "\"BOOL\",\"Value\":true" : "\"BOOL\",\"Value\":false";
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += fmt::format("\"INT64\",\"Value\":{}", v);
          } else {
            out += "\"STRING\",\"Value\":";
            append_string(out, v);
          }
        },
        a.value);
    out += "}}";
  }
  out.push_back(']');
}

// Unset and any value outside the named cases give "Unset".
std::string_view status_text(StatusCode code) {
  switch (code) {
    case StatusCode::error:
      return "Error";
    case StatusCode::ok:
      return "Ok";
    case StatusCode::unset:
      break;
  }
  return "Unset";
}

void append_span(std::string& out, const SpanData& s) {
  out += "{\"Name\":";
  append_string(out, s.name);
  out += ",\"SpanContext\":";
  append_span_context(out, s.span_context);
  out += ",\"Parent\":";
  append_span_context(out, s.parent);
  // SpanKind is written as its underlying integer, not a name.
  out += fmt::format(",\"SpanKind\":{},\"StartTime\":", static_cast<int>(s.kind));
  append_time(out, s.start_time);
  out += ",\"EndTime\":";
  append_time(out, s.end_time);
  out += ",\"Attributes\":";
  append_attributes(out, s.attributes);
  // Spans of this service carry no events or links.
  out += ",\"Events\":null,\"Links\":null,\"Status\":{\"Code\":\"";
  out += status_text(s.status);
  out += "\",\"Description\":";
  append_string(out, s.status_description);
  // The doubled braces emit one "}" that closes the Status object.
  out += fmt::format(
      "}},\"DroppedAttributes\":{},\"DroppedEvents\":0,\"DroppedLinks\":0,\"ChildSpanCount\":{}",
      s.dropped_attributes, s.child_span_count);
  out += ",\"Resource\":";
  // A span without a resource gets an empty array.
  append_attributes(out, s.resource ? s.resource->attributes : Attributes{});
  out += ",\"InstrumentationLibrary\":{\"Name\":";
  append_string(out, s.instrumentation_name);
  // The newline makes each span one line, so a batch of n spans appends n lines.
  out += ",\"Version\":\"\",\"SchemaURL\":\"\"}}\n";
}

class FileExporter final : public SpanExporter {
 public:
  FileExporter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Owns fd_ and closes it here; copying is deleted so the descriptor is closed once.
  ~FileExporter() override { ::close(fd_); }
  FileExporter(const FileExporter&) = delete;
  FileExporter& operator=(const FileExporter&) = delete;

  // The whole batch is formatted before taking the lock, and the lock keeps concurrent exports
  // from interleaving their lines; the timeout is not used.
  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds) override {
    std::string text;
    for (const auto& span : batch) append_span(text, span);
    std::lock_guard lock(mu_);
    std::string_view rest = text;
    // Loops because write may take fewer bytes than asked; EINTR retries, and any other error
    // returns at once, leaving whatever was already written in the file.
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error(fmt::format("write {}: {}", path_, std::strerror(errno)));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<SpanExporter>> make_file_exporter(std::string_view path) {
  const std::string p(path);
  // O_APPEND makes every write land at the current end of the file; O_CREAT creates it when
  // missing.
  const int fd = open_regular_file(p, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) {
    return Error(
        fmt::format("file exporter endpoint error: open {}: {}", p, open_error_text(errno)));
  }
  return std::unique_ptr<SpanExporter>(std::make_unique<FileExporter>(fd, p));
}

}  // namespace hosting::tracing::exporters
