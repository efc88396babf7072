#include "hosting/profiling/event_log.h"

namespace hosting::profiling {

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

}  // namespace hosting::profiling
