#include "hosting/common/held_output.h"

namespace hosting::held_output {
namespace {

struct ThreadState {
  Poster poster = nullptr;
  void* loop = nullptr;
  Flush flush = nullptr;  // set while output is held
};

thread_local ThreadState state;

}  // namespace

void enable_on_this_thread(Poster poster, void* loop) noexcept {
  state.poster = poster;
  state.loop = loop;
}

bool enabled() noexcept { return state.poster != nullptr; }

bool hold(Flush flush) {
  if (state.poster == nullptr) return false;
  if (state.flush == nullptr) {
    state.flush = flush;
    state.poster(state.loop, flush);
  }
  return true;
}

bool pending() noexcept { return state.flush != nullptr; }

void release() {
  if (Flush flush = state.flush) flush();
}

void mark_released() noexcept { state.flush = nullptr; }

}  // namespace hosting::held_output
