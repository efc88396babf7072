#include "hosting/http/connection.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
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
#include <cerrno>
#include <ctime>
#include <optional>
#include <tuple>
#include <vector>

#include "hosting/common/held_output.h"
#include "hosting/common/token.h"
#include "hosting/context/context.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/http/connection_count.h"
#include "hosting/http/pooled_storage.h"
#include "hosting/http/request_head.h"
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
constexpr std::size_t kInitialBuffer = ReadBufferPool::kBlock;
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

// Zero means no time-out; one too long for the clock saturates to "never".
Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNever;
  return context::saturating_after(now, d);
}
Clock::time_point deadline_after(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNever;
  return context::saturating_after(Clock::now(), d);
}

// errno after a failed non-blocking socket call, as Asio reports it.
error_code last_socket_error() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
  return error_code(errno, asio::error::get_system_category());
}

bool is_peer_close(const error_code& ec) {
  return ec == asio::error::eof || ec == bhttp::error::end_of_stream ||
         ec == bhttp::error::partial_message || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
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
  // `self` is the connection itself, held by the read so that the
  // connection outlives it even if the body is dropped meanwhile.
  virtual Task<Result<std::size_t>> read_body(std::shared_ptr<ConnectionCore> self,
                                              std::uint64_t request, std::span<char> out) = 0;
};

// A request's body: valid only while its request is the connection's
// current one; afterwards every read fails. Reused for a later request
// (`bind`) only when nothing else holds it any more.
class ConnectionBody final : public BodyReader {
 public:
  void bind(std::shared_ptr<ConnectionCore> conn, std::uint64_t request) {
    conn_ = std::move(conn);
    request_ = request;
  }
  void unbind() noexcept { conn_.reset(); }

  Task<Result<std::size_t>> read(std::span<char> out) override {
    return conn_->read_body(conn_, request_, out);
  }

 private:
  std::shared_ptr<ConnectionCore> conn_;
  std::uint64_t request_ = 0;
};

// Requests come from a per-thread pool and go back once served, so that
// their strings and header entries keep their storage from one request to
// the next instead of being allocated anew, as does the body reader when
// no stage kept it. An idle connection holds none.
struct RequestSlot {
  Request request;
  std::shared_ptr<ConnectionBody> body;
};

class RequestPool {
 public:
  static std::unique_ptr<RequestSlot> take() {
    auto& free = mine().free;
    if (free.empty()) return std::make_unique<RequestSlot>();
    auto slot = std::move(free.back());
    free.pop_back();
    return slot;
  }

  // Drops what the request refers to (body, context, route values) and
  // keeps the slot unless the pool is full or the request grew large.
  static void give(std::unique_ptr<RequestSlot> slot) noexcept {
    Request& r = slot->request;
    r.body.reset();
    if (slot->body) {
      if (slot->body.use_count() == 1) {
        slot->body->unbind();
      } else {
        slot->body.reset();  // a stage still holds it: it stays bound, and stale
      }
    }
    auto& pool = mine();
    if (pool.free.size() >= kKeep || retained(r) > kKeepBytes) return;
    try {
      r.context = context::Context();
      r.path_vars.clear();
      r.headers.clear();
      pool.free.push_back(std::move(slot));
    } catch (...) {
    }
  }

 private:
  static constexpr std::size_t kKeep = 256;
  static constexpr std::size_t kKeepBytes = 4096;
  struct Pool {
    std::vector<std::unique_ptr<RequestSlot>> free;
  };
  static Pool& mine() {
    thread_local Pool pool;
    return pool;
  }
  static std::size_t retained(const Request& r) noexcept {
    return r.method.capacity() + r.target.capacity() + r.path.capacity() + r.raw_query.capacity() +
           r.remote_addr.capacity() + r.headers.storage();
  }
};

// Holds a pooled request for one serving step and gives it back after.
class PooledRequest {
 public:
  PooledRequest() : slot_(RequestPool::take()) {}
  ~PooledRequest() { RequestPool::give(std::move(slot_)); }
  PooledRequest(const PooledRequest&) = delete;
  PooledRequest& operator=(const PooledRequest&) = delete;

