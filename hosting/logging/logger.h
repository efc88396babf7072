#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "hosting/common/error.h"
#include "hosting/common/read_mostly_lock.h"
#include "hosting/common/result.h"
#include "hosting/logging/colour.h"
#include "hosting/logging/file_event.h"
#include "hosting/logging/line_encoder.h"
#include "hosting/logging/log_outputs.h"
#include "hosting/logging/time_layout.h"

namespace hosting::settings {
struct LogSettings;
}  // namespace hosting::settings

namespace hosting::logging {

enum class Level : int { debug = 0, info = 1, error = 2, severe = 3 };
enum class Encoding : int { json = 0, plain = 1 };
enum class EntryKind { info, error, slow, stat, stack, fatal };

// A format text checked at compile time together with the place of the call,
// so the formatting entry points can fill "caller" and still take arguments.
template <class... Args>
struct FormatAt {
  template <class S>
  consteval FormatAt(const S& text,  // NOLINT: implicit by design
                     std::source_location where = std::source_location::current())
      : format(text), location(where) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

// "last-directory/file.cpp:line" of a call; a path with fewer than two "/"
// is kept whole.
void append_caller(std::string& out, std::string_view file, std::uint_least32_t line);
std::string caller_text(std::string_view file, std::uint_least32_t line);
inline std::string caller_text(const std::source_location& where) {
  return caller_text(where.file_name(), where.line());
}

// The logger: level filter, stat switch, content cap, line encoding and the
// installed outputs. The service uses the one process-wide instance through
// the free functions below; tests and benchmarks make their own.
//
// Thread safety: every member may be called from any thread. Level,
// encoding, cap and stat switch are atomic words; the installed outputs sit
// behind a reader-writer lock that entries take for reading, so close()
// waits for the entries already being written. The time layout is set once by
// setup(), which the service set-up runs before it serves.
//
// The logger builds no files: which outputs a mode calls for is the
// set-up's choice, handed to setup() as the maker of those outputs.
class Logger {
 public:
  struct Options {
    bool colour = colouring_at_start();
    WallClock clock = &std::chrono::system_clock::now;
    // Makes the console outputs: installed by setup() in console mode, and by
    // an entry that finds no outputs installed.
    std::function<std::shared_ptr<LogOutputs>()> console = &make_console_outputs;
  };

  // Makes the outputs setup() installs, or the error that prevented them.
  using OutputsMaker = std::function<Result<std::shared_ptr<LogOutputs>>()>;

  Logger();
  explicit Logger(Options options);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  // Takes level, stat switch, time format, cap and encoding from `settings`,
  // then installs what `outputs` makes (the console outputs when it is
  // empty). Acts on the first call only; later calls return success and
  // change nothing, `outputs` is not called. The settings stay in force
  // when making the outputs fails; then nothing is installed and the error
  // is returned.
  Status setup(const settings::LogSettings& settings, const OutputsMaker& outputs = {});

  // Takes the installed outputs away and closes them (info, error, severe,
  // slow, stat); returns the first close error. A later entry installs fresh
  // console outputs.
  Status close();

  // The stop step when the process is being ended by a signal: closes the
  // installed outputs (every queued line written, files flushed) while
  // holding their lock for good, so entries made afterwards wait for the
  // process to end instead of reopening console outputs. Callers queue an
  // entry before they answer, so a reply that leaves has its entry written.
  // Returns the first close error. Nothing may be logged after this.
  Status close_for_exit();

  // Installs the outputs, replacing any installed before.
  void install(std::shared_ptr<LogOutputs> outputs);

  bool enabled(EntryKind kind) const noexcept;
  Encoding encoding() const noexcept { return static_cast<Encoding>(encoding_.load()); }
  bool colour() const noexcept { return options_.colour; }
  // The content cap in bytes (0: none); longer content is cut to it.
  std::uint32_t content_cap() const noexcept {
    return content_cap_.load(std::memory_order_relaxed);
  }

  void info(std::string_view content, std::source_location where = std::source_location::current());
  void error(std::string_view content,
             std::source_location where = std::source_location::current());
  void stat(std::string_view content, std::source_location where = std::source_location::current());
  // The message, a line feed and the calling thread's stack, through the
  // stack throttle; no fields.
  void stack(std::string_view message);
  // Always written, whatever the level; no fields.
  void fatal(std::string_view content);

  // Writes an entry of a kind other than stack whose level filter has
  // passed, with the fields given (the content cap adds "truncated").
  void write(EntryKind kind, std::string_view content, EntryFields fields);
  // The same with "caller" made from the place of the call.
  void write_direct(EntryKind kind, std::string_view content, const std::source_location& where);

 private:
  template <class F>
  void with_outputs(F&& use);
  const std::string& format_line(std::string_view level, std::string_view content,
                                 EntryFields fields);
  void deliver(LogWriter& writer, const std::string& line);
  Status setup_once(const settings::LogSettings& settings, const OutputsMaker& outputs);

  Options options_;
  std::atomic<int> level_{static_cast<int>(Level::debug)};
  std::atomic<int> encoding_{static_cast<int>(Encoding::json)};
  std::atomic<std::uint32_t> content_cap_{0};
  std::atomic<bool> stat_on_{true};
  std::unique_ptr<TimeLayout> custom_layout_;
  std::atomic<const TimeLayout*> layout_;
  std::once_flag setup_flag_;
  mutable ReadMostlyLock outputs_lock_;  // read by every entry
  std::shared_ptr<LogOutputs> outputs_;
};

// The process-wide logger. It is never destroyed, so entries written while
// the process exits still find it.
Logger& process_logger();

// A log file's own entries written through `logger`, with the file's code
// as their caller.
FileEventSink file_events(Logger& logger);

// The process-wide logger's operations, for everything outside a request.
Status close();
Status close_for_exit();
Encoding encoding();
bool colour();

inline void info(std::string_view content,
                 std::source_location where = std::source_location::current()) {
  process_logger().info(content, where);
}
inline void error(std::string_view content,
                  std::source_location where = std::source_location::current()) {
  process_logger().error(content, where);
}
inline void stat(std::string_view content,
                 std::source_location where = std::source_location::current()) {
  process_logger().stat(content, where);
}
inline void stack(std::string_view message) { process_logger().stack(message); }
inline void fatal(std::string_view content) { process_logger().fatal(content); }

namespace detail {
template <class... Args>
void write_formatted(EntryKind kind, const FormatAt<std::type_identity_t<Args>...>& f,
                     Args&&... args) {
  Logger& l = process_logger();
  if (!l.enabled(kind)) return;
  fmt::memory_buffer buf;
  fmt::format_to(fmt::appender(buf), f.format, std::forward<Args>(args)...);
  l.write_direct(kind, std::string_view(buf.data(), buf.size()), f.location);
}
}  // namespace detail

// Formatting forms: the level filter runs before the content is formatted.
template <class... Args>
void infof(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::write_formatted<Args...>(EntryKind::info, f, std::forward<Args>(args)...);
}
template <class... Args>
void errorf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::write_formatted<Args...>(EntryKind::error, f, std::forward<Args>(args)...);
}
template <class... Args>
void statf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::write_formatted<Args...>(EntryKind::stat, f, std::forward<Args>(args)...);
}

// The report of a failed service set-up: the error's text, an empty line and
// the stack, written to standard error with the date-and-time prefix and then
// as a fatal entry. The caller ends the process with status 1.
void report_setup_failure(std::string_view error_text);

}  // namespace hosting::logging
