// The readability probe of foreign memory: whether a range can be read
// without a fault, asked of the kernel rather than by touching it.
#pragma once
#include <cstdint>

namespace rarare::data {

// Whether every byte of [p, p + n) can be read now. A range of 1 MiB or more
// is looked up in /proc/self/maps (mappings without read permission, like a
// heap's reserved PROT_NONE tail, count as unreadable); for a shorter one,
// or without that list, one byte a page is copied out of this process by
// process_vm_readv, or, where that call is refused, written to a pipe;
// either answers EFAULT for a page that cannot be read. A readable page may
// still belong to another allocation.
bool readable(const void* p, uint64_t n);

}  // namespace rarare::data
