/*
 * Records served requests per route and, when asked, into one process-wide trace. The bits of
 * watching_ choose what is kept: kKeepRecent fills each route's bounded recent list and kTracing
 * feeds the trace. With neither bit set, record returns after one atomic load. Routes are created
 * once per path and method and live as long as the journal.
 */
#include "hosting/profiling/request_journal.h"

#include <unistd.h>

namespace hosting::profiling {

RouteJournal::RouteJournal(RequestJournal& journal, std::string path, std::string method)
    : journal_(journal), path_(std::move(path)), method_(std::move(method)) {}

void RouteJournal::record(std::chrono::steady_clock::time_point began,
                          std::chrono::nanoseconds elapsed, int status) {
  // The bits are loaded once, so both branches below act on the same set even if it changes
  // meanwhile.
  unsigned watching = journal_.watching_.load(std::memory_order_acquire);
  if (watching == 0) return;
  auto now = std::chrono::system_clock::now();
  // The wall-clock start is derived backwards from now: a 250 ms request ending at 12:00:00.250
  // shows as started at 12:00:00.000. began stays on the steady clock for trace offsets.
  ServedRequest request{
      .started = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed),
      .began = began,
      .elapsed = elapsed,
      .status = status,
      .thread = static_cast<long>(gettid())};
  if (watching & RequestJournal::kKeepRecent) {
    std::lock_guard lock(mutex_);
    // total_ counts every request recorded since keeping began, while recent_ holds only the
    // newest kRecentPerRoute.
    ++total_;
    recent_.push_front(request);
    if (recent_.size() > RequestJournal::kRecentPerRoute) recent_.pop_back();
  }
  if (watching & RequestJournal::kTracing) journal_.add_to_trace(*this, request);
}

RouteJournal::Summary RouteJournal::summary() const {
  std::lock_guard lock(mutex_);
  return Summary{path_, method_, total_, {recent_.begin(), recent_.end()}};
}

// Linear search under the lock. unique_ptr keeps each RouteJournal at a fixed address as the
// vector grows, so the references returned stay valid.
RouteJournal& RequestJournal::route(const std::string& path, const std::string& method) {
  std::lock_guard lock(routes_mutex_);
  for (const auto& route : routes_) {
    if (route->path() == path && route->method() == method) return *route;
  }
  routes_.push_back(std::make_unique<RouteJournal>(*this, path, method));
  return *routes_.back();
}

void RequestJournal::keep_recent() noexcept {
  watching_.fetch_or(kKeepRecent, std::memory_order_acq_rel);
}

std::vector<RouteJournal::Summary> RequestJournal::recent() const {
  std::vector<RouteJournal::Summary> out;
  std::lock_guard lock(routes_mutex_);
  for (const auto& route : routes_) out.push_back(route->summary());
  return out;
}

bool RequestJournal::begin_trace() {
  std::lock_guard lock(trace_mutex_);
  // The check and the set happen under trace_mutex_, so two callers cannot both start a trace.
  if (watching_.load(std::memory_order_acquire) & kTracing) return false;
  trace_ = Trace{.began = std::chrono::steady_clock::now(), .entries = {}, .dropped = 0};
  watching_.fetch_or(kTracing, std::memory_order_acq_rel);
  return true;
}

RequestJournal::Trace RequestJournal::end_trace() {
  std::lock_guard lock(trace_mutex_);
  // The bit is cleared under the same mutex that add_to_trace takes, so no entry is appended once
  // the trace has been moved out.
  watching_.fetch_and(~kTracing, std::memory_order_acq_rel);
  return std::move(trace_);
}

void RequestJournal::add_to_trace(const RouteJournal& route, const ServedRequest& request) {
  std::lock_guard lock(trace_mutex_);
  // A request that began before the trace, or ends after it has been
  // stopped, is not part of it.
  if (!(watching_.load(std::memory_order_relaxed) & kTracing) || request.began < trace_.began) {
    return;
  }
  // Past kTraceLimit entries, further requests are only counted.
  if (trace_.entries.size() >= kTraceLimit) {
    ++trace_.dropped;
    return;
  }
  trace_.entries.push_back({&route, request});
}

RequestJournal& request_journal() {
  static auto* journal = new RequestJournal();  // never destroyed: pipelines hold routes
  return *journal;
}

}  // namespace hosting::profiling
