#pragma once

#include <chrono>
#include <functional>

namespace hosting::server {

// Blocks SIGTERM and SIGINT in the calling thread. Call it first in main,
// before any thread starts: threads inherit the mask, so afterwards only the
// watcher below receives these signals.
void block_exit_signals();

// Starts the watcher thread. On the first SIGTERM or SIGINT it runs `flush`
// on a thread of its own and waits for it up to `bound`; then it restores
// the signal's default action and raises it again, so the process still ends
// as killed by that signal (same exit status as without the watcher). A
// second SIGTERM or SIGINT while `flush` runs ends the process at once.
// Call once, after block_exit_signals().
void watch_exit_signals(std::function<void()> flush, std::chrono::milliseconds bound);

}  // namespace hosting::server
