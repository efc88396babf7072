/*
 * Implements the profiling endpoints: an index, the command line, a gperftools CPU profile, pprof
 * symbol lookup and a request trace. The profile and trace handlers share one shape. Each parses
 * the "seconds" window, claims a process-wide single slot (an atomic flag for the profile, the
 * journal's tracing bit for the trace), waits out the window or the client's cancellation, then
 * collects and sends the result. The owner objects CpuProfileRun and TraceRun release the slot on
 * every exit, including when the coroutine is destroyed mid-wait.
 */
#include "hosting/profiling/pprof_handlers.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gperftools/profiler.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/logging/line_encoder.h"
#include "hosting/logging/stack_trace.h"
#include "hosting/profiling/process_info.h"

namespace hosting::profiling {
namespace {

using namespace std::chrono_literals;

// Large enough for the addresses of any profile pprof asks about.
constexpr std::size_t kSymbolBodyLimit = 16 << 20;
// Bounded only so that the end of the window stays within the clock's range.
constexpr long kLongestWindow = 1'000'000'000;

void write_plain(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(status);
  w.write(text);
}

// The "seconds" query parameter; missing, malformed or not positive: the
// fallback.
std::chrono::seconds window(std::string_view raw_query, long fallback) {
  // "a=1&seconds=5" gives 5 s; "seconds=0", "seconds=5x" and "seconds=" fall back; a value above
  // kLongestWindow is clamped to it.
  while (!raw_query.empty()) {
    std::size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Pairs with other names are skipped; only the first "seconds=" pair is ever parsed.
    if (!pair.starts_with("seconds=")) continue;
    std::string_view value = pair.substr(8);
    long seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec == std::errc() && end == value.data() + value.size() && seconds > 0) {
      return std::chrono::seconds(std::min(seconds, kLongestWindow));
    }
    // A malformed value still names the parameter; the rest is not looked at.
    break;
  }
  return std::chrono::seconds(fallback);
}

// Waits out the window, or less when the client goes away (the request's
// context is cancelled): a window nobody waits for any more must not keep
// the one profile or trace the process takes at a time.
http::Task<void> window_of(std::chrono::seconds span, http::Request& r) {
  // The event is held by a shared_ptr because the cancellation callback may outlast this coroutine
  // frame; whichever comes first, the deadline or the cancellation, ends the wait.
  auto gone = std::make_shared<http::Event>();
  r.context.cancellation().on_cancel([gone] { gone->set(); });
  co_await gone->wait_until(http::Event::Clock::now() + span);
}

const char* const kIndexRows[][2] = {
    {"cmdline", "The command line, its arguments separated by NUL bytes."},
    {"profile",
     "A CPU profile in gperftools' format (read it with google-pprof). Add ?seconds=N for "
     "the length, 30 by default."},
    {"symbol", "Symbol lookup for pprof tools: POST \"0x&lt;address&gt;+...\"."},
    {"trace",
     "The requests served during ?seconds=N (1 by default), as Chrome trace-event JSON for "
     "Perfetto."},
};

http::Task<void> serve_threads(http::ResponseWriter& w) {
  std::vector<ThreadInfo> list = threads();
  std::string body = fmt::format("threads: {}\n\n", list.size());
  for (const ThreadInfo& t : list) body += fmt::format("{} {} {}\n", t.id, t.state, t.name);
  write_plain(w, 200, body);
  co_return;
}

http::Task<void> serve_index(http::ResponseWriter& w, http::Request& r) {
  std::string_view name = r.path;
  // Strips the "/debug/pprof/" prefix (or the whole path if it is shorter), so
  // "/debug/pprof/threads" leaves "threads" and the index path itself leaves an empty name.
  name.remove_prefix(std::min(name.size(), std::string_view("/debug/pprof/").size()));
  if (name == "threads") co_return co_await serve_threads(w);
  if (!name.empty()) {
    write_plain(w, 404, "Unknown profile\n");
    co_return;
  }
  std::string body =
      "<!DOCTYPE html>\n<html>\n<head><title>/debug/pprof/</title></head>\n<body>\n"
      "<h1>/debug/pprof/</h1>\n<p>Named profiles:</p>\n<table>\n"
      "<tr><th>Count</th><th>Profile</th><th></th></tr>\n";
  // The count comes from a fresh snapshot of the thread list taken for this page.
  body += fmt::format(
      "<tr><td>{}</td><td><a href=\"threads\">threads</a></td><td>The process's threads: kernel "
      "id, state and name.</td></tr>\n</table>\n<p>Other profiles:</p>\n<table>\n",
      threads().size());
  for (const auto& row : kIndexRows) {
    body += fmt::format("<tr><td><a href=\"{0}\">{0}</a></td><td>{1}</td></tr>\n", row[0], row[1]);
  }
  body += "</table>\n</body>\n</html>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(body);
}

http::Task<void> serve_cmdline(http::ResponseWriter& w, http::Request&) {
  std::vector<std::string> args = command_line();
  std::string body;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Separators go only between arguments, so there is no trailing NUL: {"srv", "-v"} becomes
    // "srv\0-v".
    if (i > 0) body.push_back('\0');
    body += args[i];
  }
  write_plain(w, 200, body);
  co_return;
}