  Request& request() noexcept { return slot_->request; }
  // The request's body reader, bound to `conn`'s request `id`.
  std::shared_ptr<BodyReader> body(std::shared_ptr<ConnectionCore> conn, std::uint64_t id) {
    if (!slot_->body) slot_->body = std::make_shared<ConnectionBody>();
    slot_->body->bind(std::move(conn), id);
    return slot_->body;
  }

 private:
  std::unique_ptr<RequestSlot> slot_;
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

// Takes what the socket holds without waiting for more: a read finding
// nothing fails with would_block, and the caller waits for readiness.
template <class Conn>
struct SocketNow {
  Conn& conn;
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return conn.read_now(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

using ReadBuffer = beast::basic_flat_buffer<PooledAllocator<char>>;

using RequestParser = bhttp::request_parser<bhttp::buffer_body, ArenaAllocator<char>>;

// The time-outs of the I/O now pending. The watchdog timer waits for the
// earliest of them; a read that outlives its deadline is cancelled, a write
// that outlives its deadline closes the connection.
struct IoDeadlines {
  Clock::time_point read = kNever;
  Clock::time_point write = kNever;
  bool reading = false;
  bool writing = false;
  bool read_timed_out = false;  // sticky until the next read deadline is set

  Clock::time_point next() const {
    Clock::time_point t = kNever;
    if (reading && !read_timed_out) t = std::min(t, read);
    if (writing) t = std::min(t, write);
    return t;
  }
  void start_read_period(Clock::time_point now, std::chrono::nanoseconds timeout) {
    read = deadline_after(now, timeout);
    read_timed_out = false;
  }
};

// The body of the current request as the connection streams it.
struct BodyState {
  std::uint64_t request_id = 0;  // bumped when a request ends: its body goes stale
  bool done = true;
  bool reading = false;
  bool broken = false;  // a body read failed: the stream cannot be resynchronised
  bool expect_continue = false;
  bool continue_sent = false;
};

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

// How the input side works. One thread runs a connection (one event loop
// per thread), so nothing here is locked.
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
// `waiter_`, resumed straight from its completion.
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
        watchdog_(stream_.get_executor()) {
    watchdog_.expires_at(kNever);
    if constexpr (kTls) {
      buffer_.reserve(kInitialBuffer);
    } else {
      error_code ignored;
      socket().non_blocking(true, ignored);
    }
  }

  Task<void> run(std::shared_ptr<Connection> self);
  Task<Result<std::size_t>> read_body(std::shared_ptr<ConnectionCore> self, std::uint64_t request,
                                      std::span<char> out) override;

  // SocketNow's read: what the socket holds now, into `buffer`;
  // would_block when it holds nothing.
  std::size_t read_now(asio::mutable_buffer buffer, error_code& ec) {
    // The socket call itself: Asio's synchronous read costs more than the
    // call in its error handling.
    for (;;) {
      ssize_t n = ::recv(socket().native_handle(), buffer.data(), buffer.size(), 0);
      if (n > 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = buffer.size() == 0 ? error_code() : error_code(asio::error::eof);
        return 0;
      }
      if (errno == EINTR) continue;
      ec = last_socket_error();
      return 0;
    }
  }

 private:
  // Completion of the input side's pending operation: the readiness wait
  // (TCP) or the background read (TLS). If the event loop destroys it
  // unrun (it is shutting down), the serving coroutine parked on it goes
  // too: the two would otherwise keep each other alive.
  struct InputDone {
    std::shared_ptr<Connection> conn;
    explicit InputDone(std::shared_ptr<Connection> c) noexcept : conn(std::move(c)) {}
    InputDone(InputDone&&) noexcept = default;
    InputDone& operator=(InputDone&&) = delete;
    ~InputDone() {
      if (conn) conn->waiter_.reset();
    }
    void operator()(const error_code& ec) {
      auto c = std::move(conn);
      c->on_ready(ec);
    }
    void operator()(const error_code& ec, std::size_t n) {
      auto c = std::move(conn);
      c->on_background_read(ec, n);
    }
    void operator()() {  // a yield's turn has come
      auto c = std::move(conn);
      c->resume_waiter();
    }
  };

  struct WatchdogFired {
    std::shared_ptr<Connection> conn;
    void operator()(const error_code& ec) const { conn->on_watchdog(ec); }
  };

  using Waiter =
      asio::async_result<std::decay_t<decltype(asio::use_awaitable)>, void()>::handler_type;

  enum class Input { ready, closing, waiting };

  Task<Step> serve_one();
  Task<bool> await_input();
  Input input_now();
  void start_head();
  error_code parse_head_now();
  Task<error_code> read_head();
  RequestHead parsed_head();
  Task<Step> reject(int code);
  Task<Step> respond(bool head_request, int version, bool keep_alive);
  Task<bool> drain_body();
  Task<void> linger();
  void start_background_read();
  void on_ready(const error_code& ec);
  void on_background_read(const error_code& ec, std::size_t n);
  void start_watch(std::uint64_t request);
  void watch_read();
  void cancel_in_flight();
  void on_watchdog(const error_code& ec);

  // What the socket takes of `buffers` now, without waiting.
  std::size_t send_now(const std::array<asio::const_buffer, 2>& buffers, error_code& ec) {
    std::array<iovec, 2> iov{};
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      iov[i].iov_base = const_cast<void*>(buffers[i].data());
      iov[i].iov_len = buffers[i].size();
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
    for (;;) {
      ssize_t n = ::sendmsg(socket().native_handle(), &msg, MSG_NOSIGNAL);
      if (n >= 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      ec = last_socket_error();
      return 0;
    }
  }

  // Parks the serving coroutine until the input side's pending operation
  // ends; queues the readiness wait first when none is out (TCP). A wait
  // re-arms the socket's readiness report, so bytes that came while nothing
  // waited are reported at once.
  Task<void> wait_input() {
    if constexpr (!kTls) {
      if (!input_pending_) queue_wait();
    }
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](Waiter waiter) { waiter_.emplace(std::move(waiter)); }, asio::use_awaitable);
  }
  void drop_parser() noexcept {
    parser_.reset();
    head_arena_.release();
  }
  // Runs `fn` on the connection's thread once the work queued before it
  // has run. Straight to the event loop when it is an io_context, as it is
  // when serving.
  template <class Fn>
  void post(Fn&& fn) {
    // A TLS stream hands its executor out by value: the reference keeps that
    // copy alive for as long as the io_context executor found inside it.
    const auto& executor = stream_.get_executor();
    if (auto* ex = executor.template target<asio::io_context::executor_type>()) {
      asio::post(*ex, std::forward<Fn>(fn));
    } else {
      asio::post(executor, std::forward<Fn>(fn));
    }
  }
  // Lets the thread's other queued work run before the serving coroutine
  // goes on. Only while no input operation is pending: its completion would
  // resume the coroutine too.
  Task<void> yield() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](Waiter waiter) {
          waiter_.emplace(std::move(waiter));
          post(InputDone(this->shared_from_this()));
        },
        asio::use_awaitable);
  }
  // Parks the serving coroutine until the thread's held log lines have been
  // written (hosting/common/held_output.h). Apart from the input side's
  // waiter, so that no input completion can take its turn.
  Task<void> wait_for_held_output() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](Waiter waiter) {
          output_waiter_.emplace(std::move(waiter));
          held_output::wait_for_release(&on_output_written, this->shared_from_this());
        },
        asio::use_awaitable);
  }
  static void on_output_written(void* self) {
    auto* c = static_cast<Connection*>(self);
    if (!c->output_waiter_) return;
    Waiter waiter = std::move(*c->output_waiter_);
    c->output_waiter_.reset();
    std::move(waiter)();
  }
  // Only from a completion handler: the coroutine runs on until it parks.
  void resume_waiter() {
    if (!waiter_) return;
    Waiter waiter = std::move(*waiter_);
    waiter_.reset();
    std::move(waiter)();
  }
  void queue_wait() {
    input_pending_ = true;
    socket().async_wait(tcp::socket::wait_read, InputDone(this->shared_from_this()));
  }
  // The buffer to read into, taken from the thread's pool when the
  // connection gave its own back while idle.
  auto input_space() {
    if (buffer_.capacity() == 0) buffer_.reserve(kInitialBuffer);
    return buffer_.prepare(read_size());
  }

  // Lowers the watchdog's expiry when the I/O just begun ends earlier; a
  // later deadline is left to the next firing, which re-checks.
  void arm() {
    Clock::time_point t = io_.next();
    if (t >= watchdog_.expiry()) return;
    watchdog_.expires_at(t);  // the wait out, if any, ends as aborted
    watchdog_.async_wait(WatchdogFired{this->shared_from_this()});
  }
  bool begin_read() {
    if (io_.read_timed_out || Clock::now() >= io_.read) {
      io_.read_timed_out = true;
      return false;
    }
    io_.reading = true;
    arm();
    return true;
  }
  bool begin_write(Clock::time_point now = Clock::now()) {
    if (now >= io_.write) return false;
    io_.writing = true;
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
  }

  OpenConnectionMark counted_;
  Stream stream_;
  std::shared_ptr<const ServeState> state_;
  std::string peer_;
  ReadBuffer buffer_;
  HeadArena head_arena_;  // the parser's storage: declared first, destroyed after it
  std::optional<RequestParser> parser_;
  std::vector<HeaderLine> fields_;  // the current head's fields; kept for its capacity
  asio::steady_timer watchdog_;
  std::optional<Waiter> waiter_;
  std::optional<Waiter> output_waiter_;  // parked until held log lines are written
  BufferedResponseWriter reply_;
  std::string head_;
  bool closed_ = false;
  bool input_pending_ = false;  // TCP: a readiness wait is queued
  // The clock as read when the current head's read period began; fresh
  // while nothing has waited since, so the write deadline can reuse it.
  Clock::time_point head_clock_;
  bool head_clock_fresh_ = false;

  IoDeadlines io_;
  BodyState body_;
  PeerWatch peer_watch_;
};

