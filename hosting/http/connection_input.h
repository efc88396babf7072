#pragma once

// Internal to hosting/http: the two ways a connection reads its input and
// sends its replies, as policies of the Connection template
// (connection_impl.h) with the same operations: plain TCP (plain_input.cpp)
// and TLS (tls_input.cpp). Includes Asio; never include it from other
// folders.
//
// One thread runs a connection (one event loop per thread), so nothing here
// is locked.
//
// Plain TCP: the connection reads the socket itself, without waiting
// (SocketNow), and waits for readiness with async_wait only when a read
// found nothing. The reply is sent the same way, so a request whose bytes
// are there when its turn comes costs one read and one send, and no
// operation of the event loop. Between requests the serving coroutine first
// lets the thread's other work run: under load the next request has arrived
// by then. The peer watch reads only once the thread returns to its event
// loop while a handler runs (its starter is posted): a handler that never
// gives the thread back could not have seen a close any earlier. An idle
// connection waits holding no read buffer.
//
// TLS: the stream cannot be read without waiting, so the watch is a
// background read into the buffer, as the serving side's reads are.
//
// Either way the serving coroutine parks on the pending operation through
// the connection's waiter, resumed straight from its completion.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstddef>
#include <cstdint>

#include "hosting/http/task.h"

namespace hosting::http::detail {

template <class Input>
class Connection;

// Where the input stands before a request head is parsed.
enum class InputState { ready, closing, waiting };

using boost::system::error_code;
using SendBuffers = std::array<boost::asio::const_buffer, 2>;

// Plain TCP. Every operation takes the connection it works for; the serving
// loop and the body stream call them and never ask which input they have.
struct PlainInput {
  using Stream = boost::asio::ip::tcp::socket;
  using Conn = Connection<PlainInput>;
  static constexpr bool kTls = false;

  // Sets the fresh connection's stream up.
  static void open(Conn& c);
  // Before any request: false when the connection is to close.
  static Task<bool> handshake(Conn& c);
  // A request has ended: true when the serving coroutine should let the
  // thread's other work run before the next one.
  static bool yields_before_request(Conn& c);
  // Starts the next head's read period and takes what is there.
  static InputState begin_request(Conn& c);
  // Bytes of the next request are in the buffer: true, or false when the
  // connection is to close.
  static Task<bool> await_input(Conn& c);
  // Parses the head from what is buffered and what is there without a
  // wait; would_block: the rest must be waited for (read_head).
  static error_code parse_head_now(Conn& c);
  static Task<error_code> read_head(Conn& c);
  // Body bytes into the parser's body buffer without a wait; would_block
  // when a wait is needed (await_body).
  static void read_body_now(Conn& c, error_code& ec);
  // would_block: the input is ready, read again.
  static Task<error_code> await_body(Conn& c);
  // Sends what the stream takes without a wait and drops it from
  // `buffers`; the rest goes by `write`.
  static void send_now(Conn& c, SendBuffers& buffers, error_code& ec);
  static Task<error_code> write(Conn& c, SendBuffers buffers);
  // Puts the peer watch on with room for `n` bytes.
  static void start_watch(Conn& c, std::size_t n);
  // The pending input operation has ended (`n`: bytes it read).
  static void input_done(Conn& c, const error_code& ec, std::size_t n);
  // After a closing reply: reads and drops the peer's bytes until it ends
  // or the read deadline passes.
  static Task<void> discard_input(Conn& c);

 private:
  static InputState input_now(Conn& c);
  static Task<void> wait_readable(Conn& c);
  static void queue_wait(Conn& c);
  static void watch(Conn& c, std::uint64_t request);
  static void watch_read(Conn& c);
};

// TLS: the same operations.
struct TlsInput {
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  using Conn = Connection<TlsInput>;
  static constexpr bool kTls = true;

  static void open(Conn& c);
  static Task<bool> handshake(Conn& c);
  static bool yields_before_request(Conn& c);
  static InputState begin_request(Conn& c);
  static Task<bool> await_input(Conn& c);
  static error_code parse_head_now(Conn& c);
  static Task<error_code> read_head(Conn& c);
  static void read_body_now(Conn& c, error_code& ec);
  static Task<error_code> await_body(Conn& c);
  static void send_now(Conn& c, SendBuffers& buffers, error_code& ec);
  static Task<error_code> write(Conn& c, SendBuffers buffers);
  static void start_watch(Conn& c, std::size_t n);
  static void input_done(Conn& c, const error_code& ec, std::size_t n);
  static Task<void> discard_input(Conn& c);
};

}  // namespace hosting::http::detail
