// The readability probe of foreign memory: whether a range can be read
// without a fault, asked of the kernel rather than by touching it.
#pragma once
#include <cstdint>
#include <optional>

namespace rarare::data {

// Whether every byte of [p, p + n) can be read now. The kernel is asked for
// the mappings that cover the range, one by one, where it answers that query
// (mappings without read permission, like a heap's reserved PROT_NONE tail,
// count as unreadable). Elsewhere a range of 1 MiB or more is looked up in
// /proc/self/maps; for a shorter one, or without that list, one byte a page
// is copied out of this process by process_vm_readv, or, where that call is
// refused, written to a pipe; either answers EFAULT for a page that cannot
// be read. A readable page may still belong to another allocation.
bool readable(const void* p, uint64_t n);

// One of those answers alone, for tests: none where that route cannot
// answer here. n > 0 and p + n within the address space.
enum class ReadableRoute { Queried, Listed, Probed };
std::optional<bool> readable_by(ReadableRoute route, const void* p, uint64_t n);

}  // namespace rarare::data