template <class Stream>
Task<void> Connection<Stream>::run(std::shared_ptr<Connection> self) {
  (void)self;  // held so the connection outlives its serving coroutine
  if constexpr (kTls) {
    io_.start_read_period(Clock::now(), state_->read_timeout);
    begin_read();
    auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kNothrow);
    io_.reading = false;
    if (ec) {
      if (state_->error_log && !is_peer_close(ec)) {
        state_->error_log(fmt::format("http: TLS handshake error from {}: {}", peer_,
                                      io_.read_timed_out ? std::string(kTimeout) : ec.message()));
      }
      shut();
      co_return;
    }
  }
  Step step = Step::next;
  while (step == Step::next && !closed_) step = co_await serve_one();
  if (step == Step::linger && !closed_ && !body_.reading) co_await linger();
  shut();
}

template <class Stream>
void Connection<Stream>::on_watchdog(const error_code& ec) {
  // Aborted: closed, or replaced by an earlier expiry whose wait is out.
  if (ec == asio::error::operation_aborted || closed_) return;
  Clock::time_point now = Clock::now();
  if (io_.reading && !io_.read_timed_out && now >= io_.read) {
    io_.read_timed_out = true;
    error_code ignored;
    socket().cancel(ignored);
  }
  if (io_.writing && now >= io_.write) shut();
  if (closed_) return;
  Clock::time_point next = io_.next();
  watchdog_.expires_at(next);
  if (next != kNever) watchdog_.async_wait(WatchdogFired{this->shared_from_this()});
}

