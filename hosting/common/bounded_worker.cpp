#include "hosting/common/bounded_worker.h"

#include <algorithm>

namespace hosting::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A gather time or limit too long for the clock means "no deadline": the
// addition would overflow into the past and end the wait at once.
bool deadline_after(Clock::time_point from, Clock::duration wait, Clock::time_point* deadline) {
  if (wait > Clock::time_point::max() - from) return false;
  *deadline = from + wait;
  return true;
}

}  // namespace

WorkerCore::WorkerCore(const BoundedWorkerOptions& options) : options_(options) {}

void WorkerCore::start() {
  if (options_.start_on_first_push) return;
  std::lock_guard lock(lock_);
  start_thread();
}

void WorkerCore::start_thread() {
  // The thread holds the state too: one left behind by a bounded close
  // still finds it.
  thread_ = std::thread([state = shared_from_this()] { state->run(); });
  started_ = true;
}

PushResult WorkerCore::reserve(std::unique_lock<std::mutex>& lock, std::size_t* index) {
  lock.lock();
  if (options_.when_full == WhenFull::wait) {
    room_.wait(lock, [&] { return count_ < options_.capacity || closing_; });
  }
  if (closing_) {
    lock.unlock();
    return PushResult::closed;
  }
  if (count_ == options_.capacity) {
    ++dropped_;
    lock.unlock();
    return PushResult::dropped;
  }
  // A failure to start the thread leaves the item unqueued and unlocks
  // through the caller's lock.
  if (!started_) start_thread();
  *index = (head_ + count_) % options_.capacity;
  return PushResult::queued;
}

void WorkerCore::committed(std::unique_lock<std::mutex>& lock) {
  ++count_;
  // The thread waits either for a first item or, gathering, for a full
  // batch: other pushes need not wake it.
  const bool wake = count_ == 1 || count_ == options_.full_batch;
  lock.unlock();
  if (wake) queued_.notify_one();
}

void WorkerCore::run() {
  std::unique_lock lock(lock_);
  const auto batch_ready = [&] { return count_ >= options_.full_batch || closing_; };
  Clock::time_point taken_at = Clock::now();
  for (;;) {
    Clock::time_point deadline;
    if (options_.tick_when_idle) {
      if (deadline_after(taken_at, options_.gather_time, &deadline)) {
        queued_.wait_until(lock, deadline, batch_ready);
      } else {
        queued_.wait(lock, batch_ready);
      }
    } else {
      queued_.wait(lock, [&] { return count_ > 0 || closing_; });
      if (!batch_ready()) {
        if (deadline_after(Clock::now(), options_.gather_time, &deadline)) {
          queued_.wait_until(lock, deadline, batch_ready);
        } else {
          queued_.wait(lock, batch_ready);
        }
      }
    }
    if (abandoned_ || (closing_ && count_ == 0)) break;
    const std::size_t count = std::min(count_, options_.max_batch);
    take(count);
    head_ = (head_ + count) % options_.capacity;
    count_ -= count;
    taken_at = Clock::now();
    lock.unlock();
    room_.notify_all();
    deliver(count);
    lock.lock();
  }
  finished_ = true;
  finished_signal_.notify_all();
}

bool WorkerCore::close(Clock::duration limit) {
  std::lock_guard close_guard(close_lock_);
  if (close_done_) return close_result_;
  close_done_ = true;
  std::unique_lock lock(lock_);
  closing_ = true;
  if (!started_) {
    // Never given an item, so there is nothing to hand over.
    finished_ = true;
    close_result_ = true;
    return true;
  }
  queued_.notify_all();
  room_.notify_all();
  Clock::time_point deadline;
  if (deadline_after(Clock::now(), limit, &deadline)) {
    finished_signal_.wait_until(lock, deadline, [&] { return finished_; });
  } else {
    finished_signal_.wait(lock, [&] { return finished_; });
  }
  close_result_ = finished_;
  if (!finished_) {
    // The handler is stuck (an export that does not return): stop handing
    // it more, and let its thread end on its own.
    abandoned_ = true;
    dropped_ += count_;
    count_ = 0;
    lock.unlock();
    thread_.detach();
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

std::uint64_t WorkerCore::dropped() const {
  std::lock_guard lock(lock_);
  return dropped_;
}

}  // namespace hosting::detail
