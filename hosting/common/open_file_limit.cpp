/*
 * Lifts the descriptor soft limit to the hard limit; re-reading after setrlimit reports the limit
 * actually in force even when the raise is refused.
 */
#include "hosting/common/open_file_limit.h"

namespace hosting {

rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace hosting
