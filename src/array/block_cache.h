// The caches of freed big and medium blocks (big_block.cpp): during runs up
// to 256 MiB of big blocks and 32 MiB of medium ones are kept for reuse,
// between runs at most 80 and 16 MiB.
#pragma once

namespace rarare::big_block {

// Shrinks both caches to what they keep between runs; called when the last
// run ends.
void trim_idle();

// Gives back every kept big and medium block: before a refused allocation
// is tried again.
void release_kept();

}  // namespace rarare::big_block
