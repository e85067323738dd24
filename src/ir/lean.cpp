// The run of a lean program: one application of a pure verb to arguments and
// constants, without the environment's parameters, the statement loop or the
// evaluator's copies of the leaves.
#include <atomic>
#include <memory>
#include <utility>

#include "ir/eval.h"
#include "ir/program.h"
#include "par/interrupt.h"
#include "verb/core/apply.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/reduce/bool_rows.h"
#include "verb/scalar/scalar.h"

namespace rarare::ir {

struct LeanPlan {
  const verb::Verb* verb = nullptr;
  const Expr* x = nullptr;  // null for a monad
  const Expr* y = nullptr;
  Span span;                // the statement's
  bool pass = false;        // one pass over the arguments: a scalar function, or a fold of a scalar dyad
  std::optional<verb::ScalarDyad> scalar;  // the function of a scalar primitive dyad of rank 0
  verb::ScalarCfg scalar_cfg;               // what it reads of cfg
  Dim constants = 0;        // the elements of the constant leaves
  std::optional<size_t> loose;  // the parameter read by a fold of + * <. >. +. *. +: *: alone
  bool loose_rows = false;      // that fold is along the last axis (u/"1, APL u/), of any rank
  verb::ScalarDyad loose_fn{};  // its function
  bool loose_list = false;      // not-or or not-and: only a list is read unread
  uint64_t loose_pair = 0;      // the parameters of a logic dyad of two of them, read unread
  verb::BoolLogic loose_logic{};  // its function
  verb::EvalCfg cfg;        // the settings a run starts with
};

namespace {

std::atomic<bool> g_lean_runs{true};

bool is_leaf(const Expr& e) {
  return e.get_if<Expr::Param>() || e.get_if<Expr::Const>() || e.get_if<Expr::Entity>();
}

// A scalar primitive, or a fold of a scalar dyad: one pass over the argument.
bool one_pass(const verb::Verb& v, bool dyad) {
  if (dyad) {
    const verb::Prim* p = v.as_prim();
    return p && p->dyad.is(verb::DyadTag::Scalar);
  }
  if (const verb::Prim* p = v.as_prim()) return p->monad.is(verb::MonadTag::Scalar);
  if (const auto* r = v.get_if<verb::Verb::Reduce>()) {
    const verb::Prim* p = r->u ? r->u->as_prim() : nullptr;
    return p && p->dyad.is(verb::DyadTag::Scalar);
  }
  return false;
}

bool plain(const Array& a) { return !a.is_sparse() && a.layout == Layout::RowMajor; }

// The environment of a lean run: the thread's own for pure runs; a lean run
// inside another (from a release that ran Python code) takes a fresh one.
thread_local bool t_env_busy = false;

class EnvLease {
 public:
  EnvLease() : own_(t_env_busy ? std::make_unique<verb::Env>() : nullptr) { t_env_busy = true; }
  ~EnvLease() { if (!own_) t_env_busy = false; }
  EnvLease(const EnvLease&) = delete;
  EnvLease& operator=(const EnvLease&) = delete;
  verb::Env& env() { return own_ ? *own_ : verb::Env::for_pure_runs(); }

