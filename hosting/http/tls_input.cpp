// TLS input: the stream cannot be read without waiting, so every read is
// an asynchronous one through the parser, and the peer watch is a
// background read into the buffer, as the serving side's reads are.

#include <fmt/format.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "hosting/http/connection_impl.h"
#include "hosting/http/socket_io.h"

namespace hosting::http::detail {

void TlsInput::open(Conn& c) { c.buffer_.reserve(kInitialBuffer); }

Task<bool> TlsInput::handshake(Conn& c) {
  c.io_.start_read_period(Clock::now(), c.state_->read_timeout);
  c.begin_read();
  auto [ec] = co_await c.stream_.async_handshake(asio::ssl::stream_base::server, kNothrow);
  c.io_.reading = false;
  if (!ec) co_return true;
  if (c.state_->error_log && !is_peer_close(ec)) {
    c.state_->error_log(fmt::format("http: TLS handshake error from {}: {}", c.peer_,
                                    c.io_.read_timed_out ? std::string(kTimeout) : ec.message()));
  }
  co_return false;
}

bool TlsInput::yields_before_request(Conn&) { return false; }

InputState TlsInput::begin_request(Conn&) { return InputState::waiting; }

Task<bool> TlsInput::await_input(Conn& c) {
  c.head_clock_fresh_ = false;
  c.io_.start_read_period(Clock::now(), c.state_->read_timeout);
  if (c.peer_watch_.pending) {
    // The background read of the last request doubles as the idle wait,
    // unless the next request is already buffered: then it must end before
    // the parser reads. A cancelled read has taken no bytes.
    if (c.buffer_.size() > 0) {
      error_code ignored;
      c.socket().cancel(ignored);
    }
    c.begin_read();
    while (c.peer_watch_.pending && !c.closed_) co_await c.park();
    c.io_.reading = false;
  }
  if (c.buffer_.size() > 0) co_return true;
  if (c.closed_ || c.peer_watch_.gone()) co_return false;
  if (c.buffer_.capacity() > kShrinkAbove) c.buffer_.shrink_to_fit();
  if (!c.begin_read()) co_return false;
  auto [ec, n] = co_await c.stream_.async_read_some(c.buffer_.prepare(c.read_size()), kNothrow);
  c.io_.reading = false;
  if (ec) co_return false;
  c.buffer_.commit(n);
  co_return true;
}

error_code TlsInput::parse_head_now(Conn&) { return asio::error::would_block; }

Task<error_code> TlsInput::read_head(Conn& c) {
  c.head_clock_fresh_ = false;
  c.begin_read();
  auto [ec, n] = co_await bhttp::async_read_header(c.stream_, c.buffer_, *c.parser_, kNothrow);
  c.io_.reading = false;
  co_return ec;
}

void TlsInput::read_body_now(Conn&, error_code& ec) { ec = asio::error::would_block; }

Task<error_code> TlsInput::await_body(Conn& c) {
  auto [ec, n] = co_await bhttp::async_read_some(c.stream_, c.buffer_, *c.parser_, kNothrow);
  co_return ec;
}

void TlsInput::send_now(Conn&, SendBuffers&, error_code&) {}

Task<error_code> TlsInput::write(Conn& c, SendBuffers buffers) {
  auto [ec, n] = co_await asio::async_write(c.stream_, buffers, kNothrow);
  co_return ec;
}

void TlsInput::start_watch(Conn& c, std::size_t n) {
  c.stream_.async_read_some(c.buffer_.prepare(n), Conn::InputDone(c.shared_from_this()));
}

// The background read has ended: what it read is kept for the next
// request; the peer's end or a broken connection cancels the request.
void TlsInput::input_done(Conn& c, const error_code& ec, std::size_t n) {
  c.peer_watch_.pending = false;
  if (!ec) {
    c.buffer_.commit(n);
  } else if (ec != asio::error::operation_aborted && !c.closed_) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      c.peer_watch_.eof = true;
    } else {
      c.peer_watch_.failed = true;
    }
    c.cancel_in_flight();
  }
  c.resume_waiter();
}

Task<void> TlsInput::discard_input(Conn& c) {
  auto discard = discard_buffer();
  while (!c.closed_ && c.begin_read()) {
    auto [ec, n] =
        co_await c.socket().async_read_some(asio::buffer(discard.data(), discard.size()), kNothrow);
    c.io_.reading = false;
    if (ec) break;
  }
}

}  // namespace hosting::http::detail
