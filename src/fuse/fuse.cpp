// The fusion pass and fused-kernel entry points: nothing is fused yet, so
// statements stay as parsed and a Fused node always falls back to its tree.
#include "fuse/fuse.h"

#include "ir/program.h"

namespace rarare::fuse {

void pass(std::vector<ir::ExprPtr>& statements, const Tol& tol) {}

void fuse_program(ir::Program& program) { pass(program.statements, program.rules.tol()); }

KernelRun eval_on(const device::Device* device, const ir::Expr::Fused& node,
                  const std::vector<Array>& inputs) {
  return {};
}

uint8_t decline_reason(const ir::Expr::Fused& node, const std::vector<Array>& inputs) { return 1; }

ir::ExprPtr fallback_tree(const ir::Expr::Fused& node, const std::vector<Array>& inputs) {
  return node.orig ? node.orig->clone() : nullptr;
}

Array fallback_finish(const ir::Expr::Fused& node, Array value) { return value; }

std::string summary_text(const ir::Expr::Fused& node) { return "0 ops; block 8192"; }

std::vector<std::string> inlined_names(const ir::Program& program) { return {}; }

}  // namespace rarare::fuse
