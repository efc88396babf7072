/*
 * Implements the process logger. Entries are filtered by level through relaxed atomics, formatted
 * into per-thread buffers and routed by kind to a LogOutputs writer. The outputs sit behind a
 * shared mutex: writes take it shared, while install and close take it exclusive. A logger used
 * before setup, or after close, falls back to the console outputs from its options. Write failures
 * go to standard error and are never returned to the caller.
 */
#include "hosting/logging/logger.h"

#include <charconv>

#include "hosting/logging/console_writer.h"
#include "hosting/logging/stack_trace.h"
#include "hosting/logging/time_layout.h"
#include "hosting/settings/settings.h"

namespace hosting::logging {

namespace {

// error and stack both print as "error"; the return after the switch also covers any value outside
// the listed kinds.
std::string_view level_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::info:
      return "info";
    case EntryKind::slow:
      return "slow";
    case EntryKind::stat:
      return "stat";
    case EntryKind::fatal:
      return "fatal";
    case EntryKind::error:
    case EntryKind::stack:
      break;
  }
  return "error";
}

// Lines are built in a per-thread buffer, so the hot path allocates nothing
// once the buffer has grown to the usual line length.
std::string& line_buffer() {
  thread_local std::string buf;
  // A huge entry (a request dump) should not pin its memory to the thread.
  if (buf.capacity() > (std::size_t{1} << 16)) std::string().swap(buf);
  buf.clear();
  return buf;
}

}  // namespace