// Process-wide slot for the single CPU profile: claimed by exchange in serve_cpu_profile and
// released only by CpuProfileRun's destructor.
std::atomic<bool> cpu_profile_running{false};

// gperftools' profiler is loaded with the first CPU profile, not linked: it
// and the unwinder it brings would otherwise be mapped and initialised at
// every start for a page few processes ever serve. Stays loaded.
struct ProfilerApi {
  decltype(&ProfilerStart) start = nullptr;
  decltype(&ProfilerStop) stop = nullptr;
};

// Null when the library or one of its functions is missing.
const ProfilerApi* profiler_api() {
  // Resolved once per process through the function-local static; a failed load is cached as well,
  // so later profiles fail without calling dlopen again.
  static const std::optional<ProfilerApi> api = []() -> std::optional<ProfilerApi> {
    void* lib = ::dlopen("libprofiler.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return std::nullopt;
    ProfilerApi loaded;
    loaded.start = reinterpret_cast<decltype(&ProfilerStart)>(::dlsym(lib, "ProfilerStart"));
    loaded.stop = reinterpret_cast<decltype(&ProfilerStop)>(::dlsym(lib, "ProfilerStop"));
    if (loaded.start == nullptr || loaded.stop == nullptr) return std::nullopt;
    return loaded;
  }();
  return api ? &*api : nullptr;
}

// Owns the one running CPU profile: stops it and frees the slot on every
// way out, also when the listener drops the request half-way.
class CpuProfileRun {
 public:
  CpuProfileRun() {
    // mkstemp creates the file and rewrites the X's of path_ in place. The descriptor is closed at
    // once because the profiler opens the file by name. On failure path_ is cleared, so the
    // destructor unlinks nothing and started_ stays false.
    std::string dir = std::filesystem::temp_directory_path().string();
    path_ = dir + "/tolvaran-cpu-XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
      return;
    }
    ::close(fd);
    api_ = profiler_api();
    // ProfilerStart reports success with a nonzero return.
    started_ = api_ != nullptr && api_->start(path_.c_str()) != 0;
  }
  // Runs on every exit path and releases the slot even when the profiler never started.
  ~CpuProfileRun() {
    if (started_) api_->stop();
    if (!path_.empty()) ::unlink(path_.c_str());
    cpu_profile_running.store(false, std::memory_order_release);
  }
  CpuProfileRun(const CpuProfileRun&) = delete;
  CpuProfileRun& operator=(const CpuProfileRun&) = delete;

  bool started() const noexcept { return started_; }

  // Stops the profiler and reads what it wrote.
  std::string finish() {
    // Called only after started() was true, so api_ is set; clearing started_ keeps the destructor
    // from stopping a second time. A file that cannot be read yields an empty string, which the
    // caller answers with 500.
    api_->stop();
    started_ = false;
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
  const ProfilerApi* api_ = nullptr;
  bool started_ = false;
};

http::Task<void> serve_cpu_profile(http::ResponseWriter& w, http::Request& r) {
  std::chrono::seconds span = window(r.raw_query, 30);
  // exchange claims the slot atomically, so of two concurrent requests only one sees false. The
  // refused request returns before any CpuProfileRun exists, so it never clears the winner's flag.
  if (cpu_profile_running.exchange(true, std::memory_order_acq_rel)) {
    write_plain(w, 500,
                "Could not enable CPU profiling: another CPU profile is being taken; try again "
                "when it ends\n");
    co_return;
  }
  // Built only after the slot is won; from here on, every return releases it.
  CpuProfileRun run;
  if (!run.started()) {
    write_plain(w, 500, "Could not enable CPU profiling: the profiler did not start\n");
    co_return;
  }
  co_await window_of(span, r);
  // The profile is small and this runs on a side listener's own thread, not
  // on one of the API's: reading it back in place is fine.
  std::string profile = run.finish();
  if (profile.empty()) {
    write_plain(w, 500, "Could not read the CPU profile\n");
    co_return;
  }
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", "attachment; filename=\"profile\"");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write(profile);
}

