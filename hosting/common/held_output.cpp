#include "hosting/common/held_output.h"

#include <utility>
#include <vector>

namespace hosting::held_output {
namespace {

struct Waiter {
  Resume resume;
  std::shared_ptr<void> keep;
};

struct ThreadState {
  Poster poster = nullptr;
  void* loop = nullptr;
  Flush flush = nullptr;
  bool holding = false;  // output is held
  bool queued = false;   // a run of the flush is in the loop's queue
  bool put_off = false;  // the queued run is the writer's second
  std::vector<Waiter> waiters;
};

thread_local ThreadState state;

// Waiters that call back may wait again (their next reply): they are
// called from a second list, and the two lists swap so that both keep
// their storage from batch to batch.
void resume_waiters() {
  thread_local std::vector<Waiter> waiting;
  waiting.swap(state.waiters);
  for (Waiter& w : waiting) w.resume(w.keep.get());
  waiting.clear();
}

// The flush's run from the loop.
void run_queued() {
  state.queued = false;
  if (state.holding) {
    if (!state.flush(/*may_wait=*/!state.put_off)) {
      state.put_off = true;
      state.queued = true;
      state.poster(state.loop, &run_queued);
      return;
    }
    state.holding = false;
  }
  state.put_off = false;
  resume_waiters();
}

}  // namespace

void enable_on_this_thread(Poster poster, void* loop) noexcept {
  state.poster = poster;
  state.loop = loop;
}

void end_on_this_thread() {
  // No more holding first: what the called-back waiters write then goes
  // out at once rather than to a loop that no longer runs.
  state.poster = nullptr;
  state.loop = nullptr;
  state.queued = false;
  state.put_off = false;
  release();
  resume_waiters();
}

bool hold(Flush flush) {
  if (state.poster == nullptr) return false;
  state.flush = flush;
  state.holding = true;
  if (!state.queued) {
    state.queued = true;
    state.poster(state.loop, &run_queued);
  }
  return true;
}

bool pending() noexcept { return state.holding; }

void release() {
  if (!state.holding) return;
  state.holding = false;
  state.flush(false);
}

void wait_for_release(Resume resume, std::shared_ptr<void> keep) {
  state.waiters.push_back({resume, std::move(keep)});
}

}  // namespace hosting::held_output
