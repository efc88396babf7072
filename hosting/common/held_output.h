#pragma once

namespace hosting::held_output {

// Output a thread holds back for a moment, so that what several requests
// write (their access entries) goes out in one system call rather than one
// each. Three parties meet here, none of which knows the others:
//
// - an event loop's thread offers a way to run a flush once the work queued
//   on it so far has run (enable_on_this_thread);
// - a writer that holds output back (the console's line writer) asks for
//   its flush to be run that way (hold); without an offer it writes at once;
// - whoever is about to let a reply leave checks pending() and, when output
//   is held, lets the thread's queued work run first: the flush was queued
//   before, so it runs before. A client thus never holds a reply whose log
//   line is still in the process.
//
// Everything here is per thread; nothing is shared between threads.

using Flush = void (*)();
// Queues `flush` on the event loop `loop` (the offer's own argument).
using Poster = void (*)(void* loop, Flush flush);

// Called by an event loop's thread before it runs, and with nulls when it
// stops offering.
void enable_on_this_thread(Poster poster, void* loop) noexcept;

// Whether this thread offers a flush at all.
bool enabled() noexcept;

// Asks for `flush` to run on this thread's event loop; false when the
// thread offers none (the caller writes at once). One request per holding:
// while output is pending, further holds only add to it.
bool hold(Flush flush);

// Whether this thread holds output back.
bool pending() noexcept;

// Runs the pending flush now (a thread ending its loop, or a write that
// must not overtake what is held); nothing when none is pending.
void release();

// Called by the flush itself when it has written what was held.
void mark_released() noexcept;

}  // namespace hosting::held_output