template <class Stream>
Task<Step> Connection<Stream>::reject(int code) {
  io_.write = deadline_after(state_->write_timeout);
  std::string reply = error_reply(code);
  if (!begin_write()) co_return Step::close;
  auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(reply), kNothrow);
  io_.writing = false;
  co_return ec ? Step::close : Step::linger;
}

// Bytes of the next request are in the buffer: true, or false when the
// connection is to close. TLS, and plain TCP once a wait is needed.
template <class Stream>
Task<bool> Connection<Stream>::await_input() {
  if constexpr (kTls) {
    io_.start_read_period(Clock::now(), state_->read_timeout);
    if (peer_watch_.pending) {
      // The background read of the last request doubles as the idle wait,
      // unless the next request is already buffered: then it must end before
      // the parser reads. A cancelled read has taken no bytes.
      if (buffer_.size() > 0) {
        error_code ignored;
        socket().cancel(ignored);
      }
      begin_read();
      while (peer_watch_.pending && !closed_) co_await wait_input();
      io_.reading = false;
    }
    if (buffer_.size() > 0) co_return true;
    if (closed_ || peer_watch_.gone()) co_return false;
    if (buffer_.capacity() > kShrinkAbove) buffer_.shrink_to_fit();
    if (!begin_read()) co_return false;
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(read_size()), kNothrow);
    io_.reading = false;
    if (ec) co_return false;
    buffer_.commit(n);
    co_return true;
  } else {
    for (;;) {
      if (!begin_read()) co_return false;
      head_clock_fresh_ = false;
      co_await wait_input();
      io_.reading = false;
      if (closed_ || io_.read_timed_out) co_return false;
      switch (input_now()) {
        case Input::ready:
          co_return true;
        case Input::closing:
          co_return false;
        case Input::waiting:
          break;
      }
    }
  }
}

