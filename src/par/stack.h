// How much of the calling thread's stack is left, for the recursive parts
// (definitions inside definitions, nested values) to stop before it runs out,
// and fresh stacks for the calls that recurse deeper than the thread's stack.
#pragma once
#include <cstddef>

namespace rarare::par {

// Whether fewer than `reserve` bytes of this thread's stack lie below the
// caller's frame (for the main thread, also: the address-space limit leaves
// less than that for it to grow); false when the system cannot tell.
bool stack_short(size_t reserve);

// Runs fn(arg) on this thread on a fresh stack of its own, which stack_short
// then measures; an exception fn throws is thrown again here. False, with fn
// not run, when this thread holds its most fresh stacks or none can be mapped.
bool run_on_fresh_stack(void (*fn)(void*), void* arg);

// The same for a callable.
template <class F>
bool on_fresh_stack(F& f) {
  return run_on_fresh_stack([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

}  // namespace rarare::par
