#pragma once

#include <memory>

namespace hosting::held_output {

// Output a thread holds back for a moment, so that what several requests
// write (their access entries) goes out in one system call rather than one
// each. Three parties meet here, none of which knows the others:
//
// - an event loop's thread offers a way to run work once the work queued
//   on it so far has run (enable_on_this_thread);
// - a writer that holds output back (the console's line writer) hands its
//   flush over (hold); without an offer it writes at once;
// - whoever is about to let a reply leave checks pending() and, when output
//   is held, waits (wait_for_release) until the flush has written it. A
//   client thus never holds a reply whose log line is still in the process.
//
// The flush runs from the loop, after what was ready when the output was
// first held; the writer may ask to run once more, behind what has become
// ready meanwhile, so that more goes out together. Waiters are called back
// from the loop only, never from inside a write, so that no caller of a
// writer finds other work run in the middle of its call.
//
// Everything here is per thread; nothing is shared between threads.

// Writes what is held. With `may_wait`, it may instead return false to be
// run once more later (the loop then runs it without `may_wait`).
using Flush = bool (*)(bool may_wait);
// Queues `run` on the event loop `loop` (the offer's own argument).
using Poster = void (*)(void* loop, void (*run)());
// Called back once the held output has been written; `waiter` is what the
// waiter registered.
using Resume = void (*)(void* waiter);

// Called by an event loop's thread before it runs.
void enable_on_this_thread(Poster poster, void* loop) noexcept;

// Called by that thread once its loop has stopped: writes what is held,
// calls every waiter back and stops offering.
void end_on_this_thread();

// Hands over `flush` for what the caller has just held back; false when the
// thread offers none (the caller writes at once). One writer per thread.
bool hold(Flush flush);

// Whether this thread holds output back.
bool pending() noexcept;

// Writes what is held now (a write that must not overtake it); waiters are
// still called back from the loop.
void release();

// Calls `resume(keep.get())` from the loop once what is held now has been
// written; `keep` keeps the waiter alive until then. Only while pending().
void wait_for_release(Resume resume, std::shared_ptr<void> keep);

}  // namespace hosting::held_output
