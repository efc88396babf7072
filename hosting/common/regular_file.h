#pragma once

#include <sys/types.h>

#include <string>

namespace hosting {

// Opens `path` with `flags` (O_NONBLOCK and O_CLOEXEC added; `mode` when it
// creates the file) only when it is, or is created as, a regular file. A
// FIFO would hold open() until a reader came, and a device may act on being
// opened: the service never writes its logs or spans to either. Returns the
// descriptor, or -1 with errno set: EISDIR for a directory, ENXIO for any
// other file that is not regular, else the error of the failed call.
// O_NONBLOCK stays set; on a regular file it changes nothing.
int open_regular_file(const std::string& path, int flags, mode_t mode = 0);

// The text of an error of open_regular_file(): "not a regular file" for
// ENXIO, the system's text for any other.
std::string open_error_text(int code);

}  // namespace hosting
