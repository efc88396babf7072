#include "hosting/http/connection.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <ctime>
#include <optional>
#include <tuple>

#include "hosting/common/token.h"
#include "hosting/context/context.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/http/connection_count.h"
#include "hosting/http/path.h"
#include "hosting/http/response_head.h"

namespace hosting::http::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
constexpr Clock::time_point kNever = Clock::time_point::max();
// Unread body left after the reply is read and dropped up to this much so
// the connection can be kept; a longer rest closes it.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
constexpr std::size_t kInitialBuffer = 4096;
// A buffer grown by one large request is given back once it is empty, so
// idle connections stay small.
constexpr std::size_t kShrinkAbove = 64 * 1024;
// After the reply of a connection we close, the peer's further bytes are
// read and dropped this long, so the close does not turn into a reset that
// destroys the reply before the peer has read it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

constexpr std::string_view kClosedBody = "http: invalid Read on closed Body";
constexpr std::string_view kTimeout = "i/o timeout";
constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// Bytes read only to be dropped. Shared by the connections of one thread:
// nobody reads what lands here.
std::span<char> discard_buffer() {
  thread_local std::array<char, 16 * 1024> buffer;
  return buffer;
}

std::string_view http_date_now() {
  thread_local std::time_t cached = -1;
  thread_local std::string text;
  auto now = std::chrono::system_clock::now();
  std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != cached) {
    text = http_date(now);
    cached = second;
  }
  return text;
}

// Zero means no time-out; one too long for the clock saturates to "never".
Clock::time_point deadline_after(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNever;
  return context::saturating_after(Clock::now(), d);
}

