#pragma once

// Internal to hosting/http: the watch for the peer's close while a handler
// runs. How each input keeps it is in plain_input.cpp and tls_input.cpp;
// starting it and cancelling the request in connection_watch.cpp.

#include <optional>

#include "hosting/context/context.h"

namespace hosting::http::detail {

// The watch that stays on while a handler runs, once the body is consumed,
// so that a peer's close is noticed and cancels the request.
struct PeerWatch {
  bool pending = false;  // the watch is on and has seen neither bytes nor an end
  bool eof = false;      // the peer sent end of stream
  bool failed = false;   // the connection broke under a read
  // The context of the request whose handler runs, cancelled when the client
  // goes away meanwhile.
  std::optional<context::Context> in_flight;

  // The peer has ended its side (or the connection broke) and a read has
  // seen it. A socket wait would then wait for readiness that never comes
  // (the reactor reports a new edge only), so the buffered bytes are parsed
  // alone, through EndedStream.
  bool gone() const noexcept { return eof || failed; }
};

}  // namespace hosting::http::detail