// Plain TCP, before a request: starts the read period and takes what the
// socket holds if nothing is buffered. `waiting`: nothing yet.
template <class Stream>
auto Connection<Stream>::input_now() -> Input {
  if (buffer_.size() > 0) return Input::ready;
  if (closed_ || peer_watch_.gone()) return Input::closing;
  if (input_pending_) return Input::waiting;
  error_code ec;
  std::size_t n = read_now(input_space(), ec);
  if (!ec) {
    buffer_.commit(n);
    return Input::ready;
  }
  buffer_.shrink_to_fit();
  return ec == asio::error::would_block ? Input::waiting : Input::closing;
}

// Starts the next request head in a fresh parser, with the head's own
// read period; the clock read just before serves when nothing has waited
// since.
template <class Stream>
void Connection<Stream>::start_head() {
  if (!head_clock_fresh_) head_clock_ = Clock::now();
  head_clock_fresh_ = !kTls;
  io_.start_read_period(head_clock_, state_->read_timeout);
  drop_parser();
  parser_.emplace(std::piecewise_construct, std::make_tuple(),
                  std::make_tuple(ArenaAllocator<char>(&head_arena_)));
  parser_->header_limit(static_cast<std::uint32_t>(state_->header_limit));
  parser_->body_limit(boost::none);  // bodies are streamed; their limits are the stages'
}

// Parses the head from what is buffered and, for plain TCP, what the
// socket holds. would_block: the rest must be waited for (read_head).
template <class Stream>
error_code Connection<Stream>::parse_head_now() {
  error_code ec;
  if (peer_watch_.gone()) {
    EndedStream ended;
    bhttp::read_header(ended, buffer_, *parser_, ec);
  } else if constexpr (kTls) {
    ec = asio::error::would_block;
  } else {
    SocketNow<Connection> now{*this};
    bhttp::read_header(now, buffer_, *parser_, ec);
  }
  return ec;
}