bool is_peer_close(const error_code& ec) {
  return ec == asio::error::eof || ec == bhttp::error::end_of_stream ||
         ec == bhttp::error::partial_message || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

// A Host value is a host name, an IPv4 address or a bracketed IPv6
// literal, with an optional port: the characters of an authority without
// user information. Anything else (spaces, "/", controls) is refused rather
// than passed on to handlers and logs as the server's name.
bool valid_host(std::string_view host) {
  for (unsigned char c : host) {
    if (std::isalnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case '~': case '%': case ':': case '[': case ']':
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// True when a Transfer-Encoding value names a coding other than chunked.
bool has_coding_other_than_chunked(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (const auto semi = coding.find(';'); semi != std::string_view::npos) {
      coding = coding.substr(0, semi);
      while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    }
    if (!coding.empty() && !iequals(coding, "chunked")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string error_reply(int code) {
  std::string text = fmt::format("{} {}", code, status_reason(code));
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      text, text.size(), text);
}

std::atomic<std::int64_t> open_connection_count{0};

// Counts its connection among the open ones for as long as it lives; one
// atomic add when a connection starts and one when it ends.
class OpenConnectionMark {
 public:
  OpenConnectionMark() noexcept { open_connection_count.fetch_add(1, std::memory_order_relaxed); }
  ~OpenConnectionMark() { open_connection_count.fetch_sub(1, std::memory_order_relaxed); }
  OpenConnectionMark(const OpenConnectionMark&) = delete;
  OpenConnectionMark& operator=(const OpenConnectionMark&) = delete;
};

// The body side of a connection, seen by the request's BodyReader.
class ConnectionCore {
 public:
  virtual ~ConnectionCore() = default;
  virtual Task<Result<std::size_t>> read_body(std::uint64_t request, std::span<char> out) = 0;
};

// A request's body: valid only while its request is the connection's
// current one; afterwards every read fails.
class ConnectionBody final : public BodyReader {
 public:
  ConnectionBody(std::shared_ptr<ConnectionCore> conn, std::uint64_t request)
      : conn_(std::move(conn)), request_(request) {}

  Task<Result<std::size_t>> read(std::span<char> out) override {
    auto conn = conn_;  // the connection outlives this read even if the body is dropped
    co_return co_await conn->read_body(request_, out);
  }

 private:
  std::shared_ptr<ConnectionCore> conn_;
  std::uint64_t request_;
};

enum class Step { next, close, linger };

// Stands in for the connection's stream once its input has ended: the
// parser takes what is buffered, and a read for more finds the end at once.
struct EndedStream {
  template <class Buffers>
  std::size_t read_some(const Buffers&, error_code& ec) {
    ec = asio::error::eof;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers&) {
    throw boost::system::system_error(asio::error::eof);
  }
};

template <class Stream>
class Connection final : public ConnectionCore,
                         public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

  Connection(Stream stream, std::shared_ptr<const ServeState> state, std::string peer)
      : stream_(std::move(stream)),
        state_(std::move(state)),
        peer_(std::move(peer)),
        buffer_(state_->header_limit + 16 * 1024),
        watchdog_(stream_.get_executor()),
        wake_(stream_.get_executor()) {
    buffer_.reserve(kInitialBuffer);
  }

  Task<void> run(std::shared_ptr<Connection> self);
  Task<Result<std::size_t>> read_body(std::uint64_t request, std::span<char> out) override;

 private:
  Task<void> watch(std::shared_ptr<Connection> self);
  Task<Step> serve_one();
  Task<bool> await_input();
  Task<Step> reject(int code);
  Task<Step> respond(bool head_request, int version, bool keep_alive);
  Task<Result<std::size_t>> read_body_bytes(std::span<char> out);
  Task<bool> drain_body();
  Task<void> linger();
  void start_background_read();
  void on_background_read(const error_code& ec, std::size_t n);
  void cancel_in_flight();
  // The peer has ended its side (or the connection broke) and a read has
  // seen it. A socket read would then wait for readiness that never comes
  // (Asio waits for a new edge after a read that found the end), so the
  // buffered bytes are parsed alone, through EndedStream.
  bool peer_gone() const noexcept { return peer_eof_ || peer_failed_; }

  // Deadlines: the watchdog timer waits for the earliest deadline of the
  // kinds of I/O now pending and acts when it passes.
  Clock::time_point next_deadline() const {
    Clock::time_point t = kNever;
    if (reading_ && !read_timed_out_) t = std::min(t, read_deadline_);
    if (writing_) t = std::min(t, write_deadline_);
    return t;
  }
  void arm() {
    Clock::time_point t = next_deadline();
    if (t < watchdog_.expiry()) watchdog_.expires_at(t);
  }
  bool begin_read() {
    if (read_timed_out_ || Clock::now() >= read_deadline_) {
      read_timed_out_ = true;
      return false;
    }
    reading_ = true;
    arm();
    return true;
  }
  bool begin_write() {
    if (Clock::now() >= write_deadline_) return false;
    writing_ = true;
    arm();
    return true;
  }
  auto& socket() { return beast::get_lowest_layer(stream_); }
  std::size_t read_size() const {
    std::size_t room = buffer_.max_size() - buffer_.size();
    return std::min(room, std::max<std::size_t>(512, buffer_.capacity() - buffer_.size()));
  }
  void shut() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    watchdog_.cancel();
    wake_.cancel();
  }

  OpenConnectionMark counted_;
  Stream stream_;
  std::shared_ptr<const ServeState> state_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  asio::steady_timer watchdog_;
  asio::steady_timer wake_;  // cancelled when the background read ends
  BufferedResponseWriter reply_;
  std::string head_;

  Clock::time_point read_deadline_ = kNever;
  Clock::time_point write_deadline_ = kNever;
  bool reading_ = false;
  bool writing_ = false;
  bool read_timed_out_ = false;
  bool closed_ = false;

  std::uint64_t request_id_ = 0;  // bumped when a request ends: its body goes stale
  bool body_done_ = true;
  bool body_reading_ = false;
  bool body_broken_ = false;  // a body read failed: the stream cannot be resynchronised
  bool expect_continue_ = false;
  bool continue_sent_ = false;

  bool background_pending_ = false;
  bool peer_eof_ = false;     // the peer sent end of stream
  bool peer_failed_ = false;  // the connection broke under a read
  // The context of the request whose handler runs, cancelled when the client
  // goes away meanwhile.
  std::optional<context::Context> in_flight_;
};

template <class Stream>
Task<void> Connection<Stream>::run(std::shared_ptr<Connection> self) {
  asio::co_spawn(stream_.get_executor(), watch(self), asio::detached);
  if constexpr (kTls) {
    read_deadline_ = deadline_after(state_->read_timeout);
    begin_read();
    auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kNothrow);
    reading_ = false;
    if (ec) {
      if (state_->error_log && !is_peer_close(ec)) {
        state_->error_log(fmt::format("http: TLS handshake error from {}: {}", peer_,
                                      read_timed_out_ ? std::string(kTimeout) : ec.message()));
      }
      shut();
      co_return;
    }
  }
  Step step = Step::next;
  while (step == Step::next && !closed_) step = co_await serve_one();
  if (step == Step::linger && !closed_ && !body_reading_) co_await linger();
  shut();
}

template <class Stream>
Task<void> Connection<Stream>::watch(std::shared_ptr<Connection> self) {
  (void)self;  // held so the connection outlives its watchdog
  while (!closed_) {
    watchdog_.expires_at(next_deadline());
    co_await watchdog_.async_wait(kNothrow);
    if (closed_) break;
    Clock::time_point now = Clock::now();
    if (reading_ && !read_timed_out_ && now >= read_deadline_) {
      read_timed_out_ = true;
      error_code ignored;
      socket().cancel(ignored);
    }
    if (writing_ && now >= write_deadline_) shut();
  }
}

template <class Stream>
Task<bool> Connection<Stream>::await_input() {
  read_deadline_ = deadline_after(state_->read_timeout);
  read_timed_out_ = false;
  if (background_pending_) {
    // The background read of the last request doubles as the idle wait,
    // unless the next request is already buffered: then it must end before
    // the parser reads. A cancelled read has taken no bytes.
    if (buffer_.size() > 0) {
      error_code ignored;
      socket().cancel(ignored);
    }
    begin_read();
    while (background_pending_ && !closed_) {
      wake_.expires_at(kNever);
      co_await wake_.async_wait(kNothrow);
    }
    reading_ = false;
  }
  if (buffer_.size() > 0) co_return true;
  if (closed_ || peer_eof_ || peer_failed_) co_return false;
  if (buffer_.capacity() > kShrinkAbove) buffer_.shrink_to_fit();
  if (!begin_read()) co_return false;
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(read_size()), kNothrow);
  reading_ = false;
  if (ec) co_return false;
  buffer_.commit(n);
  co_return true;
}

template <class Stream>
Task<Step> Connection<Stream>::reject(int code) {
  write_deadline_ = deadline_after(state_->write_timeout);
  std::string reply = error_reply(code);
  if (!begin_write()) co_return Step::close;
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(reply), kNothrow);
  writing_ = false;
  co_return ec ? Step::close : Step::linger;
}

