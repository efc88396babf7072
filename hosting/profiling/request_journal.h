#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hosting::profiling {

// One request as a route's pipeline saw it end.
struct ServedRequest {
  std::chrono::system_clock::time_point started;  // wall clock, for the pages
  std::chrono::steady_clock::time_point began;    // for placing it in a trace
  std::chrono::nanoseconds elapsed{0};
  int status = 0;
  long thread = 0;  // the serving thread's kernel id
};

class RequestJournal;

// The journal of one route, made when the route's pipeline is built and
// kept for the life of the process. Thread-safe.
class RouteJournal {
 public:
  RouteJournal(RequestJournal& journal, std::string path, std::string method);

  // Costs one atomic load while nobody looks at requests; otherwise a short
  // lock to keep the request among the route's recent ones and/or in the
  // running trace.
  void record(std::chrono::steady_clock::time_point began, std::chrono::nanoseconds elapsed,
              int status);

  const std::string& path() const noexcept { return path_; }
  const std::string& method() const noexcept { return method_; }

  struct Summary {
    std::string path;
    std::string method;
    std::uint64_t total = 0;            // since keeping began
    std::vector<ServedRequest> recent;  // newest first
  };
  Summary summary() const;

 private:
  RequestJournal& journal_;
  std::string path_;
  std::string method_;
  mutable std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::deque<ServedRequest> recent_;
};

// What the developer pages know about served requests: the recent ones per
// route (kept once something serves the request page) and the requests of
// a running execution trace (one trace at a time).
//
// Thread safety: every member may be called from any thread.
class RequestJournal {
 public:
  static constexpr std::size_t kRecentPerRoute = 10;
  // A trace of a busy process stops growing here, so that one trace holds
  // at most a few MiB (see the check below the class) whatever its window;
  // the reply says how many requests it left out. A busy API serves this
  // many requests in about a second.
  static constexpr std::size_t kTraceLimit = 100000;

  // The journal of a route; the same route and method give the same one.
  RouteJournal& route(const std::string& path, const std::string& method);

  // From now on every route keeps its recent requests. Never turned off.
  void keep_recent() noexcept;
  std::vector<RouteJournal::Summary> recent() const;

  struct Trace {
    std::chrono::steady_clock::time_point began;
    struct Entry {
      const RouteJournal* route;  // routes live as long as the journal
      ServedRequest request;
      // "METHOD /route"
      std::string name() const { return route->method() + " " + route->path(); }
    };
    std::vector<Entry> entries;
    std::size_t dropped = 0;
  };
  // Starts collecting the requests that end from now on; false when a trace
  // is already running.
  bool begin_trace();
  // Stops the running trace and hands over what it collected.
  Trace end_trace();

 private:
  friend class RouteJournal;
  static constexpr unsigned kKeepRecent = 1;
  static constexpr unsigned kTracing = 2;

  void add_to_trace(const RouteJournal& route, const ServedRequest& request);

  std::atomic<unsigned> watching_{0};
  mutable std::mutex routes_mutex_;
  std::vector<std::unique_ptr<RouteJournal>> routes_;
  std::mutex trace_mutex_;
  Trace trace_;
};

// The entries of a full trace, with the slack of the vector's growth.
static_assert(sizeof(RequestJournal::Trace::Entry) * RequestJournal::kTraceLimit * 2 <= 16 << 20);

// The process's journal, fed by every route pipeline.
RequestJournal& request_journal();

}  // namespace hosting::profiling