// The rest of a head that parse_head_now could not complete.
template <class Stream>
Task<error_code> Connection<Stream>::read_head() {
  error_code ec;
  if constexpr (kTls) {
    begin_read();
    std::tie(ec, std::ignore) =
        co_await bhttp::async_read_header(stream_, buffer_, *parser_, kNothrow);
    io_.reading = false;
  } else {
    SocketNow<Connection> now{*this};
    ec = asio::error::would_block;
    while (ec == asio::error::would_block) {
      if (!begin_read()) break;
      head_clock_fresh_ = false;
      co_await wait_input();
      io_.reading = false;
      if (closed_ || io_.read_timed_out) break;
      bhttp::read_header(now, buffer_, *parser_, ec);
    }
  }
  co_return ec;
}

// One request: its head, the handler, the reply. The steps that need no
// waiting run inline, so that a request whose bytes are in costs no
// coroutine frames beyond this one and the reply's.
template <class Stream>
Task<Step> Connection<Stream>::serve_one() {
  if constexpr (kTls) {
    if (!co_await await_input()) co_return Step::close;
  } else {
    peer_watch_.pending = false;                       // the watch ends with its request
    if (buffer_.size() == 0) buffer_.shrink_to_fit();  // idle: back to the pool
    if (!input_pending_) {
      // Serving on without a wait: let the thread's other work run first,
      // so that no client holds the thread and the next request is likely
      // in by then.
      co_await yield();
    }
    head_clock_ = Clock::now();
    head_clock_fresh_ = true;
    io_.start_read_period(head_clock_, state_->read_timeout);
    switch (input_now()) {
      case Input::ready:
        break;
      case Input::closing:
        co_return Step::close;
      case Input::waiting:
        if (!co_await await_input()) co_return Step::close;
        break;
    }
  }

  start_head();
  error_code ec = parse_head_now();
  if (ec == asio::error::would_block) ec = co_await read_head();
  if (ec) {
    if (closed_ || io_.read_timed_out || is_peer_close(ec) ||
        ec == asio::error::operation_aborted || ec == asio::error::would_block) {
      co_return Step::close;
    }
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      co_return co_await reject(431);
    }
    co_return co_await reject(400);
  }
  io_.write = deadline_after(head_clock_fresh_ ? head_clock_ : Clock::now(), state_->write_timeout);

  PooledRequest pooled;
  Request& req = pooled.request();
  const RequestHead head = parsed_head();
  if (auto refused = request_from_head(head, req)) co_return co_await reject(*refused);

  body_.done = parser_->is_done();
  body_.reading = false;
  body_.broken = false;
  body_.continue_sent = false;
  body_.expect_continue =
      head.version >= 11 && !body_.done && iequals(req.headers.get("Expect"), "100-continue");
  const bool keep_alive = parser_->keep_alive();
  const bool head_request = head.method == "HEAD";
  const int version = head.version;

  reply_.reset();
  if (head.method == "OPTIONS" && head.target == "*") {
    // Server-wide OPTIONS never reaches the handler.
    reply_.write_header(200);
    co_return co_await respond(head_request, version, keep_alive);
  }

  // The handler; one that throws gets the connection closed without a
  // reply.
  req.body = pooled.body(this->shared_from_this(), body_.request_id);
  req.remote_addr.assign(peer_);
  req.tls = kTls;
  peer_watch_.in_flight = req.context;
  if (body_.done) start_background_read();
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
  peer_watch_.in_flight.reset();
  ++body_.request_id;
  if (failed) co_return Step::close;
  co_return co_await respond(head_request, version, keep_alive);
}

