// How much of the calling thread's stack is left, for the recursive parts
// (definitions inside definitions, nested values) to stop before it runs out.
#pragma once
#include <cstddef>

namespace rarare::par {

// Whether fewer than `reserve` bytes of this thread's stack lie below the
// caller's frame (for the main thread, also: the address-space limit leaves
// less than that for it to grow); false when the system cannot tell.
bool stack_short(size_t reserve);

}  // namespace rarare::par
