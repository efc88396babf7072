// A request's body as the connection streams it: pulled through the parser
// only when the handler reads, 100 Continue sent before the first read, and
// what the handler left drained after the reply when it is small.

#include "hosting/http/connection_body.h"

#include <boost/beast/http/read.hpp>

#include "hosting/http/connection_impl.h"
#include "hosting/http/socket_io.h"

namespace hosting::http::detail {

using boost::system::error_code;

template <class Input>
Task<Result<std::size_t>> Connection<Input>::read_body(std::shared_ptr<ConnectionCore> self,
                                                       std::uint64_t request, std::span<char> out) {
  (void)self;  // held for the read
  if (auto refused = body_unreadable(request, out)) co_return std::move(*refused);
  body_.reading = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{body_.reading};

  if (body_.awaits_continue()) {
    if (auto failed = co_await send_continue()) co_return std::move(*failed);
  }
  for (;;) {
    if (closed_) co_return Error(std::string(kClosedBody));
    if (!begin_read()) {
      body_.broken = true;
      co_return Error(std::string(kTimeout));
    }
    auto& body = parser_->get().body();
    body.data = out.data();
    body.size = out.size();
    body.more = true;
    error_code ec;
    if (peer_watch_.gone()) {
      EndedStream ended;
      bhttp::read_some(ended, buffer_, *parser_, ec);
    } else {
      Input::read_body_now(*this, ec);
      if (ec == asio::error::would_block) {
        if (out.size() == parser_->get().body().size) {
          ec = co_await Input::await_body(*this);        // nothing yet: wait
          if (ec == asio::error::would_block) continue;  // ready: read again
        } else {
          ec = {};  // some of the body came from the buffer
        }
      }
    }
    io_.reading = false;
    std::size_t got = out.size() - parser_->get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return body_read_failed(ec);
    if (parser_->is_done()) {
      body_.done = true;
      // The body is in: the watch for the peer's close can start.
      if (peer_watch_.in_flight) start_background_read();
    }
    if (got > 0 || body_.done) co_return got;
  }
}

// Why a read of request `request`'s body into `out` cannot go to the
// stream, if it cannot: the request is over, another read is under way,
// the body has ended (0) or broke.
template <class Input>
std::optional<Result<std::size_t>> Connection<Input>::body_unreadable(std::uint64_t request,
                                                                      std::span<char> out) {
  if (request != body_.request_id || closed_) return Error(std::string(kClosedBody));
  if (body_.reading) return Error("http: concurrent Read on Body");
  if (body_.done) {
    if (peer_watch_.in_flight) start_background_read();
    return std::size_t{0};
  }
  if (body_.broken) return Error(std::string(kUnexpectedEof));
  if (out.empty()) return Error("http: read into an empty buffer");
  return std::nullopt;
}

// The client waits for 100 Continue before it sends the body: sent when the
// body is first read, so that a request refused without reading its body
// is never sent.
template <class Input>
Task<std::optional<Error>> Connection<Input>::send_continue() {
  body_.continue_sent = true;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (!begin_write()) {
    body_.broken = true;
    co_return Error(std::string(kTimeout));
  }
  error_code ec = co_await Input::write(*this, {asio::buffer(kContinue), asio::const_buffer()});
  io_.writing = false;
  if (ec) {
    body_.broken = true;
    co_return Error(ec.message());
  }
  co_return std::nullopt;
}

// A failed read leaves the stream out of step for good.
template <class Input>
Result<std::size_t> Connection<Input>::body_read_failed(const error_code& ec) {
  body_.broken = true;
  if (io_.read_timed_out) return Error(std::string(kTimeout));
  if (closed_ || ec == asio::error::operation_aborted) return Error(std::string(kClosedBody));
  if (is_peer_close(ec)) {
    peer_watch_.eof = true;
    return Error(std::string(kUnexpectedEof));
  }
  return Error(ec.message());
}

// Reads and drops what the handler left of the body; false when too much
// was left or the read failed.
template <class Input>
Task<bool> Connection<Input>::drain_body() {
  std::uint64_t total = 0;
  while (!body_.done) {
    auto got = co_await read_body(nullptr, body_.request_id, discard_buffer());
    if (!got) co_return false;
    total += *got;
    if (total > kDrainLimit) co_return false;
  }
  co_return true;
}

#define TOLVARAN_BODY_STREAM(Input)                                                                \
  template Task<Result<std::size_t>> Connection<Input>::read_body(std::shared_ptr<ConnectionCore>, \
                                                                  std::uint64_t, std::span<char>); \
  template Task<bool> Connection<Input>::drain_body();
TOLVARAN_BODY_STREAM(PlainInput)
TOLVARAN_BODY_STREAM(TlsInput)
#undef TOLVARAN_BODY_STREAM

}  // namespace hosting::http::detail
