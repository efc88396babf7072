#include "api/service_main.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/internal/config/config.h"
#include "api/internal/config/load_or_exit.h"
#include "api/internal/handler/routes.h"
#include "api/internal/svc/service_context.h"
#include "hosting/common/open_file_limit.h"
#include "hosting/common/quote.h"
#include "hosting/logging/logger.h"
#include "hosting/logging/stack_trace.h"
#include "hosting/server/create_server.h"
#include "hosting/server/exit_signals.h"
#include "hosting/statistics/resource_usage.h"
#include "hosting/tracing/setup/tracing_setup.h"

namespace {

constexpr std::string_view kDefaultConfigFile = "etc/tolvaran.yaml";

std::string usage(std::string_view program) {
  return "Usage of " + std::string(program) + ":\n  -f string\n    \tthe config file (default " +
         hosting::quote(kDefaultConfigFile) + ")\n";
}

// Standard option syntax: -f value, -f=value, --f value, --f=value, the last
// one given winning. Parsing stops at the first argument that is not an
// option ("-" alone included) and after "--"; what follows is ignored.
// Returns the exit status when the process must end here: 0 after -h or
// -help, 2 after a bad option. Everything goes to standard error.
std::optional<int> parse_command_line(int argc, char** argv, std::string& config_file) {
  std::string_view program = argc > 0 ? argv[0] : "";
  auto fail = [&](const std::string& message) {
    std::string text = message + "\n" + usage(program);
    std::fputs(text.c_str(), stderr);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      if (name.size() == 1) break;
      name.remove_prefix(1);
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      std::fputs(usage(program).c_str(), stderr);
      return 0;
    }
    if (name != "f") return fail("flag provided but not defined: -" + std::string(name));
    if (!value) {
      if (i + 1 >= argc) return fail("flag needs an argument: -f");
      value = argv[++i];
    }
    config_file = std::string(*value);
  }
  return std::nullopt;
}

}  // namespace

namespace tolvaran {

int run_service(int argc, char** argv,
                const std::function<void(hosting::server::Server&)>& add_routes) {
  // The C library makes the local zone's names on the first conversion and
  // keeps them: made here, before any thread, every log line's conversion
  // only reads them (and ThreadSanitizer, blind to the library's own lock,
  // sees that order).
  {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
  }
  // Before any thread starts, so only the watcher sees SIGTERM and SIGINT.
  // The process still ends as killed by the signal; on the way, every line
  // queued for a log file reaches its file and the queued spans are
  // exported (for at most 2 s).
  hosting::server::block_exit_signals();
  hosting::server::watch_exit_signals(
      [] {
        hosting::logging::close_for_exit();
        hosting::tracing::flush_tracing(std::chrono::seconds(2));
      },
      std::chrono::seconds(5));

  // Runs from the very start, before the configuration is read (after the
  // signal mask, which its thread inherits).
  hosting::statistics::start_resource_usage_task();

  std::string config_file(kDefaultConfigFile);
  if (auto status = parse_command_line(argc, argv, config_file)) return *status;

  tolvaran::config::Config config;
  tolvaran::config::load_or_exit(config_file, config);

  hosting::raise_open_file_limit();
  hosting::logging::preload_stack_symbols();
  auto created = hosting::server::create_server(config);
  if (!created) {
    hosting::logging::report_setup_failure(created.error().text());
    return 1;
  }
  std::unique_ptr<hosting::server::Server> server = std::move(created.value());
  auto service_context = tolvaran::svc::NewServiceContext(config);
  tolvaran::handler::RegisterHandlers(*server, service_context);
  if (add_routes) add_routes(*server);

  std::string banner =
      "Starting server at " + config.Host + ":" + std::to_string(config.Port) + "...\n";
  std::fputs(banner.c_str(), stdout);
  std::fflush(stdout);

  try {
    server->start();
  } catch (const hosting::server::StartFailure& failure) {
    // The error entry is already written; the stop step closes the log
    // writers before the failure is reported as uncaught.
    server->stop();
    std::string report =
        "panic: " + std::string(failure.what()) + "\n\n" + hosting::logging::current_stack();
    if (report.back() != '\n') report += '\n';
    std::fputs(report.c_str(), stderr);
    return 2;
  }
  server->stop();
  return 0;
}

}  // namespace tolvaran
