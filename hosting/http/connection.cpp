// The serving loop of a connection: one request after another, each one's
// head, handler and reply; a reject for a bad head; the linger after a
// closing reply. Input and output go through the input policy
// (connection_input.h); the family's other files are listed in
// connection_impl.h.

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/http/read.hpp>
#include <ctime>
#include <tuple>

#include "hosting/common/token.h"
#include "hosting/http/connection_impl.h"
#include "hosting/http/response_head.h"
#include "hosting/http/socket_io.h"

namespace hosting::http::detail {
namespace {

using boost::system::error_code;

// After the reply of a connection we close, the peer's further bytes are
// read and dropped this long, so the close does not turn into a reset that
// destroys the reply before the peer has read it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

// The Date value, remade once the wall clock's second has passed. `now` is
// the steady clock, which the caller reads anyway; the wall clock is read
// only when the second it was last read in is over.
std::string_view http_date_now(Clock::time_point now) {
  thread_local Clock::time_point remake_at = Clock::time_point::min();
  thread_local std::string text;
  if (now >= remake_at) {
    auto wall = std::chrono::system_clock::now();
    text = http_date(wall);
    auto into_second = wall.time_since_epoch() % std::chrono::seconds(1);
    remake_at = now + (std::chrono::seconds(1) - into_second);
  }
  return text;
}

std::string error_reply(int code) {
  std::string text = fmt::format("{} {}", code, status_reason(code));
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      text, text.size(), text);
}

std::string format_peer(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

template <class Input>
void spawn_connection(typename Input::Stream stream, std::shared_ptr<const ServeState> state,
                      std::string peer) {
  auto executor = stream.get_executor();
  auto conn =
      std::make_shared<Connection<Input>>(std::move(stream), std::move(state), std::move(peer));
  asio::co_spawn(executor, conn->run(conn), asio::detached);
}

}  // namespace

template <class Input>
Connection<Input>::Connection(Stream stream, std::shared_ptr<const ServeState> state,
                              std::string peer)
    : stream_(std::move(stream)),
      state_(std::move(state)),
      peer_(std::move(peer)),
      buffer_(state_->header_limit + 16 * 1024),
      watchdog_(stream_.get_executor()) {
  watchdog_.expires_at(kNever);
  Input::open(*this);
}

template <class Input>
Task<void> Connection<Input>::run(std::shared_ptr<Connection> self) {
  (void)self;  // held so the connection outlives its serving coroutine
  if (!co_await Input::handshake(*this)) {
    shut();
    co_return;
  }
  Step step = Step::next;
  while (step == Step::next && !closed_) step = co_await serve_one();
  if (step == Step::linger && !closed_ && !body_.reading) co_await linger();
  shut();
}

// One request: its head, the handler, the reply. The steps that need no
// waiting run inline, so that a request whose bytes are in costs no
// coroutine frames beyond this one and the reply's.
template <class Input>
Task<Step> Connection<Input>::serve_one() {
  if (Input::yields_before_request(*this)) co_await yield();
  switch (Input::begin_request(*this)) {
    case InputState::ready:
      break;
    case InputState::closing:
      co_return Step::close;
    case InputState::waiting:
      if (!co_await Input::await_input(*this)) co_return Step::close;
      break;
  }

  error_code ec = start_head();
  if (ec == asio::error::would_block) ec = co_await Input::read_head(*this);
  if (ec) co_return co_await head_failed(ec);
  io_.write = deadline_after(head_clock_fresh_ ? head_clock_ : Clock::now(), state_->write_timeout);

  PooledRequest pooled;
  Request& req = pooled.request();
  const RequestHead head = parsed_head();
  if (auto refused = request_from_head(head, req)) co_return co_await reject(*refused);
  start_body(head, req);
  const ReplyShape shape{head.method == "HEAD", head.version, parser_->keep_alive()};
  reply_.reset();
  if (head.method == "OPTIONS" && head.target == "*") {
    // Server-wide OPTIONS never reaches the handler.
    reply_.write_header(200);
    co_return co_await respond(shape);
  }

  // The handler; one that throws gets the connection closed without a
  // reply.
  req.body = start_request(pooled);
  bool failed = false;
  try {
    co_await state_->handler(reply_, req);
  } catch (const std::exception& e) {
    failed = true;
    log_handler_failure(e.what());
  } catch (...) {
    failed = true;
    log_handler_failure("unknown exception");
  }
  peer_watch_.in_flight.reset();
  ++body_.request_id;
  if (failed) co_return Step::close;
  co_return co_await respond(shape);
}

// Starts the next request head in a fresh parser, with the head's own
// read period (the clock read just before serves when nothing has waited
// since), and parses what is there. would_block: the rest must be waited
// for.
template <class Input>
boost::system::error_code Connection<Input>::start_head() {
  if (!head_clock_fresh_) head_clock_ = Clock::now();
  head_clock_fresh_ = true;
  io_.start_read_period(head_clock_, state_->read_timeout);
  drop_parser();
  parser_.emplace(std::piecewise_construct, std::make_tuple(),
                  std::make_tuple(ArenaAllocator<char>(&head_arena_)));
  parser_->header_limit(static_cast<std::uint32_t>(state_->header_limit));
  parser_->body_limit(boost::none);  // bodies are streamed; their limits are the stages'
  if (!peer_watch_.gone()) return Input::parse_head_now(*this);
  error_code ec;
  EndedStream ended;
  bhttp::read_header(ended, buffer_, *parser_, ec);
  return ec;
}

// A head that could not be read: a peer gone or too slow closes the
// connection; a bad one is answered first.
template <class Input>
Task<Step> Connection<Input>::head_failed(error_code ec) {
  if (closed_ || io_.read_timed_out || is_peer_close(ec) || ec == asio::error::operation_aborted ||
      ec == asio::error::would_block) {
    co_return Step::close;
  }
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    co_return co_await reject(431);
  }
  co_return co_await reject(400);
}

