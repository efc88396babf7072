#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace hosting {

// What push() does when the queue holds `capacity` items.
enum class WhenFull {
  wait,  // the caller waits for room (nothing is lost: log lines)
  drop,  // the item is dropped and counted (never blocks a request: spans)
};

enum class PushResult { queued, dropped, closed };

struct BoundedWorkerOptions {
  // Most items queued at once; at least 1.
  std::size_t capacity = 1;
  // Most items handed to one call of the handler; 0 hands over everything
  // queued.
  std::size_t max_batch = 0;
  // This many queued items end the gather time at once; 0 means max_batch
  // (or capacity when max_batch is 0).
  std::size_t full_batch = 0;
  // How long queued items wait for company before they are handed over.
  // Without ticks the wait starts when the worker finds the first item; with
  // ticks it starts when the previous batch was taken, so the handler runs at
  // most once per gather time unless a full batch is waiting.
  std::chrono::steady_clock::duration gather_time{0};
  WhenFull when_full = WhenFull::wait;
  // The handler also runs with an empty batch when a gather time passes
  // without items, which makes the worker a ticker that can take work too.
  bool tick_when_idle = false;
  // The thread starts with the first item pushed instead of with the worker
  // (that push pays for starting it), so a worker that is never given an
  // item never costs a thread. Ignored with tick_when_idle.
  bool start_on_first_push = false;
};

namespace detail {

// The part of the worker that does not depend on the item type: the lock,
// the signals, the timing and the thread's loop. Owned through a shared
// pointer by the worker and by its thread, so a thread left behind by a
// bounded close still finds its state.
class WorkerCore : public std::enable_shared_from_this<WorkerCore> {
 public:
  explicit WorkerCore(const BoundedWorkerOptions& options);
  virtual ~WorkerCore() = default;

  // Starts the thread now, unless the options defer it to the first push.
  void start();

  // Waits (or not, by `when_full`) for a free slot. On `queued` the lock is
  // held and the caller fills slot `*index`, then calls committed().
  PushResult reserve(std::unique_lock<std::mutex>& lock, std::size_t* index);
  void committed(std::unique_lock<std::mutex>& lock);

  bool close(std::chrono::steady_clock::duration limit);
  std::uint64_t dropped() const;

  mutable std::mutex lock_;

 protected:
  // Under the lock: move the `count` oldest items into the batch slots.
  virtual void take(std::size_t count) = 0;
  // Without the lock: hand the first `count` batch slots to the handler.
  virtual void deliver(std::size_t count) = 0;

  const BoundedWorkerOptions options_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;

 private:
  // The thread's loop; returns when closed and drained, or abandoned.
  void run();
  // Under the lock. Throws what std::thread throws when none can be made.
  void start_thread();

  std::thread thread_;
  bool started_ = false;
  std::condition_variable queued_;
  std::condition_variable room_;
  std::condition_variable finished_signal_;
  std::uint64_t dropped_ = 0;
  bool closing_ = false;
  bool finished_ = false;
  bool abandoned_ = false;

  std::mutex close_lock_;
  bool close_done_ = false;
  bool close_result_ = false;
};

template <class T>
class WorkerState final : public WorkerCore {
 public:
  WorkerState(const BoundedWorkerOptions& options, std::function<void(std::span<T>)> handler)
      : WorkerCore(options),
        queue_(options_.capacity),
        handler_(std::move(handler)),
        batch_(options_.max_batch) {}

  std::vector<T> queue_;

 private:
  void take(std::size_t count) override {
    // Swapping keeps every slot's storage in use: a string slot keeps its
    // capacity for the next push instead of allocating again.
    for (std::size_t i = 0; i < count; ++i) {
      using std::swap;
      swap(batch_[i], queue_[(head_ + i) % queue_.size()]);
    }
  }
  void deliver(std::size_t count) override { handler_(std::span<T>(batch_.data(), count)); }

  std::function<void(std::span<T>)> handler_;
  std::vector<T> batch_;
};

}  // namespace detail

// A bounded queue drained by one thread of its own, in batches.
//
// Items are handed to the handler in push order, in batches of at most
// `max_batch`, when a full batch is queued, when the gather time has passed,
// or at close. The batch slots are reused: what the handler leaves in an item
// (moved-out husk, cleared or trimmed string) is what a later push assigns
// over, so a handler that wants memory back moves out of or shrinks the items.
//
// Thread safety: push() from any number of threads; close() from any thread,
// acting once. The handler runs on the worker's thread only, never two calls
// at once, and must not throw (an escaping exception ends the process).
template <class T>
class BoundedWorker {
 public:
  using Handler = std::function<void(std::span<T> batch)>;

  BoundedWorker(BoundedWorkerOptions options, Handler handler)
      : state_(std::make_shared<detail::WorkerState<T>>(normalised(options), std::move(handler))) {
    state_->start();
  }
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Closes without a time limit.
  ~BoundedWorker() { close(); }

  // Queues `item` (assigned into a reused slot). `closed` after close: the
  // item is not taken, and the caller decides where it goes instead.
  template <class U>
  PushResult push(U&& item) {
    std::unique_lock<std::mutex> lock(state_->lock_, std::defer_lock);
    std::size_t index = 0;
    PushResult result = state_->reserve(lock, &index);
    if (result != PushResult::queued) return result;
    state_->queue_[index] = std::forward<U>(item);
    state_->committed(lock);
    return result;
  }

  // Stops taking items, hands over everything queued without waiting for the
  // gather time, and waits for the handler to finish. True once drained.
  bool close() { return state_->close(std::chrono::steady_clock::duration::max()); }

  // The same, waiting at most `limit`. When the limit passes first, the
  // result is false, the items not yet handed over are dropped, and the
  // thread is left to finish its current call alone: whatever the handler
  // uses must then be owned by the handler. Later calls return the first
  // call's outcome.
  bool close(std::chrono::steady_clock::duration limit) { return state_->close(limit); }

  // Items refused because the queue was full (WhenFull::drop), plus those
  // left behind by a close that ran out of time.
  std::uint64_t dropped() const { return state_->dropped(); }

 private:
  static BoundedWorkerOptions normalised(BoundedWorkerOptions o) {
    if (o.capacity == 0) o.capacity = 1;
    if (o.max_batch == 0 || o.max_batch > o.capacity) o.max_batch = o.capacity;
    if (o.full_batch == 0 || o.full_batch > o.max_batch) o.full_batch = o.max_batch;
    if (o.tick_when_idle) o.start_on_first_push = false;
    return o;
  }

  std::shared_ptr<detail::WorkerState<T>> state_;
};

}  // namespace hosting