http::Task<void> serve_symbol(http::ResponseWriter& w, http::Request& r) {
  std::string input = r.raw_query;
  if (r.method == "POST") {
    // Reads one byte past the limit so that an over-long body can be told apart from one exactly
    // at the limit.
    auto body = co_await http::read_all(*r.body, kSymbolBodyLimit + 1);
    if (!body) {
      write_plain(w, 400, "could not read the request body: " + body.error().text() + "\n");
      co_return;
    }
    if (body->size() > kSymbolBodyLimit) {
      write_plain(w, 413, "too many addresses\n");
      co_return;
    }
    input = std::move(*body);
  }
  // The "num_symbols: 1" header is sent whatever the input; then one line follows per resolved
  // address.
  std::string out = "num_symbols: 1\n";
  std::string_view rest = input;
  while (!rest.empty()) {
    std::size_t plus = rest.find('+');
    std::string_view word = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    // Trailing newline, CR and space are trimmed, so "0x4a2f10+0x4a3000\n" gives two clean words.
    // Words without a 0x prefix, with stray characters, or equal to zero are skipped, and
    // addresses that do not resolve produce no line.
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) {
      word.remove_suffix(1);
    }
    if (!word.starts_with("0x") && !word.starts_with("0X")) continue;
    std::uintptr_t pc = 0;
    auto [end, ec] = std::from_chars(word.data() + 2, word.data() + word.size(), pc, 16);
    if (ec != std::errc() || end != word.data() + word.size() || pc == 0) continue;
    if (auto name = logging::symbol_name(pc)) out += fmt::format("{:#x} {}\n", pc, *name);
  }
  write_plain(w, 200, out);
}

// Owns the one running trace, as CpuProfileRun owns the profile.
class TraceRun {
 public:
  // begin_trace fails while another trace is running; started_ then stays false, so the destructor
  // leaves that other trace alone.
  explicit TraceRun(RequestJournal& journal) : journal_(journal) {
    started_ = journal_.begin_trace();
  }
  ~TraceRun() {
    // Ending the trace on destruction discards its entries; this is reached when the wait is
    // abandoned before finish.
    if (started_) (void)journal_.end_trace();
  }
  TraceRun(const TraceRun&) = delete;
  TraceRun& operator=(const TraceRun&) = delete;
  bool started() const noexcept { return started_; }
  RequestJournal::Trace finish() {
    started_ = false;
    return journal_.end_trace();
  }