template <class Stream>
Task<Step> Connection<Stream>::serve_one() {
  if (!co_await await_input()) co_return Step::close;

  read_deadline_ = deadline_after(state_->read_timeout);
  read_timed_out_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_->header_limit));
  parser_->body_limit(boost::none);  // bodies are streamed; their limits are the stages'
  error_code hec;
  if (peer_gone()) {
    EndedStream ended;
    bhttp::read_header(ended, buffer_, *parser_, hec);
  } else {
    begin_read();
    std::tie(hec, std::ignore) =
        co_await bhttp::async_read_header(stream_, buffer_, *parser_, kNothrow);
    reading_ = false;
  }
  if (hec) {
    if (closed_ || read_timed_out_ || is_peer_close(hec) || hec == asio::error::operation_aborted) {
      co_return Step::close;
    }
    if (hec == bhttp::error::header_limit || hec == bhttp::error::buffer_overflow) {
      co_return co_await reject(431);
    }
    co_return co_await reject(400);
  }
  write_deadline_ = deadline_after(state_->write_timeout);

  auto& message = parser_->get();
  const int version = static_cast<int>(message.version());  // the parser takes only 1.x

  Request req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  req.version = version;
  auto target = parse_request_target(req.target);
  if (!target) co_return co_await reject(400);
  req.path = std::move(target->path);
  req.raw_query = std::move(target->raw_query);
  std::size_t hosts = 0;
  bool bad_host = false;
  bool other_coding = false;
  bool has_transfer_encoding = false;
  for (const auto& field : message) {
    req.headers.add(field.name_string(), field.value());
    if (field.name() == bhttp::field::host) {
      ++hosts;
      bad_host = bad_host || !valid_host(field.value());
    } else if (field.name() == bhttp::field::transfer_encoding) {
      has_transfer_encoding = true;
      other_coding = other_coding || has_coding_other_than_chunked(field.value());
    }
  }
  if (hosts > 1 || (version >= 11 && hosts == 0) || bad_host) co_return co_await reject(400);
  // A body framed by anything but chunked cannot be delimited; guessing
  // would let a peer smuggle a request past a proxy.
  if (has_transfer_encoding && !parser_->chunked()) co_return co_await reject(400);
  // A coding under the chunked framing (gzip, chunked) that we would not
  // undo: the handler would take compressed bytes for the body.
  if (other_coding) co_return co_await reject(501);

  if (parser_->chunked()) {
    req.content_length.reset();
  } else {
    req.content_length = parser_->content_length().value_or(0);
  }
  body_done_ = parser_->is_done();
  body_reading_ = false;
  body_broken_ = false;
  continue_sent_ = false;
  expect_continue_ =
      version >= 11 && !body_done_ && iequals(req.headers.get("Expect"), "100-continue");
  const bool keep_alive = parser_->keep_alive();
  const bool head_request = req.method == "HEAD";

  reply_.reset();
  if (req.method == "OPTIONS" && req.target == "*") {
    // Server-wide OPTIONS never reaches the handler.
    reply_.write_header(200);
    co_return co_await respond(head_request, version, keep_alive);
  }

  req.body = std::make_shared<ConnectionBody>(this->shared_from_this(), request_id_);
  req.remote_addr = peer_;
  req.tls = kTls;
  in_flight_ = req.context;
  if (body_done_) start_background_read();
  bool failed = false;
  try {
    co_await state_->handler(reply_, req);
  } catch (const std::exception& e) {
    failed = true;
    if (state_->error_log) {
      state_->error_log(fmt::format("http: panic serving {}: {}", peer_, e.what()));
    }
  } catch (...) {
    failed = true;
    if (state_->error_log) {
      state_->error_log(fmt::format("http: panic serving {}: unknown exception", peer_));
    }
  }
  in_flight_.reset();
  ++request_id_;
  if (failed) co_return Step::close;
  co_return co_await respond(head_request, version, keep_alive);
}

