// The statement loop and the expression evaluator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "ir/expr.h"
#include "ir/rules.h"
#include "verb/core/calls.h"

namespace rarare::verb {
struct Ctx;
struct EvalCfg;
class Env;
}  // namespace rarare::verb

namespace rarare::ir {

// How control goes on after a statement.
struct Flow {
  enum Kind : uint8_t { Next, Return, Break, Continue, Jump, JumpBy };
  Kind kind = Next;
  size_t to = 0;   // Jump: the top-level statement index
  int64_t by = 0;  // JumpBy: the signed statement count

  static Flow jump(size_t index) { return Flow{Jump, index, 0}; }
  static Flow jump_by(int64_t count) { return Flow{JumpBy, 0, count}; }
  friend bool operator==(const Flow&, const Flow&) = default;
};
std::string flow_debug(const Flow& f);

// An empty optional array made without clearing all its storage, as GCC
// does for a plain `std::optional<Array> v;`.
class EmptySlot {
 public:
  EmptySlot() { new (raw_) std::optional<Array>; }
  ~EmptySlot() { get().~optional(); }
  EmptySlot(const EmptySlot&) = delete;
  EmptySlot& operator=(const EmptySlot&) = delete;
  std::optional<Array>& get() { return *std::launder(reinterpret_cast<std::optional<Array>*>(raw_)); }

 private:
  alignas(std::optional<Array>) unsigned char raw_[sizeof(std::optional<Array>)];
};

// call_explicit for arguments the caller hands over: they are moved into
// the call's frame, and are left without a value.
Result<Array> call_explicit_handing(const ExplicitRef& def, Array* x, Array& y, verb::Ctx& ctx, Span span);

// The values of Expr::mark. A Monad's or Dyad's: whether its verb keeps the
// names. A Name's: whether it has an underscore, or kMarkTail (set only on
// names without one) for a statement whose value ends the call.
enum : uint8_t {
  kMarkUnknown = 0,
  kMarkKeeps = 1,
  kMarkChanges = 2,
  kMarkPlainName = 1,
  kMarkLocative = 2,
  kMarkTail = 3,
};

// A Name statement whose value ends the running call, nothing being read
// after it: its local is moved out of the frame into `current`. False (and
// nothing done) when the node is not so marked or the local is not in the frame.
bool take_tail_local(const Expr& stmt, std::optional<Array>& current, verb::Ctx& ctx);

// A statement's value (none when it yields none) and its flow.
struct Outcome {
  std::optional<Array> value;
  Flow flow;
};

// One statement of a program or a definition. Sets ctx.shy by the statement's
// kind; control structures run by their own rules.
Result<Outcome> eval_stmt(const Expr& stmt, verb::Ctx& ctx, Recorder* rec);
// The same, the value (when the statement yields one) put in `current` and
// its shy state in `shy`. `next`, the statement that follows whenever this
// one goes on, lets an assignment whose value it replaces bind it alone.
// `made`, when given, gets the atoms the statement's value cost: its count,
// or for an append in place the atoms appended. `stale`, when given, is the
// value an enclosing list would keep should the structures around this
// statement yield none; see run_list.
Result<Flow> run_stmt(const Expr& stmt, std::optional<Array>& current, bool& shy, const Expr* next,
                      verb::Ctx& ctx, Recorder* rec, uint64_t* made, std::optional<Array>* stale = nullptr);
// Whether the statement leaves a value that replaces the one before it.
bool yields_value(const Expr& stmt);
// The statement of a list that is one application, name or constant, when
// the fast routes are on (a test most often); else null.
const Expr* lone_value(const ExprList& stmts);
// That statement's value, run with the checks, step and shy state run_list
// would give it.
Result<Array> run_lone(const Expr& stmt, verb::Ctx& ctx, Recorder* rec);
// Sets ctx.shy as a statement of the kind leaves it; false for the kinds that yield no value.
bool set_shy(ExprKind kind, verb::Ctx& ctx);

// A list of statements from an initial value: the block's current value and
// the flow that ended it. ctx.shy is left as the current value's statement left it.
Result<Outcome> run_block(const ExprList& stmts, std::optional<Array> initial, verb::Ctx& ctx,
                          Recorder* rec);
// The same over a current value held by the caller: the flow that ended the list.
// `stale`, when given, is a value held further out that is used only should
// the structures from there to this list yield none; a loop's or an if's
// body gives it, since once one of its statements yields a value, so do they.
// It is let go before the first such statement runs, so that a name's array
// it also holds (the last one appended, say) has one holder again.
Result<Flow> run_list(const ExprList& stmts, std::optional<Array>& current, verb::Ctx& ctx, Recorder* rec,
                      std::optional<Array>* stale = nullptr);


// The value of a closed node under the given settings, computed with no
// effect escaping; nothing when the node is not closed or its evaluation fails.
std::optional<Array> fold_const(const Expr& node, const verb::EvalCfg& cfg);
// A Const, or a Monad or Dyad of a pure verb over closed arguments.
bool fold_const_closed(const Expr& node);
// As closed, and names and parameters may be read: evaluating it changes nothing.
bool reads_only(const Expr& node);

// Replaces the formatter of print statements (fmt::format_array unless set).
using Formatter = std::string (*)(const Array& value, const DisplayOptions& display);
void set_formatter(Formatter f);


// Assignments (the value of each is its right-hand value).
// One name: the value is also put in `kept` when given; `made` (when given)
// gets the atoms the value cost, as run_stmt counts them.
Result<void> assign_into(const Expr::Assign& node, Span span, verb::Ctx& ctx, Recorder* rec,
                         std::optional<Array>* kept, uint64_t* made = nullptr);
Result<Array> assign_one(const Expr::Assign& node, Span span, verb::Ctx& ctx, Recorder* rec);
Result<Array> assign_many(const std::vector<std::string>& names, const Expr& value, Scope scope,
                          bool by_items, verb::Ctx& ctx, Recorder* rec, Span span);
Result<Array> amend_index(const Expr::AmendIndex& node, Span span, verb::Ctx& ctx,
                          Recorder* rec);
// Appends and amendments in place so far that found the stored array's block
// held elsewhere too, and so copied it (process-wide, for tests).
uint64_t in_place_copies();


// What a statement's value charges a branching definition's work bound: its
// atoms, a box as kBoxWork of them, since copying or freeing one reaches into
// the block it holds.
inline constexpr uint64_t kBoxWork = 32;
inline uint64_t made_work(uint64_t atoms, DType t) { return t == DType::Box ? atoms * kBoxWork : atoms; }
inline uint64_t made_work(const Array& a) { return made_work(a.count(), a.dtype()); }

// The statements one call of an explicit definition, or one run at program
// level, may run; every statement counts, those of nested blocks included.
inline constexpr uint64_t kStepBudget = 4194304;

// A fresh step budget in the environment for the scope's life; the budget
// that was running comes back when it ends. Without a scope nothing is counted.
class StepScope {
 public:
  explicit StepScope(verb::Env& env);
  ~StepScope();
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  verb::Env& env_;
  uint64_t left_ = kStepBudget;
  uint64_t* saved_;
};

// The limits that stop a runaway program: the nesting of applications, the
// depth of explicit calls and the step budget.
bool is_runaway(const Error& e);

// Truth of a condition value (empty is true; symbols and boxes refused).
Result<bool> is_true(const Array& value, Span span);

// The error of a name in a numbered locale that does not exist.
Error no_locale(const std::string& locale, std::string_view name, Span span);

}  // namespace rarare::ir
