// The evaluation settings of runs and constant evaluation, and the operations on contexts.
#include "verb/core/ctx.h"

namespace rarare::verb {

// Both the tolerance and the frame rule follow the language flag in the rules. The work hint, fill
// and power budget stay unset here; they are filled in later on copies of these settings.
EvalCfg EvalCfg::for_run(const ir::Rules& rules, const ir::DisplayOptions& display) {
  EvalCfg c;
  c.display = display;
  c.tol = Tol::for_run(rules.comparison_tolerance, rules.apl, rules.floor());
  c.rules = rules;
  c.strict_frames = rules.apl;
  return c;
}

EvalCfg EvalCfg::for_fold(const ir::Rules& rules) {
  ir::DisplayOptions d = ir::DisplayOptions::for_lang(rules.apl ? ir::Lang::Apl : ir::Lang::J, rules);
  // Only J folds turn byte display on; everything else matches a run, because the settings go
  // through for_run.
  if (!rules.apl) d.bytes = true;
  return for_run(rules, d);
}

// Agreement comes from strict_frames, not from the language flag, so a settings copy may change
// one without the other.
ScalarCfg EvalCfg::scalar_cfg() const {
  ScalarCfg s;
  s.tol = tol;
  s.apl = rules.apl;
  s.agree_apl = strict_frames;
  s.count_hint = work_hint;
  s.order_numeric = rules.order_domain;
  s.gcd_exact = rules.gcd_rule;
  return s;
}

// J reads counts by the relative rule, APL by the absolute one unless near_count asks for
// tolerance. That tolerance comes from the rules, not from tol, so with_tol leaves the reading of
// counts alone.
NearInt EvalCfg::count_rule() const {
  if (!rules.apl) return NearInt::relative();
  if (!rules.near_count) return NearInt::absolute();
  Tol t;
  t.ct = rules.comparison_tolerance;
  t.by_smaller = false;
  t.floor_rule = rules.floor();
  t.nan_wins = false;
  t.nan_equal.reset();
  return NearInt::tolerant(t);
}

Ctx::Ctx(EvalCfg cfg_, Env& env_, ir::OutputFn output_, ir::InputFn input_, const device::Device* device_)
    : cfg(std::move(cfg_)), output(std::move(output_)), env(&env_), input(std::move(input_)), device(device_) {
  // An empty callback becomes one that discards its text, which lets print call output without a
  // check.
  if (!output) output = [](std::string_view) {};
}

Ctx Ctx::detached(const EvalCfg& cfg, Env& env) { return Ctx(cfg, env, [](std::string_view) {}); }

Result<std::string> Ctx::read_line(Span span) {
  if (!input) {
    return fail(Error(ErrorKind::Value, "this expression reads input, and this run has no input source attached",
                      span)
                    .note("give the run an input source: Kernel.run takes a callable that answers each line as "
                          "its inp argument"));
  }
  std::optional<std::string> line = input();
  if (!line) return fail(ErrorKind::Value, "the input has ended: there is no line to read", span);
  return std::move(*line);
}

Result<Array> Ctx::with_tol(const Tol& tol, const Verb& verb, const Array& y, Span span) {
  // The change lives on the copy, so the caller's tolerance needs no restoring, even after an
  // error.
  Ctx copy = *this;
  copy.cfg.tol = tol;
  return verb.monad(y, copy, span);
}

Result<Array> Ctx::with_tol(const Tol& tol, const Verb& verb, const Array& x, const Array& y, Span span) {
  Ctx copy = *this;
  copy.cfg.tol = tol;
  return verb.dyad(x, y, copy, span);
}

Result<Array> Ctx::with_fill(const FillAtom& fill, const Verb& verb, const Array* x, const Array& y, Span span) {
  Ctx copy = *this;
  copy.cfg.fill = fill;
  return x ? verb.dyad(*x, y, copy, span) : verb.monad(y, copy, span);
}

}  // namespace rarare::verb
