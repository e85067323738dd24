// Per-thread state made ready before a thread works: each area registers a
// function that touches its thread-local state, and pool workers (when they
// start) and the thread of each run (before it starts) call them all.
//
// The first use of a thread-local with a destructor allocates its record, and
// a failed allocation there ends the process; touched early, that happens
// before a run, never in the middle of one when memory is short. The C++
// runtime's own per-thread exception state is made here the same way.
#pragma once

namespace rarare::par {

using ThreadStart = void (*)();

// Registers f; called from static initialisers. Answers true.
bool add_thread_start(ThreadStart f);

// Calls every registered function once on this thread (later calls do nothing).
void prepare_thread() noexcept;

}  // namespace rarare::par
