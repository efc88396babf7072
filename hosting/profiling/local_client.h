#pragma once

#include <string_view>

namespace hosting::profiling {

// Whether a peer may see the request and event pages: true when the host
// part of its address ("ip:port", "[ip6]:port") is "localhost", "127.0.0.1"
// or "::1". Only the connection's own peer address counts; forwarding
// headers are never trusted for this.
bool is_local_client(std::string_view remote_addr);

}  // namespace hosting::profiling