template <class Stream>
RequestHead Connection<Stream>::parsed_head() {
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

template <class Stream>
Task<Step> Connection<Stream>::respond(bool head_request, int version, bool keep_alive) {
  bool close = !keep_alive || reply_asks_close(reply_.headers());
  if (!body_.done) {
    if (body_.reading || body_.broken || (body_.expect_continue && !body_.continue_sent)) {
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
  // The thread holds log lines back, this request's access entry among
  // them: the reply waits until the loop has written them.
  if (held_output::pending()) co_await wait_for_held_output();
  if (closed_) co_return Step::close;

  ConnectionToken token = ConnectionToken::none;
  if (close) {
    token = ConnectionToken::close;
  } else if (version == 10) {
    token = ConnectionToken::keep_alive;
  }
  head_.clear();
  const Clock::time_point now = Clock::now();
  append_response_head(head_, reply_, {head_request, token, http_date_now(now)});
  std::string_view body;
  if (!head_request && status_allows_body(reply_.status())) body = reply_.body();

  if (!begin_write(now)) co_return Step::close;  // too late: the client gets no reply
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body)};
  error_code ec;
  if constexpr (!kTls) {
    // Usually the socket takes the whole reply at once; only a rest waits.
    std::size_t sent = send_now(buffers, ec);
    if (ec == asio::error::would_block) ec = {};
    for (auto& b : buffers) {
      std::size_t skip = std::min(sent, b.size());
      b += skip;
      sent -= skip;
    }
  }
  if (!ec && buffers[0].size() + buffers[1].size() > 0) {
    std::tie(ec, std::ignore) = co_await asio::async_write(stream_, buffers, kNothrow);
  }
  io_.writing = false;
  if (ec || closed_) co_return Step::close;
  if (head_.capacity() > kShrinkAbove) head_.shrink_to_fit();
  // The parser's header fields are its only heap memory; an idle keep-alive
  // connection need not hold them until its next request.
  if (!close) drop_parser();
  co_return close ? Step::linger : Step::next;
}

template <class Stream>
Task<bool> Connection<Stream>::drain_body() {
  std::uint64_t total = 0;
  while (!body_.done) {
    auto got = co_await read_body(nullptr, body_.request_id, discard_buffer());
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
  if (ec || peer_watch_.gone()) co_return;
  io_.read = Clock::now() + kLingerTime;
  io_.read_timed_out = false;
  if constexpr (kTls) {
    if (peer_watch_.pending) co_return;  // a read is already out; it ends with the close
    while (!closed_ && begin_read()) {
      auto [rec, n] = co_await socket().async_read_some(
          asio::buffer(discard_buffer().data(), discard_buffer().size()), kNothrow);
      io_.reading = false;
      if (rec) break;
    }
  } else {
    if (peer_watch_.pending) co_return;  // as for TLS: the watch's request closes at once
    while (!closed_ && begin_read()) {
      error_code rec;
      read_now(asio::buffer(discard_buffer().data(), discard_buffer().size()), rec);
      if (rec == asio::error::would_block) {
        co_await wait_input();
        io_.reading = false;
        if (io_.read_timed_out) break;
      } else if (rec) {
        break;
      }
    }
    io_.reading = false;
  }
}

template <class Stream>
Task<Result<std::size_t>> Connection<Stream>::read_body(std::shared_ptr<ConnectionCore> self,
                                                        std::uint64_t request,
                                                        std::span<char> out) {
  (void)self;  // held for the read
  if (request != body_.request_id || closed_) co_return Error(std::string(kClosedBody));
  if (body_.reading) co_return Error("http: concurrent Read on Body");
  if (body_.done) {
    if (peer_watch_.in_flight) start_background_read();
    co_return std::size_t{0};
  }
  if (body_.broken) co_return Error(std::string(kUnexpectedEof));
  if (out.empty()) co_return Error("http: read into an empty buffer");
  body_.reading = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{body_.reading};

  if (body_.expect_continue && !body_.continue_sent) {
    body_.continue_sent = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!begin_write()) {
      body_.broken = true;
      co_return Error(std::string(kTimeout));
    }
    auto [wec, wn] = co_await asio::async_write(stream_, asio::buffer(kContinue), kNothrow);
    io_.writing = false;
    if (wec) {
      body_.broken = true;
      co_return Error(wec.message());
    }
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
    } else if constexpr (kTls) {
      std::tie(ec, std::ignore) =
          co_await bhttp::async_read_some(stream_, buffer_, *parser_, kNothrow);
    } else {
      SocketNow<Connection> now{*this};
      bhttp::read_some(now, buffer_, *parser_, ec);
      if (ec == asio::error::would_block) {
        if (out.size() == parser_->get().body().size) {
          co_await wait_input();  // nothing yet: wait, then read again
          io_.reading = false;
          if (io_.read_timed_out) {
            body_.broken = true;
            co_return Error(std::string(kTimeout));
          }
          continue;
        }
        ec = {};  // some of the body came from the buffer
      }
    }
    io_.reading = false;
    std::size_t got = out.size() - parser_->get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      body_.broken = true;
      if (io_.read_timed_out) co_return Error(std::string(kTimeout));
      if (closed_ || ec == asio::error::operation_aborted)
        co_return Error(std::string(kClosedBody));
      if (is_peer_close(ec)) {
        peer_watch_.eof = true;
        co_return Error(std::string(kUnexpectedEof));
      }
      co_return Error(ec.message());
    }
    if (parser_->is_done()) {
      body_.done = true;
      // The body is in: the watch for the peer's close can start.
      if (peer_watch_.in_flight) start_background_read();
    }
    if (got > 0 || body_.done) co_return got;
  }
}

