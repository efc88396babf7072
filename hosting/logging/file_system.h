#pragma once

#include <sys/uio.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "hosting/common/error.h"

namespace hosting::logging {

// "<op> <path>: <system error text>" for the errno of the failed call.
Error os_error(std::string_view op, std::string_view path);
// "open <path>: <text>" for the errno of a failed open_regular_file().
Error open_error(std::string_view path);

// The non-empty parts joined by "/" and cleaned lexically: repeated "/" and
// "." parts removed, ".." removing the part before it. Empty when every part
// is empty.
std::string join_path(std::initializer_list<std::string_view> parts);

// Everything before the last "/" ("." without one, "/" for a root entry).
std::string parent_directory(const std::string& path);

// Creates the directory and every missing parent with permission bits 0755.
Status make_directories(const std::string& path);

// Writes the parts (at most IOV_MAX) in order with as many writev calls as
// it takes, advancing `parts` past what was written. Stops at the first
// failure: a full or failing disk must not stop the service.
void write_all(int fd, iovec* parts, int count);

}  // namespace hosting::logging
