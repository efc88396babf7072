#include "hosting/common/bounded_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hosting {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for "promptly": a failure shows as a wrong result, never as
// a hang of the test binary.
constexpr auto kBound = 10s;

// Records every batch; can be held shut to keep the worker's thread busy.
class Recorder {
 public:
  void operator()(std::span<std::string> batch) {
    {
      std::unique_lock lock(lock_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      batches_.emplace_back();
      for (std::string& item : batch) batches_.back().push_back(std::move(item));
      at_.push_back(Clock::now());
    }
    changed_.notify_all();
  }

  void hold() { set_open(false); }
  void release() { set_open(true); }

  bool wait_started() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kBound, [&] { return started_; });
  }
  bool wait_batches(std::size_t n) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kBound, [&] { return batches_.size() >= n; });
  }
  std::vector<std::vector<std::string>> batches() {
    std::lock_guard lock(lock_);
    return batches_;
  }
  std::vector<std::string> items() {
    std::vector<std::string> all;
    for (auto& b : batches()) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  Clock::time_point first_at() {
    std::lock_guard lock(lock_);
    return at_.front();
  }

 private:
  void set_open(bool open) {
    {
      std::lock_guard lock(lock_);
      open_ = open;
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  bool started_ = false;
  std::vector<std::vector<std::string>> batches_;
  std::vector<Clock::time_point> at_;
};

std::vector<std::string> numbered(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) items.push_back("item " + std::to_string(i));
  return items;
}

TEST(BoundedWorker, CloseHandsOverEverythingQueuedInOrderWithoutWaitingTheGatherTime) {
  auto recorder = std::make_shared<Recorder>();
  BoundedWorkerOptions o;
  o.capacity = 16;
  o.max_batch = 3;
  o.full_batch = 16;  // never reached: only close ends the gather wait
  o.gather_time = 1h;
  BoundedWorker<std::string> worker(o, [recorder](std::span<std::string> b) { (*recorder)(b); });
  for (const std::string& item : numbered(10)) ASSERT_EQ(worker.push(item), PushResult::queued);

  auto start = Clock::now();
  EXPECT_TRUE(worker.close());
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(recorder->items(), numbered(10));
  for (const auto& batch : recorder->batches()) EXPECT_LE(batch.size(), 3u);
  EXPECT_EQ(worker.push(std::string("late")), PushResult::closed);
  EXPECT_TRUE(worker.close());  // acts once
}

TEST(BoundedWorker, FullQueueDropsAndCountsUnderDropAndReportsClosedToAWaitingPusher) {
  for (WhenFull when_full : {WhenFull::drop, WhenFull::wait}) {
    SCOPED_TRACE(when_full == WhenFull::drop ? "drop" : "wait");
    auto recorder = std::make_shared<Recorder>();
    BoundedWorkerOptions o;
    o.capacity = 2;
    o.when_full = when_full;
    BoundedWorker<std::string> worker(o, [recorder](std::span<std::string> b) { (*recorder)(b); });
    recorder->hold();
    ASSERT_EQ(worker.push(std::string("a")), PushResult::queued);
    ASSERT_TRUE(recorder->wait_started());  // the thread holds "a"; the queue is empty
    ASSERT_EQ(worker.push(std::string("b")), PushResult::queued);
    ASSERT_EQ(worker.push(std::string("c")), PushResult::queued);

    if (when_full == WhenFull::drop) {
      EXPECT_EQ(worker.push(std::string("d")), PushResult::dropped);
      EXPECT_EQ(worker.dropped(), 1u);
      recorder->release();
      EXPECT_TRUE(worker.close());
    } else {
      // Nothing can make room while the handler is held, so the pusher can
      // only come back through close, whenever it started waiting.
      auto pusher = std::async(std::launch::async, [&] { return worker.push(std::string("d")); });
      auto closer = std::async(std::launch::async, [&] { return worker.close(); });
      EXPECT_EQ(pusher.get(), PushResult::closed);
      recorder->release();
      EXPECT_TRUE(closer.get());
      EXPECT_EQ(worker.dropped(), 0u);
    }
    EXPECT_EQ(recorder->items(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST(BoundedWorker, ItemsWaitTheGatherTimeUnlessAFullBatchIsQueued) {
  auto recorder = std::make_shared<Recorder>();
  BoundedWorkerOptions o;
  o.capacity = 8;
  o.max_batch = 4;
  o.gather_time = 100ms;
  BoundedWorker<std::string> worker(o, [recorder](std::span<std::string> b) { (*recorder)(b); });

  auto pushed = Clock::now();
  ASSERT_EQ(worker.push(std::string("alone")), PushResult::queued);
  ASSERT_TRUE(recorder->wait_batches(1));
  EXPECT_GE(recorder->first_at() - pushed, 100ms);
  EXPECT_EQ(recorder->batches()[0], std::vector<std::string>{"alone"});

  // A full batch goes at once: with a gather time of an hour the wait below
  // would otherwise run into its bound.
  BoundedWorkerOptions slow = o;
  slow.gather_time = 1h;
  auto full = std::make_shared<Recorder>();
  BoundedWorker<std::string> eager(slow, [full](std::span<std::string> b) { (*full)(b); });
  for (const std::string& item : numbered(4)) ASSERT_EQ(eager.push(item), PushResult::queued);
  ASSERT_TRUE(full->wait_batches(1));
  EXPECT_EQ(full->batches()[0], numbered(4));
}

TEST(BoundedWorker, IdleWorkerWithTicksCallsTheHandlerWithEmptyBatches) {
  std::atomic<int> empty_calls{0};
  std::promise<void> two_ticks;
  BoundedWorkerOptions o;
  o.capacity = 1;
  o.gather_time = 10ms;
  o.tick_when_idle = true;
  BoundedWorker<int> worker(o, [&](std::span<int> batch) {
    if (batch.empty() && ++empty_calls == 2) two_ticks.set_value();
  });
  EXPECT_EQ(two_ticks.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(worker.close());
}

// Threads of this process, from /proc.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// With start_on_first_push the thread comes with the first item: a worker
// never given one closes at once without ever having had a thread, and the
// first push still reaches the handler on a thread of its own.
TEST(BoundedWorker, ThreadStartsWithTheFirstPushWhenAskedTo) {
  BoundedWorkerOptions o;
  o.capacity = 4;
  o.start_on_first_push = true;
  const std::size_t before = thread_count();
  {
    BoundedWorker<std::string> unused(o, [](std::span<std::string>) {});
    EXPECT_EQ(thread_count(), before);
    EXPECT_TRUE(unused.close());
    EXPECT_EQ(unused.push(std::string("late")), PushResult::closed);
  }

  auto recorder = std::make_shared<Recorder>();
  std::promise<std::thread::id> handler_thread;
  bool first = true;  // the handler's own
  BoundedWorker<std::string> worker(o, [&, recorder](std::span<std::string> b) {
    if (std::exchange(first, false)) handler_thread.set_value(std::this_thread::get_id());
    (*recorder)(b);
  });
  EXPECT_EQ(thread_count(), before);
  ASSERT_EQ(worker.push(std::string("a")), PushResult::queued);
  // Relative counts: a sanitizer may add a thread of its own with the
  // process's first thread.
  const std::size_t running = thread_count();
  EXPECT_GT(running, before);
  ASSERT_EQ(worker.push(std::string("b")), PushResult::queued);
  auto id = handler_thread.get_future();
  ASSERT_EQ(id.wait_for(kBound), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
  EXPECT_TRUE(worker.close());
  EXPECT_EQ(recorder->items(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(thread_count(), running - 1);
}

// Before the next test: it leaves a thread behind that ends on its own.
TEST(BoundedWorker, CloseWithALimitReturnsInTimeAndDropsWhatAStuckHandlerLeaves) {
  auto recorder = std::make_shared<Recorder>();
  BoundedWorkerOptions o;
  o.capacity = 4;
  BoundedWorker<std::string> worker(o, [recorder](std::span<std::string> b) { (*recorder)(b); });
  recorder->hold();
  ASSERT_EQ(worker.push(std::string("stuck")), PushResult::queued);
  ASSERT_TRUE(recorder->wait_started());
  ASSERT_EQ(worker.push(std::string("left")), PushResult::queued);

  auto start = Clock::now();
  EXPECT_FALSE(worker.close(50ms));
  auto took = Clock::now() - start;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, kBound);
  EXPECT_EQ(worker.dropped(), 1u);
  EXPECT_EQ(worker.push(std::string("late")), PushResult::closed);
  EXPECT_FALSE(worker.close());  // the first outcome stands

  // The thread left behind finishes its call and hands over nothing more.
  recorder->release();
  ASSERT_TRUE(recorder->wait_batches(1));
  EXPECT_EQ(recorder->items(), std::vector<std::string>{"stuck"});
}

}  // namespace
}  // namespace hosting
