// How much of the calling thread's stack is left, for the recursive parts
// (definitions inside definitions, nested values) to stop before it runs out.
#pragma once
#include <cstddef>

namespace rarare::par {

// Whether fewer than `reserve` bytes of this thread's stack lie below the
// caller's frame; false when the system cannot tell the stack's bounds.
bool stack_short(size_t reserve);

}  // namespace rarare::par
