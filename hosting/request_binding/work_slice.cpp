#include "hosting/request_binding/work_slice.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "hosting/common/scope_exit.h"
#include "hosting/http/async.h"

namespace hosting::request_binding {
namespace {

// The long work waiting for its turn on this thread, in arrival order. An
// event loop runs on one thread, and a task always resumes on its loop's
// thread, so the thread's turns are the loop's.
struct Turns {
  std::deque<http::Event*> waiting;
  bool handing_out = false;
};

thread_local Turns turns;

// GCC 12 destroys a converted temporary in a co_await expression twice, so
// the spawn gets a named empty callback, not a nullptr or a lambda.
const std::function<void(std::exception_ptr)> kNoCallback;

// Gives the first waiter its turn, then goes to the back of the loop's
// queue: the next turn comes after everything queued meanwhile has run.
// Ends when nobody waits; the next waiter starts it again.
http::Task<void> hand_out_turns() {
  Turns& t = turns;
  t.handing_out = true;
  ScopeExit ended([&t] { t.handing_out = false; });
  while (!t.waiting.empty()) {
    t.waiting.front()->set();
    t.waiting.pop_front();
    co_await http::yield();
  }
}

}  // namespace

http::Task<void> WorkSlice::yield() {
  Turns& t = turns;
  http::Event turn;
  t.waiting.push_back(&turn);
  // Also when the frame is destroyed mid-wait (event loop shut down).
  ScopeExit leave([&t, &turn] {
    if (!turn.is_set()) t.waiting.erase(std::find(t.waiting.begin(), t.waiting.end(), &turn));
  });
  if (!t.handing_out) co_await http::spawn(hand_out_turns(), kNoCallback);
  co_await turn.wait_until(std::nullopt);
  start_ = Clock::now();
}

}  // namespace hosting::request_binding