template <class Input>
RequestHead Connection<Input>::parsed_head() {
  const auto& message = parser_->get();
  fields_.clear();
  for (const auto& field : message) fields_.push_back({field.name_string(), field.value()});
  RequestHead head;
  head.method = message.method_string();
  head.target = message.target();
  head.version = static_cast<int>(message.version());
  head.fields = fields_;
  head.chunked = parser_->chunked();
  if (auto length = parser_->content_length()) head.content_length = *length;
  return head;
}

template <class Input>
void Connection<Input>::start_body(const RequestHead& head, const Request& req) {
  const bool done = parser_->is_done();
  body_.start(done,
              head.version >= 11 && !done && iequals(req.headers.get("Expect"), "100-continue"));
}

// The request is about to go to the handler: the peer watch starts with it
// once there is no body left to read. Returns the request's body.
template <class Input>
std::shared_ptr<BodyReader> Connection<Input>::start_request(PooledRequest& pooled) {
  Request& req = pooled.request();
  auto body = pooled.body(this->shared_from_this(), body_.request_id);
  req.remote_addr.assign(peer_);
  req.tls = Input::kTls;
  peer_watch_.in_flight = req.context;
  if (body_.done) start_background_read();
  return body;
}

template <class Input>
void Connection<Input>::log_handler_failure(std::string_view why) {
  if (state_->error_log) state_->error_log(fmt::format("http: panic serving {}: {}", peer_, why));
}

template <class Input>
Task<Step> Connection<Input>::reject(int code) {
  io_.write = deadline_after(state_->write_timeout);
  std::string reply = error_reply(code);
  if (!begin_write()) co_return Step::close;
  error_code ec = co_await Input::write(*this, {asio::buffer(reply), asio::const_buffer()});
  io_.writing = false;
  co_return ec ? Step::close : Step::linger;
}

