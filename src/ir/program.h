// Program: a compiled program, shared read-only, and its run entry points.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "ir/expr.h"
#include "ir/rules.h"

namespace rarare::device {
struct Device;
}

namespace rarare::ir {

struct LeanPlan;

struct ParamSpec {
  std::string name;  // the hole's identifier, without braces
};

using PrintOptions = DisplayOptions;

// Writes printed text. Input answers the next line, or nothing at its end.
using OutputFn = std::function<void(std::string_view)>;
using InputFn = std::function<std::optional<std::string>()>;
// Answers true when the run is to stop (a pending Ctrl-C).
using InterruptFn = std::function<bool()>;

// What a run ends with.
struct RunResult {
  std::optional<Array> value;  // the current result after the last statement
  DisplayOptions display;      // as the run's context holds them at the end
  bool shy = false;            // the value is not to be shown (APL only)
};

// What a traced run ends with.
struct TraceResult {
  Result<std::optional<Array>> outcome;
  Recorder recorder;
};

// A compiled program. Never copied: held as ProgramRef by every kernel and run.
struct Program {
  ExprList statements;
  std::vector<ParamSpec> params;
  std::string source;
  DisplayOptions display;
  Rules rules;
  Lang lang = Lang::J;
  // For a program whose one statement applies a pure verb to arguments and
  // constants alone (`{x} + {y}`, `+/ {x}`): what its runs need, decided
  // once, so that they apply the verb without the statement loop. Null for
  // every other program.
  std::shared_ptr<const LeanPlan> lean;

  // One run on the given values, with callbacks; no recorder. `interrupt`,
  // when given, is asked before every statement (program level, blocks and
  // definitions alike); when it answers true the run ends with
  // interrupt_error().
  Result<RunResult> run_detail_on_io(const device::Device* device, std::vector<Array> values,
                                     OutputFn output, InputFn input,
                                     InterruptFn interrupt = {}) const;
  // As run_detail_on_io, on the caller's own objects (moved from as the run
  // needs): a lean run takes them where they are.
  Result<RunResult> run_on(const device::Device* device, std::vector<Array>& values, OutputFn& output,
                           InputFn& input, InterruptFn& interrupt) const;
  // The run itself: argument check, fresh environment, statement loop.
  Result<RunResult> exec(std::vector<Array> values, OutputFn output, InputFn input,
                         Recorder* recorder, const device::Device* device,
                         InterruptFn interrupt = {}) const;
  // Whether a run on these values makes one pass over fewer elements than
  // a serial loop handles between two polls of the Ctrl-C flag.
  bool short_run(const std::vector<Array>& values) const;
  // The parameters (bit i for parameter i) that a lean run reads through a
  // fold (+ * <. >. +. *.) of its items or of each of its rows alone, or
  // through a logic dyad (and, or, not-and, not-or) alone: a Boolean array
  // there is read with any non-zero byte as 1. None when lean runs are off.
  uint64_t loose_bool_params() const;
  // The Boolean arrays of those parameters still unread, as the bytes 0 and 1
  // they stand for: for the runs that do not take them through that verb.
  void settle_loose_bools(std::vector<Array>& values) const;
  // A run that records a Note for every node it evaluates.
  TraceResult trace(std::vector<Array> values, OutputFn output,
                    const device::Device* device) const;

  std::string debug() const;

 private:
  // exec for a lean program: the same answer, errors and settings.
  Result<RunResult> exec_lean(std::vector<Array>& values, OutputFn& output, InputFn& input,
                              const device::Device* device, InterruptFn& interrupt) const;
};
using ProgramRef = std::shared_ptr<const Program>;

// Sets the lean plan of a program just built, when it has one.
void plan_lean(Program& p);
// Whether lean programs take their own path (on unless switched off, for
// tests that compare both paths).
void set_lean_runs(bool on);
bool lean_runs();

// The error an interrupted run ends with; the host turns it into its own
// interrupt (KeyboardInterrupt for Python). No Try catches it.
Error interrupt_error();
bool is_interrupt(const Error& e);

}  // namespace rarare::ir
