#pragma once

#include <sys/resource.h>

namespace hosting {

// Raises the soft limit on open descriptors to the hard limit and returns
// the soft limit now in force (0 when it cannot be read). Every connection
// holds a descriptor; the common soft default of 1024 would turn a few
// thousand idle keep-alive clients into accept failures while the hard limit
// allows far more.
rlim_t raise_open_file_limit();

}  // namespace hosting