 private:
  std::unique_ptr<verb::Env> own_;
};

}  // namespace

void set_lean_runs(bool on) { g_lean_runs.store(on, std::memory_order_relaxed); }
bool lean_runs() { return g_lean_runs.load(std::memory_order_relaxed); }

void plan_lean(Program& p) {
  p.lean.reset();
  if (p.statements.size() != 1 || !p.statements[0]) return;
  const Expr& s = *p.statements[0];
  auto plan = std::make_shared<LeanPlan>();
  plan->cfg = verb::EvalCfg::for_run(p.rules, p.display);
  plan->scalar_cfg = plan->cfg.scalar_cfg();
  if (const auto* m = s.get_if<Expr::Monad>()) {
    if (!m->verb || !m->y || !is_leaf(*m->y) || !m->verb->is_pure()) return;
    plan->verb = m->verb.get();
    plan->y = m->y.get();
    plan->pass = one_pass(*m->verb, false);
    // J's u/ and APL's u⌿ (the fold of the items).
    const auto* r = m->verb->get_if<verb::Verb::Reduce>();
    const auto* nw = m->verb->get_if<verb::Verb::NWise>();
    const verb::VerbPtr* folded = r ? &r->u : nw ? &nw->u : nullptr;
    const verb::Prim* u = folded && *folded ? (*folded)->as_prim() : nullptr;
    // J's u/"1 and APL's u/ (the fold of each cell of rank 1).
    if (const auto* rk = m->verb->get_if<verb::Verb::Rank>(); rk && rk->u && rk->ranks.r[0] == 1) {
      const auto* fold = rk->u->get_if<verb::Verb::Reduce>();
      const auto* nwise = rk->u->get_if<verb::Verb::NWise>();
      const verb::VerbPtr& inner = fold ? fold->u : nwise ? nwise->u : rk->u;
      if ((fold || nwise) && inner && (u = inner->as_prim())) plan->loose_rows = true;
    }
    const auto* param = m->y->get_if<Expr::Param>();
    if (u && param && u->dyad.is(verb::DyadTag::Scalar)) {
      const verb::ScalarDyad f = u->dyad.scalar_fn();
      // Or and and (the divisor and multiple of 0s and 1s) among them.
      if (f == verb::ScalarDyad::Add || f == verb::ScalarDyad::Mul || f == verb::ScalarDyad::Min ||
          f == verb::ScalarDyad::Max || f == verb::ScalarDyad::Gcd || f == verb::ScalarDyad::Lcm) {
        plan->loose = param->index;
        plan->loose_fn = f;
      }
    }
    // Not-or and not-and of a list search it for the first byte that is or is not 0.
    if (u && param && u->dyad.is(verb::DyadTag::Boolean)) {
      plan->loose = param->index;
      plan->loose_list = true;
    }
  } else if (const auto* d = s.get_if<Expr::Dyad>()) {
    if (!d->verb || !d->x || !d->y || !is_leaf(*d->x) || !is_leaf(*d->y) || !d->verb->is_pure()) return;
    plan->verb = d->verb.get();
    plan->x = d->x.get();
    plan->y = d->y.get();
    plan->pass = one_pass(*d->verb, true);
    const verb::Prim* prim = d->verb->as_prim();
    if (prim && prim->dyad.is(verb::DyadTag::Scalar) && prim->ranks[1] == 0 && prim->ranks[2] == 0)
      plan->scalar = prim->dyad.scalar_fn();
    // And, or (the multiple and divisor of 0s and 1s), not-and, not-or and
    // the comparisons of two parameters read them once, taking any non-zero
    // byte as 1.
    const auto* px = d->x->get_if<Expr::Param>();
    const auto* py = d->y->get_if<Expr::Param>();
    if (prim && px && py && px->index < 64 && py->index < 64 && prim->ranks[1] == 0 && prim->ranks[2] == 0) {
      const bool scalar_logic = plan->scalar && (*plan->scalar == verb::ScalarDyad::Lcm || *plan->scalar == verb::ScalarDyad::Gcd);
      const auto compare = plan->scalar ? verb::compare_logic(*plan->scalar) : std::nullopt;
      if (scalar_logic || compare || prim->dyad.is(verb::DyadTag::Boolean)) {
        plan->loose_pair = uint64_t{1} << px->index | uint64_t{1} << py->index;
        plan->loose_logic = compare        ? *compare
                            : scalar_logic ? (*plan->scalar == verb::ScalarDyad::Lcm ? verb::BoolLogic::And : verb::BoolLogic::Or)
                            : prim->dyad.boolean_kind() == verb::BooleanKind::Nor ? verb::BoolLogic::Nor
                                                                                  : verb::BoolLogic::Nand;
      }
    }
  } else {
    return;
  }
  plan->span = s.span;
  for (const Expr* e : {plan->x, plan->y}) {
    if (!e) continue;
    if (const auto* c = e->get_if<Expr::Const>()) plan->constants += c->value.count();
    if (const auto* c = e->get_if<Expr::Entity>()) plan->constants += c->value.count();
  }
  p.lean = std::move(plan);
}

uint64_t Program::loose_bool_params() const {
  if (!lean || !lean_runs()) return 0;
  return (lean->loose && *lean->loose < 64 ? uint64_t{1} << *lean->loose : 0) | lean->loose_pair;
}

void Program::settle_loose_bools(std::vector<Array>& values) const {
  if (!lean) return;
  const uint64_t params = (lean->loose && *lean->loose < 64 ? uint64_t{1} << *lean->loose : 0) | lean->loose_pair;
  for (size_t i = 0; i < values.size() && i < 64; ++i)
    if ((params >> i & 1) && verb::unread_bools(values[i])) values[i] = verb::settled_bools(values[i]);
}

bool Program::short_run(const std::vector<Array>& values) const {
  if (!lean || !lean->pass || !lean_runs()) return false;
  Dim total = lean->constants;
  for (const Array& v : values) {
    total += v.count();
    if (total >= par::kPollEvery) return false;
  }
  return total < par::kPollEvery;
}

Result<RunResult> Program::exec_lean(std::vector<Array>& values, OutputFn& output, InputFn& input,
                                     const device::Device* device, InterruptFn& interrupt) const {
  const auto leaf = [&](const Expr& e) -> const Array& {
    if (const auto* p = e.get_if<Expr::Param>()) return values[p->index];
    if (const auto* c = e.get_if<Expr::Const>()) return c->value;
    return e.get_if<Expr::Entity>()->value;
  };
  const LeanPlan& plan = *lean;
  // A logic dyad of Boolean arrays borrowed unread: one pass over their
  // bytes; any other arguments are settled first.
  if (plan.loose_pair && (verb::unread_bools(leaf(*plan.x)) || verb::unread_bools(leaf(*plan.y)))) {
    try {
      if (par::interrupt_pending() || (interrupt && interrupt())) return fail(interrupt_error());
      if (auto v = verb::logic_unread(plan.loose_logic, leaf(*plan.x), leaf(*plan.y)))
        return Result<RunResult>(std::in_place, std::move(*v), plan.cfg.display);
      settle_loose_bools(values);
    } catch (const par::Interrupted&) {
      return fail(interrupt_error());
    }
  }
  // A scalar function of rank 0 on dense row-major arguments: what the
  // application and the rank machinery come to, without a context. No
  // application nests below a scalar function, so none is counted. The
  // value moves once, into the result made in place.
  if (plan.scalar && plain(leaf(*plan.x)) && plain(leaf(*plan.y))) {
    try {
      if (par::interrupt_pending() || (interrupt && interrupt())) return fail(interrupt_error());
      Result<Array> v = verb::scalar_dyad(*plan.scalar, leaf(*plan.x), leaf(*plan.y), plan.scalar_cfg, plan.span);
      if (!v) return fail(std::move(v).error());
      return Result<RunResult>(std::in_place, std::move(*v), plan.cfg.display);
    } catch (const par::Interrupted&) {
      return fail(interrupt_error());
    }
  }
  RunResult result;
  // The rows or items of a Boolean array borrowed unread, folded where they
  // lie; the bytes as 0 and 1 for any other route. A list folded whole takes
  // the fold of a list, which reads such bytes itself (not-or and not-and
  // read only lists so).
  if (plan.loose && *plan.loose < values.size() && verb::unread_bools(values[*plan.loose]) &&
      (plan.loose_list ? values[*plan.loose].rank() != 1 : plan.loose_rows || values[*plan.loose].rank() >= 2)) {
    try {
      if (par::interrupt_pending() || (interrupt && interrupt())) return fail(interrupt_error());
      const Array& y = values[*plan.loose];
      if (!plan.loose_list)
        if (auto v = plan.loose_rows ? verb::fold_unread_rows(plan.loose_fn, y) : verb::fold_unread_items(plan.loose_fn, y)) {
          result.value = std::move(*v);
          result.display = plan.cfg.display;
          return result;
        }
      settle_loose_bools(values);
    } catch (const par::Interrupted&) {
      return fail(interrupt_error());
    }
  }
  // A pure verb reads no name, sets no system variable and draws no random
  // number: an environment without parameters, kept for the thread, serves,
  // and the leaves are read where they are.
  EnvLease lease;
  verb::Ctx ctx(lean->cfg, lease.env(), std::move(output), std::move(input), device);
  ctx.interrupt = std::move(interrupt);
  try {
    if (ctx.interrupted()) return fail(interrupt_error());
    verb::NestingGuard guard(ctx);  // the statement's own level, as the evaluator counts it
    Result<Array> v = [&] {
      const Array& y = leaf(*plan.y);
      if (!plan.x) return plan.verb->monad(y, ctx, plan.span);
      return plan.verb->dyad(leaf(*plan.x), y, ctx, plan.span);
    }();
    if (!v) return fail(std::move(v).error());
    result.value = std::move(*v);
  } catch (const par::Interrupted&) {
    return fail(interrupt_error());
  }
  result.shy = rules.apl ? ctx.shy : false;
  result.display = ctx.cfg.display;
  return result;
}

}  // namespace rarare::ir
