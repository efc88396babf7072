#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hosting::profiling {

// Recent events of the process's background tasks, by family ("metrics
// listener", "dev listener"), for the event page. Each family keeps its
// newest events only.
//
// Thread safety: every member may be called from any thread.
class EventLog {
 public:
  static constexpr std::size_t kPerFamily = 50;

  struct Event {
    std::chrono::system_clock::time_point when;
    std::string text;
    bool error = false;
  };
  struct Family {
    std::string name;
    std::vector<Event> events;  // newest first
  };

  void record(std::string_view family, std::string text, bool error = false);
  // Families in the order of their first event.
  std::vector<Family> families() const;

 private:
  struct Recent {
    std::string name;
    std::deque<Event> events;
  };
  mutable std::mutex mutex_;
  std::vector<Recent> families_;
};

// The process's event log.
EventLog& event_log();

// Runs a side listener's serving loop on the calling thread; any failure
// that escapes it becomes an error entry with the stack and an event of
// `family`, so the listener ends without touching the rest of the process.
void run_logging_failures(std::string_view family, const std::function<void()>& body);

}  // namespace hosting::profiling
