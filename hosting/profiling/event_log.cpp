/*
 * Keeps the newest events of each background-task family behind one mutex, and turns a failure
 * that escapes a listener's loop into a logged error plus an error event.
 */
#include "hosting/profiling/event_log.h"

#include <fmt/format.h>

#include <exception>

#include "hosting/logging/logger.h"
#include "hosting/logging/stack_trace.h"

namespace hosting::profiling {

// The timestamp is taken before the lock. Families are found by linear search and new ones are
// appended, which gives families() its first-event order. push_front followed by pop_back keeps at
// most kPerFamily events, newest first.
void EventLog::record(std::string_view family, std::string text, bool error) {
  Event event{std::chrono::system_clock::now(), std::move(text), error};
  std::lock_guard lock(mutex_);
  Recent* recent = nullptr;
  for (Recent& f : families_) {
    if (f.name == family) recent = &f;
  }
  if (recent == nullptr) recent = &families_.emplace_back(Recent{std::string(family), {}});
  recent->events.push_front(std::move(event));
  if (recent->events.size() > kPerFamily) recent->events.pop_back();
}

std::vector<EventLog::Family> EventLog::families() const {
  std::lock_guard lock(mutex_);
  std::vector<Family> out;
  for (const Recent& f : families_) out.push_back({f.name, {f.events.begin(), f.events.end()}});
  return out;
}

EventLog& event_log() {
  static auto* log = new EventLog();  // never destroyed: background tasks outlive main
  return *log;
}

// A failure is logged with the stack, recorded and then swallowed, so the call returns normally;
// anything thrown that is not a std::exception is recorded as "unknown failure".
void run_logging_failures(std::string_view family, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    logging::error(fmt::format("{}\n{}", failure.what(), logging::current_stack()));
    event_log().record(family, failure.what(), true);
  } catch (...) {
    logging::error(fmt::format("unknown failure\n{}", logging::current_stack()));
    event_log().record(family, "unknown failure", true);
  }
}

}  // namespace hosting::profiling
