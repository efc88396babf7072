/*
 * Formats the current wall-clock time in the local zone as the prefix for standard-error lines.
 */
#include "hosting/common/local_time_prefix.h"

#include <ctime>

namespace hosting {

std::string local_time_prefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

}  // namespace hosting
