/*
 * Loads the configuration file into a Config. On a load failure it prints one time-stamped line to
 * standard error and exits with status 1.
 */
#include "api/internal/config/load_or_exit.h"

#include <cstdio>
#include <cstdlib>

#include "hosting/common/local_time_prefix.h"
#include "hosting/configload/load.h"

namespace tolvaran::config {

void load_or_exit(const std::string& path, Config& config) {
  auto failed = hosting::configload::load(path, config);
  if (!failed) return;
  std::string line =
      hosting::local_time_prefix() + "error: config file " + path + ", " + failed->text();
  // The library's error text may or may not end in a newline, so one is added only when it is
  // missing.
  if (line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace tolvaran::config
