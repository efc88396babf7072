#include "hosting/context/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hosting::context {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// A listener that notes its name when called, and may run something of its
// own then (unlink a neighbour, link another, register a callback).
struct Noting final : Cancellation::Listener {
  Noting(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
  void on_cancelled() override {
    log.push_back(name);
    if (then) then();
  }
  std::string name;
  std::vector<std::string>& log;
  std::function<void()> then;
};

TEST(Cancellation, EveryLinkedListenerAndCallbackRunsOnceAndNothingUnlinkedRuns) {
  std::vector<std::string> log;
  Cancellation c;
  Noting a("a", log), b("b", log), mid("mid", log), gone("gone", log);
  c.link(a);
  c.link(mid);
  c.link(gone);
  c.link(b);
  c.link(b);  // twice linked is once linked
  c.unlink(mid);
  c.unlink(gone);
  c.unlink(gone);  // taking out what is not in is nothing
  c.on_cancel([&] { log.push_back("fn"); });
  c.cancel();
  c.cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "fn"}));
  EXPECT_TRUE(c.cancelled());

  // Once cancelled, what links or registers is called at once, not kept.
  Noting late("late", log);
  c.link(late);
  c.on_cancel([&] { log.push_back("late fn"); });
  c.unlink(late);
  c.cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "fn", "late", "late fn"}));
}

// A watcher that ends while the cancellation runs: the listener called
// first unlinks the next one and destroys it (its owner's work is over).
// The destroyed listener is never called and the list stays sound for the
// rest. Under ASan a call into it would be a use after free.
TEST(Cancellation, AListenerUnlinkedWhileCancellingIsNotCalled) {
  std::vector<std::string> log;
  Cancellation c;
  Noting last("last", log);
  auto doomed = std::make_unique<Noting>("doomed", log);
  Noting first("first", log);
  c.link(last);
  c.link(*doomed);
  c.link(first);  // called first: the newest is at the front
  first.then = [&] {
    c.unlink(*doomed);
    doomed.reset();
  };
  c.cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(doomed, nullptr);
}

TEST(Cancellation, ListenersMayUnlinkThemselvesOrLinkAndRegisterWhileCancelling) {
  std::vector<std::string> log;
  Cancellation c;
  Noting self("self", log), linked_late("linked late", log), other("other", log);
  c.link(other);
  c.link(self);
  self.then = [&] {
    c.unlink(self);  // already taken out: nothing happens
    c.link(linked_late);
    c.on_cancel([&] { log.push_back("registered late"); });
  };
  c.cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"self", "linked late", "registered late", "other"}));

  // A listener linked again after the cancellation ran is called again, at once.
  self.then = nullptr;
  c.link(self);
  EXPECT_EQ(log.back(), "self");
  EXPECT_EQ(log.size(), 5u);
}

TEST(Context, CopiesShareTheCancellationAndTheEarlierDeadlineWins) {
  Context a;
  Context b = a;
  bool called = false;
  a.cancellation().on_cancel([&] { called = true; });
  b.cancellation().cancel();
  EXPECT_TRUE(called);
  EXPECT_TRUE(a.cancelled());

  const auto now = Clock::now();
  Context c;
  EXPECT_FALSE(c.deadline());
  c.set_deadline(now + 2s);
  c.set_deadline(now + 5s);
  EXPECT_EQ(c.deadline(), now + 2s);
  c.set_deadline(now + 1s);
  EXPECT_EQ(c.deadline(), now + 1s);

  // A copy takes the deadline along and brings its own forward alone: an
  // inner stage's shorter time-out does not shorten the outer one's.
  Context inner = c;
  inner.set_deadline(now + 500ms);
  EXPECT_EQ(inner.deadline(), now + 500ms);
  EXPECT_EQ(c.deadline(), now + 1s);
}

// A time-out too long for the clock is "never", not a moment that wrapped
// round into the past; one that fits is exact, up to the last moment.
TEST(SaturatingAfter, FitsExactlyOrSaturatesToTheClocksLastMoment) {
  const auto last = Clock::time_point::max();
  const auto now = Clock::now();
  EXPECT_EQ(saturating_after(now, 250ms), now + 250ms);
  EXPECT_EQ(saturating_after(now, 0ns), now);
  EXPECT_EQ(saturating_after(now, std::chrono::milliseconds::max()), last);
  EXPECT_EQ(saturating_after(now, std::chrono::seconds::max()), last);
  EXPECT_EQ(saturating_after(now, std::chrono::hours::max()), last);
  EXPECT_EQ(saturating_after(now, std::chrono::nanoseconds::max()), last);
  // A setting in milliseconds of about 292 years is just past what the
  // clock holds from any moment after its epoch.
  EXPECT_EQ(saturating_after(now, std::chrono::milliseconds(9'223'372'036'855)), last);
  EXPECT_EQ(saturating_after(now, std::chrono::duration<double>(1e300)), last);

  // Near the end of the clock: what still fits is exact, in any unit (a
  // coarse unit may saturate one of its steps early, where the room left is
  // counted in whole steps).
  const auto near_end = last - 150min;
  EXPECT_EQ(saturating_after(near_end, 1h), near_end + 1h);
  EXPECT_EQ(saturating_after(near_end, 3h), last);
  EXPECT_EQ(saturating_after(near_end, 149min), near_end + 149min);
  EXPECT_EQ(saturating_after(near_end, 150min - 1ns), last - 1ns);
  EXPECT_EQ(saturating_after(near_end, 150min + 1ns), last);
  EXPECT_EQ(saturating_after(last, 1ns), last);
}

}  // namespace
}  // namespace hosting::context
