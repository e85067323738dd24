// The evaluation settings and the context every verb application receives.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "array/array.h"
#include "array/error.h"
#include "array/tol.h"
#include "ir/program.h"
#include "ir/rules.h"
#include "par/interrupt.h"
#include "verb/core/env.h"
#include "verb/scalar/scalar.h"
#include "verb/core/verb.h"

namespace rarare::device {
struct Device;
}

namespace rarare::verb {

struct PowerWork;

// The per-run evaluation settings: a plain value, copied into every context
// and every parallel job.
struct EvalCfg {
  ir::DisplayOptions display;
  Tol tol;
  ir::Rules rules;
  // The element operations of the whole ranked application the current cell
  // belongs to; set around each cell by the dyadic rank machinery.
  std::optional<CountHint> work_hint;
  std::optional<FillAtom> fill;  // the explicit fill in force
  bool strict_frames = false;    // APL frame agreement (equal or one cell)
  // The work budget of the converging power whose step this is, which the
  // counted powers inside charge; null outside one.
  PowerWork* power_work = nullptr;

  // The settings a run starts with.
  static EvalCfg for_run(const ir::Rules& rules, const ir::DisplayOptions& display);
  // The settings of compile-time constant evaluation under these rules (J:
  // pass the default rules).
  static EvalCfg for_fold(const ir::Rules& rules);

  bool is_apl() const { return rules.apl; }
  // What the scalar functions read, built for one call.
  ScalarCfg scalar_cfg() const;
  // The rule by which counts, indices, axes and widths are read from floats.
  NearInt count_rule() const;

  // Runs action(ctx) against a context of its own: a copy of cfg, a fresh
  // environment without parameters, output discarded, no input, no device.
  template <class F>
  static auto pure(const EvalCfg& cfg, F&& action);
};

// What every verb application receives. Copies (with_tol, filled
// application) share the callbacks, the environment and the device.
struct Ctx {
  std::optional<Array> axis;  // waiting for the next definition with an axis parameter
  EvalCfg cfg;
  ir::OutputFn output;        // never empty
  Env* env;                   // never null
  ir::InputFn input;          // empty: the run has no input source
  const device::Device* device = nullptr;
  bool shy = false;
  ir::InterruptFn interrupt;  // empty: never interrupted

  Ctx(EvalCfg cfg, Env& env, ir::OutputFn output, ir::InputFn input = {},
      const device::Device* device = nullptr);

  // A context like a parallel job's: settings copied, output discarded, no
  // input, no device, over the given (fresh) environment.
  static Ctx detached(const EvalCfg& cfg, Env& env);

  // Sends text to the output callback.
  void print(std::string_view text) { output(text); }
  // The next input line, or the Value error when there is none.
  Result<std::string> read_line(Span span);
  // Whether the run has been asked to stop.
  bool interrupted() const { return par::interrupt_pending() || (interrupt && interrupt()); }

  // The verb applied under a copy of this context whose tolerance is `tol`.
  Result<Array> with_tol(const Tol& tol, const Verb& verb, const Array& y, Span span);
  Result<Array> with_tol(const Tol& tol, const Verb& verb, const Array& x, const Array& y, Span span);
  // The verb applied under a copy of this context whose settings hold `fill`.
  Result<Array> with_fill(const FillAtom& fill, const Verb& verb, const Array* x, const Array& y, Span span);
};

template <class F>
auto EvalCfg::pure(const EvalCfg& cfg, F&& action) {
  Env env;
  Ctx ctx = Ctx::detached(cfg, env);
  return std::forward<F>(action)(ctx);
}

// The interrupt error when a Ctrl-C is pending: the cheap poll of the long
// loops (one atomic load), on any thread.
inline Result<void> poll_interrupt() {
  if (par::interrupt_pending()) return fail(ir::interrupt_error());
  return {};
}

}  // namespace rarare::verb
