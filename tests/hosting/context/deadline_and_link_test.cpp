// The two promises of a request context that its users lean on without
// checking: a deadline is only ever brought forward, and a listener linked
// to a request that is already cancelled hears of it at once.

#include <gtest/gtest.h>

#include <chrono>

#include "hosting/context/context.h"

namespace hosting::context {
namespace {

using namespace std::chrono_literals;

// An inner stage with a longer time-out than the one it runs under must not
// extend the outer one: whichever deadline comes first stands.
TEST(ContextDeadline, OnlyAnEarlierDeadlineReplacesTheCurrentOne) {
  const Context::Clock::time_point t{1h};
  Context c;
  EXPECT_FALSE(c.deadline());
  c.set_deadline(t + 5s);
  EXPECT_EQ(c.deadline(), t + 5s);
  c.set_deadline(t + 9s);
  EXPECT_EQ(c.deadline(), t + 5s) << "a later deadline moved the current one back";
  c.set_deadline(t + 5s);
  EXPECT_EQ(c.deadline(), t + 5s);
  c.set_deadline(t + 2s);
  EXPECT_EQ(c.deadline(), t + 2s);

  // A copy takes the deadline along and brings its own forward alone.
  Context inner = c;
  inner.set_deadline(t + 1s);
  EXPECT_EQ(inner.deadline(), t + 1s);
  EXPECT_EQ(c.deadline(), t + 2s);
}

struct Counting final : Cancellation::Listener {
  void on_cancelled() override { ++calls; }
  int calls = 0;
};

// A watcher that starts after the client has gone (a request whose peer
// closed before the deadline stage ran) must still be told, or it waits for
// a cancellation that has already happened.
TEST(CancellationLink, AListenerLinkedAfterTheCancellationIsCalledAtOnceAndOnce) {
  Cancellation cancellation;
  Counting before;
  cancellation.link(before);
  cancellation.cancel();
  EXPECT_EQ(before.calls, 1);

  Counting after;
  cancellation.link(after);
  EXPECT_EQ(after.calls, 1) << "linked to a cancelled request and never called";
  // It was called instead of being linked: nothing calls it again.
  cancellation.cancel();
  cancellation.unlink(after);
  EXPECT_EQ(after.calls, 1);
  EXPECT_EQ(before.calls, 1);

  int callbacks = 0;
  cancellation.on_cancel([&callbacks] { ++callbacks; });
  EXPECT_EQ(callbacks, 1);
}

}  // namespace
}  // namespace hosting::context