template <class Stream>
void Connection<Stream>::start_background_read() {
  if (peer_watch_.pending || closed_) return;
  if (peer_watch_.eof || peer_watch_.failed) {
    // The peer is known to be gone: say so once the current step is over.
    post([self = this->shared_from_this()] { self->cancel_in_flight(); });
    return;
  }
  std::size_t n = read_size();
  if (n == 0) return;  // buffer full of pipelined bytes: no watch this time
  peer_watch_.pending = true;
  if constexpr (kTls) {
    stream_.async_read_some(buffer_.prepare(n), InputDone(this->shared_from_this()));
  } else {
    post([self = this->shared_from_this(), id = body_.request_id] { self->start_watch(id); });
  }
}

// Runs once the thread is back in its event loop: the handler of request
// `request` has given the thread back, or has ended (then nothing is left
// to watch).
template <class Stream>
void Connection<Stream>::start_watch(std::uint64_t request) {
  if (closed_ || !peer_watch_.pending || request != body_.request_id || input_pending_) return;
  watch_read();
}

// The watch's look at the socket while a handler runs: bytes of a
// pipelined next request are kept and end the watch, as does the peer's
// end or a broken connection, which cancel the request. Nothing there: the
// watch stays on, a readiness wait out.
template <class Stream>
void Connection<Stream>::watch_read() {
  if (read_size() == 0) {  // full of pipelined bytes: nothing more to read
    peer_watch_.pending = false;
    return;
  }
  error_code ec;
  std::size_t n = read_now(input_space(), ec);
  if (ec == asio::error::would_block) {
    queue_wait();
    return;
  }
  peer_watch_.pending = false;
  if (!ec) {
    buffer_.commit(n);
    return;
  }
  if (ec == asio::error::eof) {
    peer_watch_.eof = true;
  } else {
    peer_watch_.failed = true;
  }
  cancel_in_flight();
}

template <class Stream>
void Connection<Stream>::on_ready(const error_code& ec) {
  input_pending_ = false;
  if (waiter_) {
    resume_waiter();
    return;
  }
  if (closed_) return;
  if (ec) {
    if (ec != asio::error::operation_aborted && peer_watch_.pending) {
      peer_watch_.pending = false;
      peer_watch_.failed = true;
      cancel_in_flight();
    }
    return;
  }
  if (peer_watch_.pending) watch_read();
}

template <class Stream>
void Connection<Stream>::on_background_read(const error_code& ec, std::size_t n) {
  peer_watch_.pending = false;
  if (!ec) {
    buffer_.commit(n);
  } else if (ec != asio::error::operation_aborted && !closed_) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      peer_watch_.eof = true;
    } else {
      peer_watch_.failed = true;
    }
    cancel_in_flight();
  }
  resume_waiter();
}

template <class Stream>
void Connection<Stream>::cancel_in_flight() {
  if (!peer_watch_.in_flight) return;
  auto ctx = *peer_watch_.in_flight;  // callbacks may end the request and reset in_flight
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