 private:
  RequestJournal& journal_;
  bool started_ = false;
};

std::string micros(std::chrono::nanoseconds span) {
  // Converts nanoseconds to the microsecond units of trace-event JSON with three decimals:
  // 1'234'567 ns gives "1234.567".
  return fmt::format("{}.{:03}", span.count() / 1000, span.count() % 1000);
}

// Emits a "thread_name" metadata event the first time each thread appears, then one complete ("X")
// event per request. Each ts is relative to the trace's start, so timestamps begin near zero.
// Requests past the limit are reported as requests_left_out. Thread names come from a snapshot
// taken now, so a thread that has since exited is labelled "thread <id>".
std::string trace_json(const RequestJournal::Trace& trace) {
  const int pid = static_cast<int>(getpid());
  std::string out = fmt::format(
      "{{\"displayTimeUnit\":\"ms\",\"otherData\":{{\"requests_left_out\":{}}},\"traceEvents\":[",
      trace.dropped);
  bool first = true;
  auto next = [&] {
    if (!first) out += ",";
    first = false;
    out += "\n";
  };
  // Names for the threads that served requests, so the viewer shows them.
  std::map<long, std::string> names;
  for (const ThreadInfo& t : threads()) names[t.id] = t.name;
  std::map<long, bool> named;
  for (const auto& entry : trace.entries) {
    const ServedRequest& req = entry.request;
    if (!named[req.thread]) {
      named[req.thread] = true;
      next();
      out += fmt::format(
          "{{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":{},\"tid\":{},\"args\":{{\"name\":", pid,
          req.thread);
      logging::append_json_string(
          out, names.count(req.thread) ? names[req.thread] : fmt::format("thread {}", req.thread));
      out += "}}";
    }
    next();
    out += "{\"name\":";
    logging::append_json_string(out, entry.name());
    out += fmt::format(
        ",\"cat\":\"request\",\"ph\":\"X\",\"ts\":{},\"dur\":{},\"pid\":{},\"tid\":{},"
        "\"args\":{{\"status\":{}}}}}",
        micros(req.began - trace.began), micros(req.elapsed), pid, req.thread, req.status);
  }
  out += "\n]}\n";
  return out;
}

}  // namespace

http::Handler pprof_index_handler() { return serve_index; }

http::Handler cmdline_handler() { return serve_cmdline; }

http::Handler cpu_profile_handler() { return serve_cpu_profile; }

http::Handler symbol_handler() { return serve_symbol; }

http::Handler trace_handler(RequestJournal& journal) {
  return [&journal](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    // Parses the window the same way as the CPU profile, but defaults to 1 s.
    std::chrono::seconds span = window(r.raw_query, 1);
    TraceRun run(journal);
    if (!run.started()) {
      write_plain(w, 500,
                  "Could not enable tracing: another trace is being taken; try again when it "
                  "ends\n");
      co_return;
    }
    // While this coroutine waits, the journal itself collects the requests that routes record.
    co_await window_of(span, r);
    std::string body = trace_json(run.finish());
    w.header().set("Content-Type", "application/json");
    w.header().set("Content-Disposition", "attachment; filename=\"trace.json\"");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.write(body);
  };
}

// Each call builds fresh handlers; the trace handler uses the process journal.
std::vector<std::pair<std::string, http::Handler>> pprof_routes() {
  return {{"/debug/pprof/", pprof_index_handler()},
          {"/debug/pprof/cmdline", cmdline_handler()},
          {"/debug/pprof/profile", cpu_profile_handler()},
          {"/debug/pprof/symbol", symbol_handler()},
          {"/debug/pprof/trace", trace_handler()}};
}

// Routes added before a refusal stay in the table.
Status add_pprof_routes(http::RouteTable& table) {
  for (auto& [pattern, handler] : pprof_routes()) {
    if (Status refused = table.add(pattern, std::move(handler))) return refused;
  }
  return std::nullopt;
}

}  // namespace hosting::profiling
