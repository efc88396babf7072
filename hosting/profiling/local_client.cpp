/*
 * Decides from the peer address alone whether a client counts as local.
 */
#include "hosting/profiling/local_client.h"

namespace hosting::profiling {

bool is_local_client(std::string_view remote_addr) {
  std::string_view host = remote_addr;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace hosting::profiling