void append_caller(std::string& out, std::string_view file, std::uint_least32_t line) {
  std::size_t last = file.rfind('/');
  // Keeps the last directory and the file name: "src/hosting/logging/logger.cpp" becomes
  // "logging/logger.cpp". A path with only one slash stays whole.
  if (last != std::string_view::npos && last > 0) {
    std::size_t before = file.rfind('/', last - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  out += file;
  out.push_back(':');
  char digits[16];
  // The buffer is larger than the ten digits a 32-bit line number needs.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
}

std::string caller_text(std::string_view file, std::uint_least32_t line) {
  std::string out;
  append_caller(out, file, line);
  return out;
}

Logger::Logger() : Logger(Options{}) {}

Logger::Logger(Options options)
    : options_(std::move(options)), layout_(&TimeLayout::default_layout()) {}

Logger::~Logger() = default;

Status Logger::setup(const settings::LogSettings& settings, const OutputsMaker& outputs) {
  Status result;
  // call_once makes every later call return no error and change nothing, even if the first setup
  // failed.
  std::call_once(setup_flag_, [&] { result = setup_once(settings, outputs); });
  return result;
}

Status Logger::setup_once(const settings::LogSettings& s, const OutputsMaker& outputs) {
  // An unknown level string leaves the current level as it is. Stat can only turn stat entries
  // off.
  if (s.Level == "debug") level_ = static_cast<int>(Level::debug);
  if (s.Level == "info") level_ = static_cast<int>(Level::info);
  if (s.Level == "error") level_ = static_cast<int>(Level::error);
  if (s.Level == "severe") level_ = static_cast<int>(Level::severe);
  if (!s.Stat) stat_on_ = false;
  if (!s.TimeFormat.empty()) {
    // custom_layout_ owns the layout. Readers reach it through the atomic layout_ pointer, which
    // they load with acquire.
    custom_layout_ = std::make_unique<TimeLayout>(s.TimeFormat);
    layout_ = custom_layout_.get();
  }
  content_cap_ = s.MaxContentLength;
  encoding_ = static_cast<int>(s.Encoding == "plain" ? Encoding::plain : Encoding::json);

  // Without an outputs maker, the console outputs from the options are installed.
  if (!outputs) {
    install(options_.console());
    return std::nullopt;
  }
  Result<std::shared_ptr<LogOutputs>> made = outputs();
  // On failure nothing is installed, and the previous outputs stay in place.
  if (!made) return made.error();
  install(std::move(made.value()));
  return std::nullopt;
}

void Logger::install(std::shared_ptr<LogOutputs> outputs) {
  std::unique_lock lock(outputs_lock_);
  outputs_.swap(outputs);
  // The replaced outputs are released here, after the lock.
  lock.unlock();
}

Status Logger::close() {
  std::shared_ptr<LogOutputs> taken;
  {
    std::unique_lock lock(outputs_lock_);
    // The outputs are taken under the lock and closed outside it, so writers are not blocked while
    // closing. A later write installs console outputs again through with_outputs.
    taken.swap(outputs_);
  }
  if (!taken) return std::nullopt;
  return taken->close();
}

Status Logger::close_for_exit() {
  // Never unlocked: the process ends right after this returns.
  outputs_lock_.lock();
  if (!outputs_) return std::nullopt;
  return outputs_->close();
}

bool Logger::enabled(EntryKind kind) const noexcept {
  // A kind is on when the current level is at or below the level that kind needs. stat also needs
  // stat_on_, and fatal ignores the level.
  int level = level_.load(std::memory_order_relaxed);
  switch (kind) {
    case EntryKind::info:
      return level <= static_cast<int>(Level::info);
    case EntryKind::stat:
      return level <= static_cast<int>(Level::info) && stat_on_.load(std::memory_order_relaxed);
    case EntryKind::error:
    case EntryKind::slow:
    case EntryKind::stack:
      return level <= static_cast<int>(Level::error);
    case EntryKind::fatal:
      return true;
  }
  return false;
}

template <class F>
void Logger::with_outputs(F&& use) {
  for (;;) {
    {
      // The fast path holds the lock shared while the writer is used. With no outputs installed,
      // it takes the lock exclusively, installs console outputs unless another thread already has,
      // and loops back to write under the shared lock.
      std::shared_lock lock(outputs_lock_);
      if (outputs_) {
        use(*outputs_);
        return;
      }
    }
    std::unique_lock lock(outputs_lock_);
    if (!outputs_) outputs_ = options_.console();
  }
}

const std::string& Logger::format_line(std::string_view level, std::string_view content,
                                       EntryFields fields) {
  std::uint32_t cap = content_cap_.load(std::memory_order_relaxed);
  // Example: with a cap of 100, a 250-byte content keeps its first 100 bytes and gets
  // truncated=true. A cap of 0 means no limit.
  if (cap > 0 && content.size() > cap) {
    content = content.substr(0, cap);
    fields.truncated = true;
  }
  // Per thread like the line buffer. The returned line is valid only until this thread formats
  // another one.
  thread_local std::string timestamp;
  timestamp.clear();
  layout_.load(std::memory_order_acquire)->append(options_.clock(), timestamp);
  std::string& line = line_buffer();
  if (encoding() == Encoding::plain) {
    append_plain_line(line, timestamp, level, content, fields, options_.colour);
  } else {
    append_json_line(line, timestamp, level, content, fields);
  }
  return line;
}

void Logger::deliver(LogWriter& writer, const std::string& line) {
  // A failing writer is reported on standard error and never fails the entry.
  if (Status err = writer.write(line)) write_stderr_with_prefix(err->text());
}

void Logger::write(EntryKind kind, std::string_view content, EntryFields fields) {
  const std::string& line = format_line(level_text(kind), content, fields);
  with_outputs([&](LogOutputs& o) {
    // info is the default writer. Each other kind picks its own, and stack shares error's writer.
    LogWriter* w = o.info.get();
    switch (kind) {
      case EntryKind::info:
        break;
      case EntryKind::error:
      case EntryKind::stack:
        w = o.error.get();
        break;
      case EntryKind::slow:
        w = o.slow.get();
        break;
      case EntryKind::stat:
        w = o.stat.get();
        break;
      case EntryKind::fatal:
        w = o.severe.get();
        break;
    }
    deliver(*w, line);
  });
}

void Logger::write_direct(EntryKind kind, std::string_view content,
                          const std::source_location& where) {
  // thread_local and rebuilt on each call; fields.caller only views it.
  thread_local std::string caller;
  caller.clear();
  append_caller(caller, where.file_name(), where.line());
  EntryFields fields;
  fields.caller = caller;
  write(kind, content, fields);
}

void Logger::info(std::string_view content, std::source_location where) {
  if (enabled(EntryKind::info)) write_direct(EntryKind::info, content, where);
}

void Logger::error(std::string_view content, std::source_location where) {
  if (enabled(EntryKind::error)) write_direct(EntryKind::error, content, where);
}

void Logger::stat(std::string_view content, std::source_location where) {
  if (enabled(EntryKind::stat)) write_direct(EntryKind::stat, content, where);
}

// fatal skips the enabled check, since fatal entries are always on.
void Logger::fatal(std::string_view content) { write(EntryKind::fatal, content, {}); }

void Logger::stack(std::string_view message) {
  if (!enabled(EntryKind::stack)) return;
  with_outputs([&](LogOutputs& o) {
    // An empty result from admit drops this stack entry. A count above zero is first reported as a
    // separate error entry.
    std::optional<std::uint64_t> dropped = o.stack->admit();
    if (!dropped) return;
    if (*dropped > 0 && enabled(EntryKind::error)) {
      std::string caller = caller_text(StackThrottle::discard_site());
      EntryFields fields;
      fields.caller = caller;
      std::string content = fmt::format("Discarded {} error messages", *dropped);
      // The discard notice is delivered before format_line runs again for the stack entry, because
      // both use the same thread-local line buffer.
      deliver(*o.error, format_line("error", content, fields));
    }
    std::string content = fmt::format("{}\n{}", message, current_stack());
    // The stack entry goes to the throttle's target and carries no caller.
    deliver(o.stack->target(), format_line("error", content, {}));
  });
}

Logger& process_logger() {
  // Allocated and never deleted, so the logger is never destroyed and stays usable by code that
  // runs during static destruction.
  static Logger* const logger = new Logger();
  return *logger;
}

FileEventSink file_events(Logger& logger) {
  // The sink holds the logger by reference, so the logger must outlive it.
  return [&logger](FileEvent kind, std::string_view text, const std::source_location& where) {
    switch (kind) {
      case FileEvent::info:
        logger.info(text, where);
        return;
      case FileEvent::error:
        logger.error(text, where);
        return;
      case FileEvent::stack:
        logger.stack(text);
        return;
    }
  };
}

Status close() { return process_logger().close(); }
Status close_for_exit() { return process_logger().close_for_exit(); }
Encoding encoding() { return process_logger().encoding(); }
bool colour() { return process_logger().colour(); }

void report_setup_failure(std::string_view error_text) {
  std::string text = fmt::format("{}\n\n{}", error_text, current_stack());
  write_stderr_with_prefix(text);
  // The failure goes to standard error directly and also through the logger as a fatal entry,
  // which may end up in a log file.
  process_logger().fatal(text);
}

}  // namespace hosting::logging