template <class Input>
Task<Step> Connection<Input>::respond(ReplyShape shape) {
  bool close = !shape.keep_alive || reply_asks_close(reply_.headers());
  if (!body_.done) {
    if (body_blocks_next()) {
      close = true;
    } else if (!close && !co_await drain_body()) {
      close = true;
    }
  }
  // The thread holds log lines back, this request's access entry among
  // them: the reply waits until the loop has written them.
  if (held_output::pending()) co_await wait_for_held_output();
  if (closed_) co_return Step::close;

  // The body is held until its last byte has gone, however slowly the
  // client reads: a large one takes its room from the budget first, and is
  // cut to the room it gets.
  ReplyBudget::Hold hold;
  if (state_->reply_budget != nullptr) {
    hold = state_->reply_budget->take(reply_.body().size());
    reply_.cut_body(hold.granted());
  }
  const Clock::time_point now = Clock::now();
  const std::string_view body = compose_reply(shape, close, now);
  if (!begin_write(now)) co_return Step::close;  // too late: the client gets no reply
  SendBuffers buffers{asio::buffer(head_), asio::buffer(body)};
  error_code ec;
  // Usually the stream takes the whole reply at once; only a rest waits.
  Input::send_now(*this, buffers, ec);
  if (!ec && buffers[0].size() + buffers[1].size() > 0) ec = co_await Input::write(*this, buffers);
  io_.writing = false;
  // Sent (or failed): a large body is not kept for the next request.
  reply_.reset();
  hold.release();
  if (ec || closed_) co_return Step::close;
  if (head_.capacity() > kShrinkAbove) head_.shrink_to_fit();
  // The parser's header fields are its only heap memory; an idle keep-alive
  // connection need not hold them until its next request.
  if (!close) drop_parser();
  co_return close ? Step::linger : Step::next;
}

// The body left unread keeps the connection from carrying another request:
// a read of it is still under way elsewhere, the stream is out of step, the
// client still waits for 100 Continue, or too much of it is left to drain.
template <class Input>
bool Connection<Input>::body_blocks_next() {
  if (body_.reading || body_.broken || body_.awaits_continue()) return true;
  return parser_->content_length_remaining().value_or(0) > kDrainLimit;
}

// The reply's head into `head_`; returns the body to send after it.
template <class Input>
std::string_view Connection<Input>::compose_reply(ReplyShape shape, bool close,
                                                  Clock::time_point now) {
  ConnectionToken token = ConnectionToken::none;
  if (close) {
    token = ConnectionToken::close;
  } else if (shape.version == 10) {
    token = ConnectionToken::keep_alive;
  }
  head_.clear();
  append_response_head(head_, reply_, {shape.head_request, token, http_date_now(now)});
  if (shape.head_request || !status_allows_body(reply_.status())) return {};
  return reply_.body();
}

template <class Input>
Task<void> Connection<Input>::linger() {
  error_code ec;
  socket().shutdown(tcp::socket::shutdown_send, ec);
  // Nothing is left unread once the peer has ended: closing cannot reset.
  if (ec || peer_watch_.gone()) co_return;
  io_.read = Clock::now() + kLingerTime;
  io_.read_timed_out = false;
  // A watch's read is already out: it ends with the close.
  if (peer_watch_.pending) co_return;
  co_await Input::discard_input(*this);
}

#define TOLVARAN_SERVING_LOOP(Input)                                                       \
  template Connection<Input>::Connection(Input::Stream, std::shared_ptr<const ServeState>, \
                                         std::string);                                     \
  template Task<void> Connection<Input>::run(std::shared_ptr<Connection>);
TOLVARAN_SERVING_LOOP(PlainInput)
TOLVARAN_SERVING_LOOP(TlsInput)
#undef TOLVARAN_SERVING_LOOP

void start_connection(tcp::socket socket, std::shared_ptr<const ServeState> state) {
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  socket.set_option(tcp::no_delay(true), ec);
  std::string peer = format_peer(remote);
  if (state->tls != nullptr) {
    auto& tls = *state->tls;
    spawn_connection<TlsInput>(TlsInput::Stream(std::move(socket), tls), std::move(state),
                               std::move(peer));
  } else {
    spawn_connection<PlainInput>(std::move(socket), std::move(state), std::move(peer));
  }
}

}  // namespace hosting::http::detail
