// One run of a compiled program, and the traced run.
#include <string>
#include <utility>

#include "ir/eval.h"
#include "ir/program.h"
#include "ir/sysvar.h"
#include "par/interrupt.h"
#include "rng/rng.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"

namespace rarare::ir {

namespace {

// The statements whose value never becomes a run's result.
bool clears_result(ExprKind k) {
  switch (k) {
    case ExprKind::Assign:
    case ExprKind::AssignMany:
    case ExprKind::AmendIndex:
    case ExprKind::PrintPass:
    case ExprKind::Elided:
    case ExprKind::VerbDef:
    case ExprKind::ModDef:
      return true;
    // A kind not listed here counts as giving a value, so run_statements would move its outcome
    // into the result. A new kind of statement without a value has to join the list above.
    default:
      return false;
  }
}

// Lists the parameter names in order: for x and y given 3 values it reads "this program takes one
// value for each of x, y, and was given 3".
Error arg_count(const std::vector<ParamSpec>& params, size_t given) {
  std::string takes;
  if (params.empty()) {
    takes = "no arguments";
  } else {
    takes = "one value for each of ";
    for (size_t i = 0; i < params.size(); ++i) {
      if (i) takes += ", ";
      takes += params[i].name;
    }
  }
  return Error(ErrorKind::Value, "this program takes " + takes + ", and was given " + std::to_string(given));
}

// True when the statement reads no name: arguments and constants under
// element-wise primitive dyads only. Such a statement cannot see the seeded
// system variables, so the run can skip seeding them.
bool reads_no_name(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Const:
    case ExprKind::Param:
      return true;
    case ExprKind::Dyad: {
      const auto* d = e.get_if<Expr::Dyad>();
      // The null tests stand before the recursive calls that dereference the operands, so a dyad
      // with a part absent counts as reading a name.
      return d->verb && d->verb->as_prim() && d->verb->scalar_dyad_through_ranks() && d->x && d->y &&
             reads_no_name(*d->x) && reads_no_name(*d->y);
    }
    // Answering false costs only the seeding, while a wrong true would let a statement look up ⎕PP
    // or ⎕RL before they are set.
    default:
      return false;
  }
}

// The statement loop of a run.
Result<void> run_statements(const Program& p, verb::Ctx& ctx, Recorder* recorder, RunResult& result) {
  for (const auto& stmt : p.statements) {
    RR_TRY(Outcome out, eval_stmt(*stmt, ctx, recorder));
    // The loop runs outside any definition, so a flow other than Next has nothing to leave and
    // ends the run with an error.
    if (out.flow.kind != Flow::Next) {
      return fail(ErrorKind::Domain, "this control word leaves a definition, and there is none here");
    }
    // The last statement decides the result: an assignment after an expression empties the value
    // that expression left.
    if (clears_result(stmt->kind())) {
      result.value.reset();
      result.shy = false;
    } else {
      result.value = std::move(out.value);
      result.shy = p.rules.apl ? ctx.shy : false;
    }
    // Copied after each statement because assigning ⎕PP changes the precision in ctx.cfg.display
    // during the run, and the caller has to format with the latest one.
    result.display = ctx.cfg.display;
  }
  return {};
}

}  // namespace

Result<RunResult> Program::exec(std::vector<Array> values, OutputFn output, InputFn input, Recorder* recorder,
                                const device::Device* device, InterruptFn interrupt) const {
  if (values.size() != params.size()) return fail(arg_count(params, values.size()));
  // exec_lean takes no recorder, so a traced run goes through the general path below.
  if (lean && !recorder && lean_runs()) return exec_lean(values, output, input, device, interrupt);
  // Works on the vector in place, so it has to come before the values are moved into the
  // environment.
  settle_loose_bools(values);
  rng::LinkGuard link_guard;
  verb::Env env(std::move(values));
  StepScope steps(env);  // loops at program level run under a budget too
  if (rules.apl) {
    // One statement that may read a name is enough to seed both variables for the whole run.
    bool plain = true;
    for (const auto& stmt : statements) plain = plain && reads_no_name(*stmt);
    if (!plain) sysvar::seed(env);
  }
  // An absent output function becomes one that discards its text, so evaluation can call it
  // without testing for it.
  if (!output) output = [](std::string_view) {};
  verb::Ctx ctx(verb::EvalCfg::for_run(rules, display), env, std::move(output), std::move(input), device);
  ctx.interrupt = std::move(interrupt);

  RunResult result;
  // Set before the loop too, so that a program with no statements still returns its display
  // options.
  result.display = ctx.cfg.display;
  try {
    RR_CHECK(run_statements(*this, ctx, recorder, result));
  } catch (const par::Interrupted&) {
    return fail(interrupt_error());
  }
  return result;
}

Result<RunResult> Program::run_on(const device::Device* device, std::vector<Array>& values, OutputFn& output,
                                  InputFn& input, InterruptFn& interrupt) const {
  // A wrong number of values falls through to exec, which words the error. Nothing has been moved
  // at this point, so either path still finds the arguments whole.
  if (lean && values.size() == params.size() && lean_runs()) return exec_lean(values, output, input, device, interrupt);
  return exec(std::move(values), std::move(output), std::move(input), nullptr, device, std::move(interrupt));
}

Result<RunResult> Program::run_detail_on_io(const device::Device* device, std::vector<Array> values,
                                            OutputFn output, InputFn input, InterruptFn interrupt) const {
  return run_on(device, values, output, input, interrupt);
}

// The recorder lives in the returned TraceResult, so what it gathered before an error reaches the
// caller along with that error. Passing it also keeps exec off the lean path.
TraceResult Program::trace(std::vector<Array> values, OutputFn output, const device::Device* device) const {
  TraceResult t{std::optional<Array>{}, Recorder{}};
  auto r = exec(std::move(values), std::move(output), {}, &t.recorder, device);
  if (r) t.outcome = std::move(r->value);
  else t.outcome = std::unexpected(std::move(r).error());
  return t;
}

}  // namespace rarare::ir
