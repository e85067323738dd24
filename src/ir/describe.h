// Short debug texts of the shared parts of statement trees (verbs, fused kernels).
#pragma once
#include <string>

#include "ir/expr.h"

namespace rarare::ir {

// The verb's spelling, or "None" for a null verb.
std::string verb_debug(const VerbRef& verb);
// Appends the debug form of an atomic representation.
void ar_debug_into(std::string& out, const Ar& ar);
// A fused kernel's summary, or "None".
std::string kernel_debug(const FusedRef& kernel);

}  // namespace rarare::ir
