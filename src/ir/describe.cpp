// Short debug texts of verbs and fused kernels inside statement trees.
#include "ir/describe.h"

#include "verb/core/verb.h"

namespace rarare::ir {

std::string verb_debug(const VerbRef& verb) { return verb ? verb->debug() : "None"; }

std::string kernel_debug(const FusedRef& kernel) { return kernel ? "FusedKernel" : "None"; }

}  // namespace rarare::ir
