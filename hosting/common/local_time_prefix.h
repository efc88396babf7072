#pragma once

#include <string>

namespace hosting {

// "2006/01/02 15:04:05 " in local time: the prefix of every line the service
// writes to standard error outside the logger.
std::string local_time_prefix();

}  // namespace hosting
