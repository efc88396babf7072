// Format-and-write of a typical access entry (JSON, five fields) through the
// console output (to /dev/null) and through a rotating log file, in entries
// per second. The logger must never be the bottleneck of the server: the
// goals are at least one million JSON entries per second formatted on one
// core, and file mode keeping up with console mode with eight writer threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hosting/logging/context_logger.h"
#include "hosting/logging/file_outputs.h"
#include "hosting/logging/line_encoder.h"
#include "hosting/logging/logger.h"
#include "hosting/settings/settings.h"

namespace {

using namespace hosting;
using namespace hosting::logging;

class NullWriter final : public LogWriter {
 public:
  Status write(std::string_view) override { return std::nullopt; }
  Status close() override { return std::nullopt; }
};

context::Context traced_context() {
  context::Context ctx;
  context::SpanContext span;
  for (int i = 0; i < 16; ++i) span.trace_id[i] = static_cast<std::uint8_t>(0x10 + i);
  for (int i = 0; i < 8; ++i) span.span_id[i] = static_cast<std::uint8_t>(0xa0 + i);
  ctx.set_span_context(span);
  return ctx;
}

void write_access_entry(const ContextLogger& log) {
  log.with_duration(std::chrono::microseconds(12345))
      .infof("[HTTP] {} - {} {} - {} - {}", 200, "POST", "/tolvaran/clue/add", "10.0.0.7",
             "Go-http-client/1.1");
}

std::shared_ptr<LogOutputs> outputs_to(std::shared_ptr<LogWriter> w) {
  auto o = std::make_shared<LogOutputs>();
  o->info = o->error = o->severe = o->slow = o->stat = w;
  o->stack = std::make_shared<StackThrottle>(w, std::chrono::milliseconds(0));
  return o;
}

// Formatting alone: the line is built and handed to a writer that drops it.
void BM_FormatJsonEntry(benchmark::State& state) {
  static Logger logger;
  static std::once_flag once;
  std::call_once(once, [] { logger.install(outputs_to(std::make_shared<NullWriter>())); });
  ContextLogger log(traced_context(), logger);
  for (auto _ : state) write_access_entry(log);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatJsonEntry)->Threads(1)->Threads(8)->UseRealTime();

// Console mode: standard output redirected to /dev/null, one write per line.
void BM_ConsoleJsonEntry(benchmark::State& state) {
  static Logger logger;
  static int saved = -1;
  if (state.thread_index() == 0) {
    std::fflush(stdout);
    saved = ::dup(STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  ContextLogger log(traced_context(), logger);
  for (auto _ : state) write_access_entry(log);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
}
BENCHMARK(BM_ConsoleJsonEntry)->Threads(1)->Threads(8)->UseRealTime();

// File mode: the five log files in a temporary directory; lines are queued
// to the writer thread of "access.log". Built once, closed at exit.
struct FileLogger {
  FileLogger() {
    std::string templ = (std::filesystem::temp_directory_path() / "logging-bench-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    settings::LogSettings s;
    s.Mode = "file";
    s.Path = dir;
    s.Stat = true;
    error = logger.setup(s, [&] { return build_file_outputs(s, file_events(logger)); });
  }
  ~FileLogger() {
    logger.close();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  Logger logger;
  Status error;
};

void BM_FileJsonEntry(benchmark::State& state) {
  static FileLogger file;
  if (file.error) state.SkipWithError(file.error->text().c_str());
  ContextLogger log(traced_context(), file.logger);
  for (auto _ : state) write_access_entry(log);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileJsonEntry)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
