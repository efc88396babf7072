#pragma once

#include <chrono>
#include <optional>
#include <source_location>
#include <string_view>

#include "hosting/context/context.h"
#include "hosting/logging/logger.h"

namespace hosting::logging {

// A logger for one use, made from a request's context: its info, error and
// slow entries carry "trace" and "span" of the context's span (absent when an
// id is all zero) and, once a duration is added, "duration".
//
//   ContextLogger(ctx).with_duration(d).infof("[HTTP] {} - {}", status, method);
class ContextLogger {
 public:
  explicit ContextLogger(const context::Context& ctx, Logger& logger = process_logger());

  ContextLogger with_duration(std::chrono::nanoseconds duration) const;

  void info(std::string_view content,
            std::source_location where = std::source_location::current()) const;
  void error(std::string_view content,
             std::source_location where = std::source_location::current()) const;
  void slow(std::string_view content,
            std::source_location where = std::source_location::current()) const;

  template <class... Args>
  void infof(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    write_formatted<Args...>(EntryKind::info, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void errorf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    write_formatted<Args...>(EntryKind::error, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void slowf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    write_formatted<Args...>(EntryKind::slow, f, std::forward<Args>(args)...);
  }

 private:
  template <class... Args>
  void write_formatted(EntryKind kind, const FormatAt<std::type_identity_t<Args>...>& f,
                       Args&&... args) const {
    if (!logger_->enabled(kind)) return;
    fmt::memory_buffer buf;
    fmt::format_to(fmt::appender(buf), f.format, std::forward<Args>(args)...);
    write(kind, std::string_view(buf.data(), buf.size()), f.location);
  }
  void write(EntryKind kind, std::string_view content, const std::source_location& where) const;

  Logger* logger_;
  context::SpanContext span_;
  std::optional<std::chrono::nanoseconds> duration_;
};

}  // namespace hosting::logging