template <class Stream>
Task<Step> Connection<Stream>::respond(bool head_request, int version, bool keep_alive) {
  bool close = !keep_alive || reply_asks_close(reply_.headers());
  if (!body_done_) {
    if (body_reading_ || body_broken_ || (expect_continue_ && !continue_sent_)) {
      // A read of the body is still under way elsewhere, the stream is out
      // of step, or the client still waits for 100 Continue: the
      // connection cannot carry another request.
      close = true;
    } else if (parser_->content_length_remaining().value_or(0) > kDrainLimit) {
      close = true;
    } else if (!close && !co_await drain_body()) {
      close = true;
    }
  }
  if (closed_) co_return Step::close;

  ConnectionToken token = ConnectionToken::none;
  if (close) {
    token = ConnectionToken::close;
  } else if (version == 10) {
    token = ConnectionToken::keep_alive;
  }
  head_.clear();
  append_response_head(head_, reply_, {head_request, token, http_date_now()});
  std::string_view body;
  if (!head_request && status_allows_body(reply_.status())) body = reply_.body();

  if (!begin_write()) co_return Step::close;  // too late: the client gets no reply
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body)};
  auto [ec, n] = co_await asio::async_write(stream_, buffers, kNothrow);
  writing_ = false;
  if (ec || closed_) co_return Step::close;
  if (head_.capacity() > kShrinkAbove) head_.shrink_to_fit();
  co_return close ? Step::linger : Step::next;
}

template <class Stream>
Task<bool> Connection<Stream>::drain_body() {
  std::uint64_t total = 0;
  while (!body_done_) {
    auto got = co_await read_body_bytes(discard_buffer());
    if (!got) co_return false;
    total += *got;
    if (total > kDrainLimit) co_return false;
  }
  co_return true;
}

template <class Stream>
Task<void> Connection<Stream>::linger() {
  error_code ec;
  socket().shutdown(tcp::socket::shutdown_send, ec);
  // Nothing is left unread once the peer has ended: closing cannot reset.
  if (ec || peer_gone()) co_return;
  read_deadline_ = Clock::now() + kLingerTime;
  read_timed_out_ = false;
  if (background_pending_) co_return;  // a read is already out; it ends with the close
  while (!closed_ && begin_read()) {
    auto [rec, n] = co_await socket().async_read_some(
        asio::buffer(discard_buffer().data(), discard_buffer().size()), kNothrow);
    reading_ = false;
    if (rec) break;
  }
}

template <class Stream>
Task<Result<std::size_t>> Connection<Stream>::read_body(std::uint64_t request,
                                                        std::span<char> out) {
  if (request != request_id_ || closed_) co_return Error(std::string(kClosedBody));
  if (body_reading_) co_return Error("http: concurrent Read on Body");
  auto got = co_await read_body_bytes(out);
  if (got && body_done_ && request == request_id_ && in_flight_) start_background_read();
  co_return got;
}

