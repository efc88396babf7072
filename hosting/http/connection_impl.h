#pragma once

// Internal to hosting/http: the connection class template, defined by a
// family of files, one concern each, and instantiated for the two inputs
// (connection_input.h) in each of them:
//   connection.cpp           the serving loop: a request's head, its
//                            handler, its reply; rejecting; lingering
//   connection_deadlines.cpp the time-outs and their watchdog
//   connection_body.cpp      the request body as a stream, 100 Continue,
//                            draining what the handler left
//   connection_watch.cpp     the watch for a peer gone while a handler runs
//   plain_input.cpp          plain TCP, read and written without waiting
//                            (socket_io.h)
//   tls_input.cpp            TLS
//   request_pool.h           the pooled requests and their body readers
// Includes Asio and Beast; include it only from those files.

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosting/common/held_output.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/http/connection.h"
#include "hosting/http/connection_body.h"
#include "hosting/http/connection_count.h"
#include "hosting/http/connection_deadlines.h"
#include "hosting/http/connection_input.h"
#include "hosting/http/connection_watch.h"
#include "hosting/http/pooled_storage.h"
#include "hosting/http/request_head.h"
#include "hosting/http/request_pool.h"

namespace hosting::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

inline constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kInitialBuffer = ReadBufferPool::kBlock;
// A buffer grown by one large request is given back once it is empty, so
// idle connections stay small.
inline constexpr std::size_t kShrinkAbove = 64 * 1024;

using ReadBuffer = beast::basic_flat_buffer<PooledAllocator<char>>;
using RequestParser = bhttp::request_parser<bhttp::buffer_body, ArenaAllocator<char>>;

// What a serving step asks of the loop.
enum class Step { next, close, linger };

// How a reply goes out: asked by the request, decided before the handler.
struct ReplyShape {
  bool head_request = false;
  int version = 11;
  bool keep_alive = true;
};

template <class Input>
class Connection final : public ConnectionCore,
                         public std::enable_shared_from_this<Connection<Input>> {
 public:
  using Stream = typename Input::Stream;

  Connection(Stream stream, std::shared_ptr<const ServeState> state, std::string peer);

  // The serving loop (connection.cpp).
  Task<void> run(std::shared_ptr<Connection> self);
  // The body stream (connection_body.cpp).
  Task<Result<std::size_t>> read_body(std::shared_ptr<ConnectionCore> self, std::uint64_t request,
                                      std::span<char> out) override;

 private:
  friend Input;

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
    void operator()(const boost::system::error_code& ec) {
      auto c = std::move(conn);
      Input::input_done(*c, ec, 0);
    }
    void operator()(const boost::system::error_code& ec, std::size_t n) {
      auto c = std::move(conn);
      Input::input_done(*c, ec, n);
    }
    void operator()() {  // a yield's turn has come
      auto c = std::move(conn);
      c->resume_waiter();
    }
  };

  struct WatchdogFired {
    std::shared_ptr<Connection> conn;
    void operator()(const boost::system::error_code& ec) const { conn->on_watchdog(ec); }
  };

  using Waiter =
      asio::async_result<std::decay_t<decltype(asio::use_awaitable)>, void()>::handler_type;

  // The serving loop (connection.cpp).
  Task<Step> serve_one();
  boost::system::error_code start_head();
  Task<Step> head_failed(boost::system::error_code ec);
  RequestHead parsed_head();
  void start_body(const RequestHead& head, const Request& req);
  std::shared_ptr<BodyReader> start_request(PooledRequest& pooled);
  void log_handler_failure(std::string_view why);
  Task<Step> reject(int code);
  Task<Step> respond(ReplyShape shape);
  bool body_blocks_next();
  std::string_view compose_reply(ReplyShape shape, bool close, Clock::time_point now);
  Task<void> linger();

  // Time-outs (connection_deadlines.cpp).
  void arm();
  bool begin_read();
  bool begin_write(Clock::time_point now = Clock::now());
  void on_watchdog(const boost::system::error_code& ec);

  // The body stream (connection_body.cpp).
  std::optional<Result<std::size_t>> body_unreadable(std::uint64_t request, std::span<char> out);
  Task<std::optional<Error>> send_continue();
  Result<std::size_t> body_read_failed(const boost::system::error_code& ec);
  Task<bool> drain_body();

  // The peer watch (connection_watch.cpp).
  void start_background_read();
  void cancel_in_flight();

  // Parks the serving coroutine until the input side's pending operation
  // ends.
  Task<void> park() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](Waiter waiter) { waiter_.emplace(std::move(waiter)); }, asio::use_awaitable);
  }
  // Only from a completion handler: the coroutine runs on until it parks.
  void resume_waiter() {
    if (!waiter_) return;
    Waiter waiter = std::move(*waiter_);
    waiter_.reset();
    std::move(waiter)();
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

  void drop_parser() noexcept {
    parser_.reset();
    head_arena_.release();
  }
  // The buffer to read into, taken from the thread's pool when the
  // connection gave its own back while idle.
  auto input_space() {
    if (buffer_.capacity() == 0) buffer_.reserve(kInitialBuffer);
    return buffer_.prepare(read_size());
  }
  std::size_t read_size() const {
    std::size_t room = buffer_.max_size() - buffer_.size();
    return std::min(room, std::max<std::size_t>(512, buffer_.capacity() - buffer_.size()));
  }
  auto& socket() { return beast::get_lowest_layer(stream_); }
  void shut() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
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

}  // namespace hosting::http::detail
