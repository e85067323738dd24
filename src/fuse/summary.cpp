// The explain report's one-line summary of a fused kernel, the names the pass
// inlined, and the J spellings of the scalar functions.
#include <string>

#include "fuse/fuse.h"
#include "fuse/kernel.h"
#include "ir/program.h"

namespace rarare::fuse {

// Turns scalar function codes into their J spellings, describes a fused kernel in one line with
// them, and lists the names that are gone from a program after inlining. summary_text makes one
// pass over the kernel's instructions, then adds its clauses in a fixed order. inlined_names works
// apart from that, comparing the statements kept by a leading Elided node with those still in the
// program.
const char* dyad_name(ScalarDyad f) {
  // Indexed by the enum's value, so the order must follow ScalarDyad. The assert catches a missing
  // entry but not two swapped ones. Two codes may share a spelling, as with % here.
  static constexpr const char* kNames[] = {"+", "-", "*", "%", "%", "<.", ">.", "^", "|", "=", "~:", "<",
                                           "<:", ">", ">:", "*.", "+.", "^.", "%:", "o.", "!", "j.", "r."};
  static_assert(std::size(kNames) == verb::kScalarDyads);
  return kNames[static_cast<size_t>(f)];
}

const char* monad_name(ScalarMonad f) {
  static constexpr const char* kNames[] = {"+", "-", "*", "%", "%:", "^", "|", "<.", ">.", "-.", "-.",
                                           ">:", "<:", "+:", "-:", "*:", "^.", "o.", "!", "j.", "r."};
  static_assert(std::size(kNames) == verb::kScalarMonads);
  return kNames[static_cast<size_t>(f)];
}

std::string summary_text(const ir::Expr::Fused& node) {
  if (!node.kernel) return "0 ops; block 8192";
  const FusedKernel& k = *node.kernel;
  std::vector<std::string> opl;
  size_t lets = 0;
  for (const Instr& in : k.instructions()) {
    std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, Instr::Monad>) opl.push_back(monad_name(i.f));
          else if constexpr (std::is_same_v<T, Instr::Dyad>) opl.push_back(dyad_name(i.f));
          else if constexpr (std::is_same_v<T, Instr::Store>) ++lets;
          else if constexpr (std::is_same_v<T, Instr::Window>)
            opl.push_back(std::to_string(i.n) + " " + dyad_name(i.f) + "/\\");
          else if constexpr (std::is_same_v<T, Instr::Scan>) opl.push_back(std::string(dyad_name(i.f)) + "/\\");
        },
        in.v);
  }
  auto plural = [](size_t n, const char* word) { return std::to_string(n) + word + (n == 1 ? "" : "s"); };
  // Ops + and * with one store and no other clause give "2 ops: + *; 1 let slot; block 8192".
  std::string out = plural(opl.size(), " op");
  if (!opl.empty()) {
    out += ":";
    for (const std::string& o : opl) out += " " + o;
  }
  if (k.yields.kind == Yield::Reduce) out += std::string("; ") + dyad_name(k.yields.f) + "/ absorbed";
  if (k.yields.kind == Yield::Tally) out += "; tally only";
  if (lets > 0) out += "; " + plural(lets, " let slot");
  if (k.window) out += "; window " + std::to_string(*k.window);
  if (k.scans > 0) out += "; " + plural(k.scans, " running fold");
  out += "; block 8192";
  return out;
}

std::vector<std::string> inlined_names(const ir::Program& program) {
  const auto& st = program.statements;
  // Only the first statement can hold the originals; without an Elided node there the result is
  // empty.
  if (st.empty() || !st[0] || !st[0]->get_if<ir::Expr::Elided>()) return {};
  std::vector<std::string> out;
  for (const auto& s : st[0]->get_if<ir::Expr::Elided>()->orig) {
    const auto* a = s ? s->get_if<ir::Expr::Assign>() : nullptr;
    if (!a) continue;
    // A name still assigned by some current statement was not inlined, so it is left out.
    bool still = false;
    for (const auto& t : st)
      if (const auto* b = t ? t->get_if<ir::Expr::Assign>() : nullptr; b && b->name == a->name) still = true;
    if (!still) out.push_back(a->name);
  }
  return out;
}

}  // namespace rarare::fuse
