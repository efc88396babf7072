// Plain TCP input: the socket is read and written without waiting
// (socket_io.h), and waited on for readiness only when a read found
// nothing; the peer watch is a look at the socket once the thread is back
// in its event loop.

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "hosting/http/connection_impl.h"
#include "hosting/http/socket_io.h"

namespace hosting::http::detail {

void PlainInput::open(Conn& c) {
  error_code ignored;
  c.socket().non_blocking(true, ignored);
}

Task<bool> PlainInput::handshake(Conn&) { co_return true; }

bool PlainInput::yields_before_request(Conn& c) {
  c.peer_watch_.pending = false;                         // the watch ends with its request
  if (c.buffer_.size() == 0) c.buffer_.shrink_to_fit();  // idle: back to the pool
  // Serving on without a wait: let the thread's other work run first, so
  // that no client holds the thread and the next request is likely in by
  // then.
  return !c.input_pending_;
}

InputState PlainInput::begin_request(Conn& c) {
  c.head_clock_ = Clock::now();
  c.head_clock_fresh_ = true;
  c.io_.start_read_period(c.head_clock_, c.state_->read_timeout);
  return input_now(c);
}

// Takes what the socket holds if nothing is buffered. `waiting`: nothing
// yet.
InputState PlainInput::input_now(Conn& c) {
  if (c.buffer_.size() > 0) return InputState::ready;
  if (c.closed_ || c.peer_watch_.gone()) return InputState::closing;
  if (c.input_pending_) return InputState::waiting;
  error_code ec;
  std::size_t n = read_now(c.socket().native_handle(), c.input_space(), ec);
  if (!ec) {
    c.buffer_.commit(n);
    return InputState::ready;
  }
  c.buffer_.shrink_to_fit();
  return ec == asio::error::would_block ? InputState::waiting : InputState::closing;
}

Task<bool> PlainInput::await_input(Conn& c) {
  for (;;) {
    if (!c.begin_read()) co_return false;
    c.head_clock_fresh_ = false;
    co_await wait_readable(c);
    c.io_.reading = false;
    if (c.closed_ || c.io_.read_timed_out) co_return false;
    switch (input_now(c)) {
      case InputState::ready:
        co_return true;
      case InputState::closing:
        co_return false;
      case InputState::waiting:
        break;
    }
  }
}

error_code PlainInput::parse_head_now(Conn& c) {
  error_code ec;
  SocketNow now{c.socket().native_handle()};
  bhttp::read_header(now, c.buffer_, *c.parser_, ec);
  return ec;
}

Task<error_code> PlainInput::read_head(Conn& c) {
  error_code ec = asio::error::would_block;
  while (ec == asio::error::would_block) {
    if (!c.begin_read()) break;
    c.head_clock_fresh_ = false;
    co_await wait_readable(c);
    c.io_.reading = false;
    if (c.closed_ || c.io_.read_timed_out) break;
    SocketNow now{c.socket().native_handle()};
    bhttp::read_header(now, c.buffer_, *c.parser_, ec);
  }
  co_return ec;
}

void PlainInput::read_body_now(Conn& c, error_code& ec) {
  SocketNow now{c.socket().native_handle()};
  bhttp::read_some(now, c.buffer_, *c.parser_, ec);
}

Task<error_code> PlainInput::await_body(Conn& c) {
  co_await wait_readable(c);
  c.io_.reading = false;
  if (c.io_.read_timed_out) co_return asio::error::timed_out;
  co_return asio::error::would_block;
}

void PlainInput::send_now(Conn& c, SendBuffers& buffers, error_code& ec) {
  std::size_t sent = detail::send_now(c.socket().native_handle(), buffers, ec);
  if (ec == asio::error::would_block) ec = {};
  for (auto& b : buffers) {
    std::size_t skip = std::min(sent, b.size());
    b += skip;
    sent -= skip;
  }
}

Task<error_code> PlainInput::write(Conn& c, SendBuffers buffers) {
  auto [ec, n] = co_await asio::async_write(c.stream_, buffers, kNothrow);
  co_return ec;
}

// The watch reads only once the thread is back in its event loop: a
// handler that never gives the thread back could not have seen a close any
// earlier.
void PlainInput::start_watch(Conn& c, std::size_t) {
  c.post([self = c.shared_from_this(), id = c.body_.request_id] { watch(*self, id); });
}

// Runs once the thread is back in its event loop: the handler of request
// `request` has given the thread back, or has ended (then nothing is left
// to watch).
void PlainInput::watch(Conn& c, std::uint64_t request) {
  if (c.closed_ || !c.peer_watch_.pending || request != c.body_.request_id || c.input_pending_) {
    return;
  }
  watch_read(c);
}

// The watch's look at the socket while a handler runs: bytes of a
// pipelined next request are kept and end the watch, as does the peer's
// end or a broken connection, which cancel the request. Nothing there: the
// watch stays on, a readiness wait out.
void PlainInput::watch_read(Conn& c) {
  if (c.read_size() == 0) {  // full of pipelined bytes: nothing more to read
    c.peer_watch_.pending = false;
    return;
  }
  error_code ec;
  std::size_t n = read_now(c.socket().native_handle(), c.input_space(), ec);
  if (ec == asio::error::would_block) {
    queue_wait(c);
    return;
  }
  c.peer_watch_.pending = false;
  if (!ec) {
    c.buffer_.commit(n);
    return;
  }
  if (ec == asio::error::eof) {
    c.peer_watch_.eof = true;
  } else {
    c.peer_watch_.failed = true;
  }
  c.cancel_in_flight();
}

// The readiness wait has ended: it resumes the serving coroutine if that
// waits, else it belongs to the watch.
void PlainInput::input_done(Conn& c, const error_code& ec, std::size_t) {
  c.input_pending_ = false;
  if (c.waiter_) {
    c.resume_waiter();
    return;
  }
  if (c.closed_) return;
  if (ec) {
    if (ec != asio::error::operation_aborted && c.peer_watch_.pending) {
      c.peer_watch_.pending = false;
      c.peer_watch_.failed = true;
      c.cancel_in_flight();
    }
    return;
  }
  if (c.peer_watch_.pending) watch_read(c);
}

Task<void> PlainInput::discard_input(Conn& c) {
  auto discard = discard_buffer();
  while (!c.closed_ && c.begin_read()) {
    error_code ec;
    read_now(c.socket().native_handle(), asio::buffer(discard.data(), discard.size()), ec);
    if (ec == asio::error::would_block) {
      co_await wait_readable(c);
      c.io_.reading = false;
      if (c.io_.read_timed_out) break;
    } else if (ec) {
      break;
    }
  }
  c.io_.reading = false;
}

// Parks the serving coroutine until the socket is readable, queuing the
// readiness wait first when none is out. A wait re-arms the socket's
// readiness report, so bytes that came while nothing waited are reported
// at once.
Task<void> PlainInput::wait_readable(Conn& c) {
  if (!c.input_pending_) queue_wait(c);
  return c.park();
}

void PlainInput::queue_wait(Conn& c) {
  c.input_pending_ = true;
  c.socket().async_wait(tcp::socket::wait_read, Conn::InputDone(c.shared_from_this()));
}

}  // namespace hosting::http::detail
