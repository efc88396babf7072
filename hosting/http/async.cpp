#include "hosting/http/async.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hosting/common/scope_exit.h"

namespace hosting::http {

namespace asio = boost::asio;

struct Event::Waiter {
  asio::steady_timer* timer;
};

Task<void> spawn(Task<void> task, std::function<void(std::exception_ptr)> done) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(task), [done = std::move(done)](std::exception_ptr e) {
    if (done) done(e);
  });
}

Task<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

void run_blocking(Task<void> task) {
  asio::io_context ioc(1);
  std::exception_ptr failure;
  asio::co_spawn(ioc, std::move(task), [&failure](std::exception_ptr e) { failure = e; });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

Event::Event() = default;
Event::~Event() = default;

void Event::set() {
  if (set_) return;
  set_ = true;
  if (waiter_ != nullptr) waiter_->timer->cancel();
}

Task<bool> Event::wait_until(std::optional<Clock::time_point> deadline) {
  if (set_) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline.value_or(Clock::time_point::max()));
  Waiter waiter{&timer};
  waiter_ = &waiter;
  // Also reset when the frame is destroyed mid-wait (event loop shut down).
  ScopeExit detach([this] { waiter_ = nullptr; });
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return set_;
}

}  // namespace hosting::http