template <class Stream>
Task<Result<std::size_t>> Connection<Stream>::read_body_bytes(std::span<char> out) {
  if (body_done_) co_return std::size_t{0};
  if (body_broken_) co_return Error(std::string(kUnexpectedEof));
  if (out.empty()) co_return Error("http: read into an empty buffer");
  body_reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{body_reading_};

  if (expect_continue_ && !continue_sent_) {
    continue_sent_ = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!begin_write()) {
      body_broken_ = true;
      co_return Error(std::string(kTimeout));
    }
    auto [wec, wn] = co_await asio::async_write(stream_, asio::buffer(kContinue), kNothrow);
    writing_ = false;
    if (wec) {
      body_broken_ = true;
      co_return Error(wec.message());
    }
  }
  for (;;) {
    if (closed_) co_return Error(std::string(kClosedBody));
    if (!begin_read()) {
      body_broken_ = true;
      co_return Error(std::string(kTimeout));
    }
    auto& body = parser_->get().body();
    body.data = out.data();
    body.size = out.size();
    body.more = true;
    error_code ec;
    if (peer_gone()) {
      EndedStream ended;
      bhttp::read_some(ended, buffer_, *parser_, ec);
    } else {
      std::tie(ec, std::ignore) =
          co_await bhttp::async_read_some(stream_, buffer_, *parser_, kNothrow);
    }
    reading_ = false;
    std::size_t got = out.size() - parser_->get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      body_broken_ = true;
      if (read_timed_out_) co_return Error(std::string(kTimeout));
      if (closed_ || ec == asio::error::operation_aborted)
        co_return Error(std::string(kClosedBody));
      if (is_peer_close(ec)) {
        peer_eof_ = true;
        co_return Error(std::string(kUnexpectedEof));
      }
      co_return Error(ec.message());
    }
    if (parser_->is_done()) body_done_ = true;
    if (got > 0 || body_done_) co_return got;
  }
}

template <class Stream>
void Connection<Stream>::start_background_read() {
  if (background_pending_ || closed_) return;
  if (peer_eof_ || peer_failed_) {
    // The peer is known to be gone: say so once the current step is over.
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this()] { self->cancel_in_flight(); });
    return;
  }
  std::size_t n = read_size();
  if (n == 0) return;  // buffer full of pipelined bytes: no watch this time
  background_pending_ = true;
  stream_.async_read_some(buffer_.prepare(n),
                          [self = this->shared_from_this()](const error_code& ec, std::size_t got) {
                            self->on_background_read(ec, got);
                          });
}

template <class Stream>
void Connection<Stream>::on_background_read(const error_code& ec, std::size_t n) {
  background_pending_ = false;
  if (!ec) {
    buffer_.commit(n);
  } else if (ec != asio::error::operation_aborted && !closed_) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      peer_eof_ = true;
    } else {
      peer_failed_ = true;
    }
    cancel_in_flight();
  }
  wake_.cancel();
}

template <class Stream>
void Connection<Stream>::cancel_in_flight() {
  if (!in_flight_) return;
  auto ctx = *in_flight_;  // callbacks may end the request and reset in_flight_
  ctx.cancellation().cancel();
}

std::string format_peer(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace

void start_connection(tcp::socket socket, std::shared_ptr<const ServeState> state) {
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return;  // already gone
  socket.set_option(tcp::no_delay(true), ec);
  std::string peer = format_peer(remote);
  auto executor = socket.get_executor();
  if (state->tls != nullptr) {
    using TlsStream = asio::ssl::stream<tcp::socket>;
    auto& tls = *state->tls;
    auto conn = std::make_shared<Connection<TlsStream>>(TlsStream(std::move(socket), tls),
                                                        std::move(state), std::move(peer));
    asio::co_spawn(executor, conn->run(conn), asio::detached);
  } else {
    auto conn = std::make_shared<Connection<tcp::socket>>(std::move(socket), std::move(state),
                                                          std::move(peer));
    asio::co_spawn(executor, conn->run(conn), asio::detached);
  }
}

}  // namespace hosting::http::detail

namespace hosting::http {

std::int64_t open_connections() noexcept {
  return detail::open_connection_count.load(std::memory_order_relaxed);
}

}  // namespace hosting::http
