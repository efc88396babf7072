/*
 * Writes log entries that carry a request's trace and span ids and an optional duration. The
 * constructor copies the ids from the context, and with_duration returns a copy that holds a
 * duration. Each level method first checks that the Logger has that kind enabled, so a disabled
 * kind costs no formatting; only then does write() build the field texts and hand the entry to the
 * Logger.
 */
#include "hosting/logging/context_logger.h"

#include "hosting/logging/duration_text.h"

namespace hosting::logging {

ContextLogger::ContextLogger(const context::Context& ctx, Logger& logger) : logger_(&logger) {
  span_.trace_id = ctx.span_context().trace_id;
  span_.span_id = ctx.span_context().span_id;
}

ContextLogger ContextLogger::with_duration(std::chrono::nanoseconds duration) const {
  // The change goes into a copy, so the logger it was called on keeps having no duration.
  ContextLogger copy = *this;
  copy.duration_ = duration;
  return copy;
}

void ContextLogger::info(std::string_view content, std::source_location where) const {
  if (logger_->enabled(EntryKind::info)) write(EntryKind::info, content, where);
}

void ContextLogger::error(std::string_view content, std::source_location where) const {
  if (logger_->enabled(EntryKind::error)) write(EntryKind::error, content, where);
}

void ContextLogger::slow(std::string_view content, std::source_location where) const {
  if (logger_->enabled(EntryKind::slow)) write(EntryKind::slow, content, where);
}

namespace {

// The field texts of the entry being written, reused by the thread so the
// access log path allocates nothing per request.
struct FieldScratch {
  std::string duration, caller, trace, span;
};

}  // namespace

void ContextLogger::write(EntryKind kind, std::string_view content,
                          const std::source_location& where) const {
  // The fields only view these per-thread strings, so logger_->write must finish with them before
  // this thread writes its next entry; reusing them avoids an allocation per entry.
  thread_local FieldScratch scratch;
  EntryFields fields;
  if (duration_) {
    scratch.duration.clear();
    append_milliseconds(scratch.duration, *duration_);
    fields.duration = scratch.duration;
  }
  scratch.caller.clear();
  append_caller(scratch.caller, where.file_name(), where.line());
  fields.caller = scratch.caller;
  if (span_.has_trace_id()) {
    scratch.trace.clear();
    context::append_hex(scratch.trace, span_.trace_id);
    fields.trace = scratch.trace;
  }
  if (span_.has_span_id()) {
    scratch.span.clear();
    context::append_hex(scratch.span, span_.span_id);
    fields.span = scratch.span;
  }
  logger_->write(kind, content, fields);
}

}  // namespace hosting::logging
