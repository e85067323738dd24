// Limb blocks: the 16-byte slots that GMP's requests of one or two limbs are
// served from, carved out of 256 KiB slabs through a cache on each thread; a
// slab whose slots have all come back is unmapped, past a few kept.
#pragma once
#include <cstddef>

namespace rarare::limb_block {

inline constexpr size_t kSlot = 16;

// A slot of kSlot bytes, contents unspecified; nullptr when no memory is left.
void* take() noexcept;
// Gives back a slot of take(), on any thread.
void give(void* p) noexcept;
// Whether p is a slot of take() (any other pointer answers false).
bool owns(const void* p) noexcept;
// Slabs mapped now, the kept empty ones included.
size_t slabs() noexcept;
// Hands this thread's cached slots back to their slabs.
void flush_thread() noexcept;

}  // namespace rarare::limb_block
