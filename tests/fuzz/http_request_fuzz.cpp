// Bytes from a client through the server's connection code: the HTTP
// parser, the checks on the request head, chunked framing, 100-continue,
// body reads of odd sizes, draining of unread bodies, keep-alive and
// pipelining, and the replies framed for all of it. The connection is
// served over a local socket pair exactly as the listener serves an
// accepted socket.
//
// Input: byte 0 chooses how the client splits its writes and the header
// limit, byte 1 how the handler reads the body; the rest is what the client
// sends before it half-closes and reads every reply to the end.

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosting/http/body_reader.h"
#include "hosting/http/connection.h"  // the connection itself, as the listener drives it
#include "support/fuzz_input.h"

namespace {

namespace asio = boost::asio;
using hosting::http::Request;
using hosting::http::ResponseWriter;
using hosting::http::Task;
using tolvaran::fuzz::FuzzInput;

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);

// How the handler treats the body, from the input's second byte.
enum class BodyUse { read_all, read_bounded, ignore, read_once };

Task<void> handle(ResponseWriter& w, Request& r, BodyUse use, std::size_t piece) {
  std::vector<char> buffer(piece);
  std::size_t total = 0;
  std::string failure;
  switch (use) {
    case BodyUse::read_all:
      for (;;) {
        auto got = co_await r.body->read(buffer);
        if (!got) {
          failure = got.error().text();
          break;
        }
        if (*got == 0) break;
        total += *got;
      }
      break;
    case BodyUse::read_bounded: {
      std::string body;
      auto failed = co_await hosting::http::read_into(*r.body, body, 1000,
                                                      r.content_length.value_or(0));
      if (failed) failure = failed->text();
      total = body.size();
      break;
    }
    case BodyUse::ignore:
      break;
    case BodyUse::read_once: {
      auto got = co_await r.body->read(buffer);
      if (got) total = *got;
      break;
    }
  }
  if (!failure.empty()) w.write_header(400);
  w.header().set("Content-Type", "text/plain");
  w.write(r.method + " " + r.path + "?" + r.raw_query + " " + std::to_string(total) + " " +
          failure);
}

Task<void> send(asio::local::stream_protocol::socket& client, std::string_view bytes,
                std::size_t piece) {
  while (!bytes.empty()) {
    std::size_t n = std::min(piece, bytes.size());
    auto [ec, written] = co_await asio::async_write(client, asio::buffer(bytes.data(), n), kNothrow);
    if (ec) co_return;  // the server closed; what it answered is still read
    bytes.remove_prefix(n);
    // Let the server read this piece before the next one arrives.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  boost::system::error_code ignored;
  client.shutdown(asio::socket_base::shutdown_send, ignored);
}

Task<void> receive(asio::local::stream_protocol::socket& client, std::string& replies) {
  char buffer[4096];
  for (;;) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(buffer), kNothrow);
    replies.append(buffer, n);
    if (ec) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t split = input.byte();
  const std::uint8_t reading = input.byte();
  const std::string_view bytes = input.rest();

  const std::size_t piece = (split & 0x0f) == 0 ? bytes.size() + 1 : std::size_t{1} << ((split & 0x0f) - 1);
  static constexpr std::size_t kHeaderLimits[] = {1 << 20, 64, 512, 4096};
  const auto use = static_cast<BodyUse>(reading & 3);
  const std::size_t read_piece = std::size_t{1} << ((reading >> 2) & 7);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;

  asio::io_context ioc(1);
  // The connection code takes a TCP socket; an AF_UNIX stream behaves the
  // same for every call it makes (the peer address is merely meaningless).
  asio::ip::tcp::socket server(ioc);
  server.assign(asio::ip::tcp::v4(), fds[0]);
  asio::local::stream_protocol::socket client(ioc);
  client.assign(asio::local::stream_protocol(), fds[1]);

  auto state = std::make_shared<hosting::http::detail::ServeState>();
  state->header_limit = kHeaderLimits[(split >> 4) & 3];
  state->handler = [use, read_piece](ResponseWriter& w, Request& r) {
    return handle(w, r, use, read_piece);
  };
  hosting::http::detail::start_connection(std::move(server), state);

  std::string replies;
  asio::co_spawn(ioc, send(client, bytes, piece), asio::detached);
  asio::co_spawn(ioc, receive(client, replies), asio::detached);
  ioc.run();

  // Whatever the input, the server speaks HTTP/1.1 or nothing at all.
  tolvaran::fuzz::check(replies.empty() || replies.starts_with("HTTP/1.1 "),
                        "a reply that is not HTTP/1.1");
  return 0;
}
