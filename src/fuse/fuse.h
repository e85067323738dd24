// The fusion pass over a compiled statement list and the run-time entry of fused kernels.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/tol.h"
#include "ir/expr.h"
#include "verb/scalar/scalar.h"

namespace rarare::ir {
struct Program;
}
namespace rarare::device {
struct Device;
}

namespace rarare::fuse {

struct FusedKernel;

// Replaces chains of element-wise operations by Fused nodes and puts Elided
// nodes where their work moved into a later kernel, in place.
void pass(std::vector<ir::ExprPtr>& statements, const Tol& tol);
// The same over a whole program's statements, under the program's rules.
void fuse_program(ir::Program& program);
// While one lives on a thread, the pass inlines no definitions: text compiled
// while a program runs (execute) assigns names the program may read later.
class KeepDefinitions {
 public:
  KeepDefinitions();
  ~KeepDefinitions();
  KeepDefinitions(const KeepDefinitions&) = delete;
  KeepDefinitions& operator=(const KeepDefinitions&) = delete;

 private:
  bool was_;
};

// What running a fused kernel gave: the value, or nothing when the kernel
// declined these inputs; and the placement's text when it was offered to a device.
struct KernelRun {
  std::optional<Array> value;
  std::optional<std::string> placement;
};

// Runs the kernel of a Fused node over its evaluated inputs.
KernelRun eval_on(const device::Device* device, const ir::Expr::Fused& node,
                  const std::vector<Array>& inputs);
// Why the kernel declines these inputs: 0 to 5.
uint8_t decline_reason(const ir::Expr::Fused& node, const std::vector<Array>& inputs);
// An ordinary tree computing what the kernel computes, over the input values.
ir::ExprPtr fallback_tree(const ir::Expr::Fused& node, const std::vector<Array>& inputs);
// The final value from the fallback tree's value.
Array fallback_finish(const ir::Expr::Fused& node, Array value);

// The working and result types of the kernel over these inputs; none when no
// single working type holds every step exactly.
struct Types {
  DType work;
  DType result;
};
std::optional<Types> working_type(const FusedKernel& k, const std::vector<Array>& inputs);
// The shape every non-scalar input has; none when all are scalars or two differ.
std::optional<Shape> common_shape(const std::vector<Array>& inputs);
// Two partial float folds combined (a on the left); false when they cannot be.
bool step(verb::ScalarDyad f, double a, double b, double& r);

// The kernel's summary as the explain report shows it ("3 ops: + * -; block 8192").
std::string summary_text(const ir::Expr::Fused& node);
// The names of the definitions the pass inlined into kernels; empty when none.
std::vector<std::string> inlined_names(const ir::Program& program);

}  // namespace rarare::fuse
