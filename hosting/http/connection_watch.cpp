// The watch for a peer gone while a handler runs: once the request's body
// is consumed the connection reads on in the background (each input its own
// way: connection_input.h); the peer's end, or a broken connection, cancels
// the request's context.

#include "hosting/http/connection_watch.h"

#include "hosting/http/connection_impl.h"

namespace hosting::http::detail {

template <class Input>
void Connection<Input>::start_background_read() {
  if (peer_watch_.pending || closed_) return;
  if (peer_watch_.gone()) {
    // The peer is known to be gone: say so once the current step is over.
    post([self = this->shared_from_this()] { self->cancel_in_flight(); });
    return;
  }
  std::size_t n = read_size();
  if (n == 0) return;  // buffer full of pipelined bytes: no watch this time
  peer_watch_.pending = true;
  Input::start_watch(*this, n);
}

template <class Input>
void Connection<Input>::cancel_in_flight() {
  if (!peer_watch_.in_flight) return;
  auto ctx = *peer_watch_.in_flight;  // callbacks may end the request and reset in_flight
  ctx.cancellation().cancel();
}

#define TOLVARAN_PEER_WATCH(Input)                          \
  template void Connection<Input>::start_background_read(); \
  template void Connection<Input>::cancel_in_flight();
TOLVARAN_PEER_WATCH(PlainInput)
TOLVARAN_PEER_WATCH(TlsInput)
#undef TOLVARAN_PEER_WATCH

}  // namespace hosting::http::detail
