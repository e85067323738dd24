// Control structures: if, while, for, select, try and throw, the one-word
// controls, labels and jumps, APL branches, dfn guards and conditionals, and
// the truth rules of their conditions.
//
// Every structure answers a statement outcome; a block whose flow is not
// Next ends the structure at once and hands its flow up ("passes" it), except
// that loops take Break and Continue. finish() then settles the outcome of
// every structure but Label: a structure that yields nothing inside a running
// definition yields the definition's empty value.
#include "ir/control.h"

#include <type_traits>

#include "par/stack.h"
#include "verb/core/boxes.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/core/keys.h"

namespace rarare::ir {

namespace {

Outcome nothing(Flow f = Flow{}) { return Outcome{std::nullopt, f}; }

// The element of a one-element Bool or I64 value held inline, read without
// a visit or a copy: the value most tests and guards give.
std::optional<int64_t> inline_int(const Array& v) {
  if (v.count() != 1 || v.is_sparse() || v.data.form() != BufForm::Inline) return std::nullopt;
  if (v.dtype() == DType::Bool) return v.data.inline_first<uint8_t>();
  if (v.dtype() == DType::I64) return v.data.inline_first<int64_t>();
  return std::nullopt;
}

// The strict rule: If and While tests hold exactly one element.
Result<void> strict_check(const Array& v, const verb::Ctx& ctx, Span span) {
  if (ctx.cfg.rules.control_strictness && v.count() != 1)
    return fail(ErrorKind::Domain, "a condition must be a single value", span);
  return {};
}

[[gnu::noinline]] Result<bool> condition_of_any(const Array& v, const verb::Ctx& ctx, Span span) {
  RR_CHECK(strict_check(v, ctx, span));
  return is_true(v, span);
}

// A one-element Bool or integer atom, the usual test, is read before any error is made ready.
Result<bool> condition(const Array& v, const verb::Ctx& ctx, Span span) {
  if (auto i = inline_int(v)) return *i != 0;
  return condition_of_any(v, ctx, span);
}

// The first element of a value as a whole number, when it has one.
std::optional<int64_t> first_int(const Array& v) {
  auto ints = v.densified().to_row_major().to_i64_vec();
  if (!ints || ints->empty()) return std::nullopt;
  return (*ints)[0];
}

// Whether a test of one statement holds. Its value is gone before the body
// runs: a value read out of a name's array (a view of it) would otherwise
// keep that array shared while the body amends it.
// A guard's test holds by the guard's rule.
Result<bool> lone_holds(const Expr& lone, verb::Ctx& ctx, Recorder* rec, Span span, bool guard = false) {
  // Read where it was returned: no move.
  Result<Array> t = run_lone(lone, ctx, rec);
  if (!t) return fail(std::move(t).error());
  return guard ? guard_holds(*t, span) : condition(*t, ctx, span);
}

// The structures the statement loop meets most leave their value in `value`
// (empty on entry) and answer their flow. Their bodies (not their tests) get
// `stale` as run_list takes it: a value one of them yields is theirs.
Result<Flow> run_if(const Control::If& c, std::optional<Array>& value, verb::Ctx& ctx, Recorder* rec, Span span,
                    std::optional<Array>* stale) {
  for (const Branch& arm : c.arms) {
    if (arm.test) {
      if (const Expr* lone = lone_value(*arm.test)) {
        RR_TRY(bool holds, lone_holds(*lone, ctx, rec, span));
        if (!holds) continue;
        return run_list(arm.body, value, ctx, rec, stale);
      }
      RR_TRY(Flow f, run_list(*arm.test, value, ctx, rec));
      if (f.kind != Flow::Next) return f;
      if (value) {
        Result<bool> holds = condition(*value, ctx, span);
        value.reset();
        if (!holds) return fail(std::move(holds).error());
        if (!*holds) continue;
      }
    }
    return run_list(arm.body, value, ctx, rec, stale);
  }
  if (c.otherwise) return run_list(*c.otherwise, value, ctx, rec, stale);
  return Flow{};
}

// Whether no statement of the list is a structure (none can end it early).
bool plain_list(const ExprList& stmts) {
  for (const auto& s : stmts)
    if (s->kind() == ExprKind::Control) return false;
  return true;
}

Result<Outcome> run_while(const Control::While& c, verb::Ctx& ctx, Recorder* rec, Span span,
                          std::optional<Array>* stale) {
  std::optional<Array> current;
  std::optional<Array> test;  // empty but while the test's value is read
  // A test ended early leaves the test's value, not the body's: the stale value is then kept.
  if (stale && !plain_list(c.test)) stale = nullptr;
  const Expr* lone = lone_value(c.test);
  bool body_next = c.body_first;
  for (;;) {
    if (body_next) {
      RR_TRY(Flow f, run_list(c.body, current, ctx, rec, stale));
      if (f.kind == Flow::Break) return Outcome{std::move(current), Flow{}};
      if (f.kind != Flow::Next && f.kind != Flow::Continue) return Outcome{std::move(current), f};
    }
    body_next = true;
    if (lone) {
      RR_TRY(bool holds, lone_holds(*lone, ctx, rec, span));
      if (holds == c.until) return Outcome{std::move(current), Flow{}};
      continue;
    }
    RR_TRY(Flow f, run_list(c.test, test, ctx, rec));
    if (f.kind != Flow::Next) return Outcome{std::move(test), f};
    // A test that yields nothing holds, as an if. test does: while. do. is an endless loop.
    bool holds = true;
    if (test) {
      Result<bool> h = condition(*test, ctx, span);
      test.reset();
      if (!h) return fail(std::move(h).error());
      holds = *h;
    }
    if (holds == c.until) return Outcome{std::move(current), Flow{}};
  }
}

// A loop's own name, bound in the running definition's frame at the entry
// found the step before when the fast routes are on; elsewhere as any local.
class LoopName {
 public:
  LoopName(std::string name, const verb::Env& env)
      : name_(std::move(name)), framed_(env.depth > 0 && verb::fast_routes() && !verb::split_locative(name_)) {}
  void bind(verb::Env& env, Array&& value) const {
    if (!framed_) return env.assign(name_, std::move(value), Scope::Local);
    verb::Frame& frame = env.top_frame();
    // The entry found the step before is rebound without a call.
    if (const uint32_t h = hint_.get(); h < frame.entries.size() && verb::same_local_name(frame.entries[h].first, name_)) {
      std::optional<Array>& slot = frame.entries[h].second;
      if (slot) *slot = std::move(value);
      else slot.emplace(std::move(value));
    } else {
      frame.insert(name_, std::move(value), hint_);
    }
  }

 private:
  std::string name_;
  bool framed_;
  SlotHint hint_;
};

// Item i of a for loop's source (an integer list's without a cell made).
Array loop_item(const Array& source, size_t i) {
  if (source.rank() == 0) return source;
  if (source.rank() == 1 && source.dtype() == DType::I64 && !source.extra)
    return Array::scalar_i64(source.data.as_span<int64_t>()[i]);
  return source.cell_at(1, i);
}

Result<Outcome> run_for(const Control::For& c, verb::Ctx& ctx, Recorder* rec, Span span,
                        std::optional<Array>* stale) {
  if (!c.source) return fail(ErrorKind::Internal, "a for loop without its source", span);
  RR_TRY(Array source, eval(*c.source, ctx, rec));
  if (source.is_sparse()) source = source.densified();
  const bool apl = ctx.cfg.is_apl();
  const size_t count = source.rank() == 0 ? 1 : source.shape[0];
  if (count == 0) return nothing();
  verb::Env& env = *ctx.env;
  std::optional<LoopName> item_name, index_name;
  if (c.names.size() == 1) {
    item_name.emplace(c.names[0], env);
    index_name.emplace(c.names[0] + "_index", env);
  }
  std::optional<Array> current;
  for (size_t i = 0; i < count; ++i) {
    Array item = loop_item(source, i);
    if (apl) item = verb::open_cell(item);
    if (item_name) {
      item_name->bind(env, std::move(item));
      index_name->bind(env, Array::scalar_i64(static_cast<int64_t>(i)));
    } else if (c.names.size() > 1) {
      const size_t k = c.names.size();
      const size_t n = item.rank() == 0 ? 1 : item.shape[0];
      if (n != k)
        return fail(ErrorKind::Length,
                    std::to_string(k) + " names bind an item of " + std::to_string(n), span);
      for (size_t j = 0; j < k; ++j) {
        Array part = item.rank() == 0 ? item : item.cell_at(1, j);
        env.assign(c.names[j], verb::open_cell(part), Scope::Local);
      }
    }
    RR_TRY(Flow f, run_list(c.body, current, ctx, rec, stale));
    if (f.kind == Flow::Break) break;
    if (f.kind != Flow::Next && f.kind != Flow::Continue) return Outcome{std::move(current), f};
  }
  return Outcome{std::move(current), Flow{}};
}

// A J case of boxes holds when the subject, boxed if it is not, is one of them.
bool one_of_boxes(const Array& value, const Array& subject, const Tol& tol) {
  const Array s = subject.dtype() == DType::Box ? subject : Array::boxed(subject);
  const Array v = value.densified().to_row_major();
  for (size_t i = 0; i < v.count(); ++i)
    if (verb::arrays_match_rule(v.cell_at(v.rank(), i), s, tol, 0)) return true;
  return false;
}

bool case_matches(const Branch& c, const Array& value, const Array& subject, const verb::Ctx& ctx) {
  const Tol& tol = ctx.cfg.tol;
  if (!c.list || (!ctx.cfg.is_apl() && value.dtype() != DType::Box))
    return verb::arrays_match_rule(value, subject, tol, 0);
  if (!ctx.cfg.is_apl()) return one_of_boxes(value, subject, tol);
  if (value.rank() == 0) return verb::arrays_match_rule(verb::open_cell(value), subject, tol, 0);
  const Array v = value.densified();
  for (size_t i = 0; i < v.shape[0]; ++i)
    if (verb::arrays_match_rule(verb::open_cell(v.cell_at(1, i)), subject, tol, 0)) return true;
  return false;
}

Result<Outcome> run_select(const Control::Select& c, verb::Ctx& ctx, Recorder* rec, Span span) {
  if (!c.subject) return fail(ErrorKind::Internal, "a select without its subject", span);
  RR_TRY(Array subject, eval(*c.subject, ctx, rec));
  std::optional<Array> current;
  bool falling = false;
  for (const Branch& cs : c.cases) {
    if (!falling && cs.test) {
      RR_TRY(Outcome t, run_block(*cs.test, std::nullopt, ctx, rec));
      if (t.flow.kind != Flow::Next) return t;
      if (!t.value || !case_matches(cs, *t.value, subject, ctx)) continue;
    }
    RR_TRY(Outcome b, run_block(cs.body, std::move(current), ctx, rec));
    current = std::move(b.value);
    if (b.flow.kind != Flow::Next) return Outcome{std::move(current), b.flow};
    falling = true;
    if (!cs.fall_through) break;
  }
  return Outcome{std::move(current), Flow{}};
}

Result<Outcome> run_try(const Control::Try& c, verb::Ctx& ctx, Recorder* rec) {
  verb::Env& env = *ctx.env;
  const uint64_t depth = env.depth;
  auto body = run_block(c.body, std::nullopt, ctx, rec);
  if (body) return body;
  const Error& e = body.error();
  if (e.kind == ErrorKind::NotYet || e.kind == ErrorKind::Internal) return body;
  if (e.kind == ErrorKind::Throw) {
    if (c.catcht.empty() || !env.thrown || *env.thrown <= depth) return body;
    env.thrown.reset();
    return run_block(c.catcht, std::nullopt, ctx, rec);
  }
  if (!c.catch_.empty()) return run_block(c.catch_, std::nullopt, ctx, rec);
  if (c.catcht.empty()) return nothing();
  return body;
}

Result<Outcome> run_branch(const Control::Branch& c, verb::Ctx& ctx, Recorder* rec, Span span) {
  if (!c.target) return fail(ErrorKind::Internal, "a branch without its target", span);
  RR_TRY(Array target, eval(*c.target, ctx, rec));
  if (target.count() == 0) return nothing();
  auto line = first_int(target);
  if (!line) return fail(ErrorKind::Domain, "a branch target is a line number", span);
  ExplicitRef def = ctx.env->current_def();
  auto [to, index] = branch_target(def.get(), *line);
  switch (to) {
    case BranchTo::Jump: return nothing(Flow::jump(index));
    case BranchTo::Leave: return nothing(Flow{Flow::Return});
    case BranchTo::IntoStructure:
      return fail(Error::not_yet("a branch INTO a control structure, which line " + std::to_string(*line) +
                                     " is inside of,",
                                 span));
  }
  return nothing();
}

Result<Outcome> run_branch_by(const Control::BranchBy& c, verb::Ctx& ctx, Recorder* rec, Span span) {
  if (!c.test || !c.by) return fail(ErrorKind::Internal, "a relative branch without its parts", span);
  RR_TRY(Array test, eval(*c.test, ctx, rec));
  if (test.count() == 0) return nothing();
  auto t = first_int(test);
  if (!t) return fail(ErrorKind::Domain, "a branch's condition is a number", span);
  if (*t == 0) return nothing();
  RR_TRY(Array by, eval(*c.by, ctx, rec));
  auto n = first_int(by);
  if (!n) return fail(ErrorKind::Domain, "a branch's step is a line count", span);
  return nothing(Flow::jump_by(*n));
}

Result<Flow> run_guard(const Control::Guard& c, std::optional<Array>& value, verb::Ctx& ctx, Recorder* rec,
                       Span span) {
  if (const Expr* lone = lone_value(c.test)) {
    RR_TRY(bool holds, lone_holds(*lone, ctx, rec, span, true));
    if (!holds) return Flow{};
    return run_list(c.body, value, ctx, rec);
  }
  RR_TRY(Flow f, run_list(c.test, value, ctx, rec));
  if (f.kind != Flow::Next) return f;
  if (!value) return fail(ErrorKind::Domain, "a guard's condition produced no value", span);
  Result<bool> holds = guard_holds(*value, span);
  value.reset();
  if (!holds) return fail(std::move(holds).error());
  if (!*holds) return Flow{};
  return run_list(c.body, value, ctx, rec);
}

// One of those as an outcome.
template <class F>
Result<Outcome> outcome_of(F run_into) {
  Outcome out;
  RR_TRY(out.flow, run_into(out.value));
  return out;
}

Result<Outcome> run_cond(const Control::Cond& c, verb::Ctx& ctx, Recorder* rec, Span span) {
  RR_TRY(Outcome t, run_block(c.test, std::nullopt, ctx, rec));
  if (t.flow.kind != Flow::Next) return t;
  if (!t.value) return fail(ErrorKind::Domain, "a conditional's test produced no value", span);
  RR_TRY(bool holds, guard_holds(*t.value, span));
  const ExprList& chosen = holds ? c.body : c.otherwise;
  if (chosen.empty()) {
    ctx.shy = true;
    return Outcome{Array::empty(DType::I64), Flow{}};
  }
  return run_block(chosen, std::nullopt, ctx, rec);
}

Result<Outcome> run(const Control& control, verb::Ctx& ctx, Recorder* rec, Span span,
                    std::optional<Array>* stale) {
  return std::visit(
      [&](const auto& c) -> Result<Outcome> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Control::If>) {
          return outcome_of([&](std::optional<Array>& v) { return run_if(c, v, ctx, rec, span, stale); });
        } else if constexpr (std::is_same_v<T, Control::While>) {
          return run_while(c, ctx, rec, span, stale);
        } else if constexpr (std::is_same_v<T, Control::For>) {
          return run_for(c, ctx, rec, span, stale);
        } else if constexpr (std::is_same_v<T, Control::Select>) {
          return run_select(c, ctx, rec, span);
        } else if constexpr (std::is_same_v<T, Control::Try>) {
          return run_try(c, ctx, rec);
        } else if constexpr (std::is_same_v<T, Control::Return>) {
          return nothing(Flow{Flow::Return});
        } else if constexpr (std::is_same_v<T, Control::Break>) {
          return nothing(Flow{Flow::Break});
        } else if constexpr (std::is_same_v<T, Control::Continue>) {
          return nothing(Flow{Flow::Continue});
        } else if constexpr (std::is_same_v<T, Control::Branch>) {
          return run_branch(c, ctx, rec, span);
        } else if constexpr (std::is_same_v<T, Control::BranchBy>) {
          return run_branch_by(c, ctx, rec, span);
        } else if constexpr (std::is_same_v<T, Control::Label>) {
          return nothing();
        } else if constexpr (std::is_same_v<T, Control::Goto>) {
          return nothing(Flow::jump(c.to));
        } else if constexpr (std::is_same_v<T, Control::Throw>) {
          ctx.env->thrown = ctx.env->depth;
          return fail(ErrorKind::Throw, "uncaught throw.", span);
        } else if constexpr (std::is_same_v<T, Control::Guard>) {
          return outcome_of([&](std::optional<Array>& v) { return run_guard(c, v, ctx, rec, span); });
        } else if constexpr (std::is_same_v<T, Control::Cond>) {
          return run_cond(c, ctx, rec, span);
        } else {
          static_assert(kAlways<T>, "every control structure runs");
        }
      },
      control.node);
}

// The structure's value and flow: the If, Guard and one-word controls the
// statement loop meets most are run without an outcome between.
Result<Flow> run_into(const Control& control, std::optional<Array>& value, verb::Ctx& ctx, Recorder* rec,
                      Span span, std::optional<Array>* stale) {
  switch (control.kind()) {
    case Control::Kind::If: return run_if(std::get<Control::If>(control.node), value, ctx, rec, span, stale);
    case Control::Kind::Guard: return run_guard(std::get<Control::Guard>(control.node), value, ctx, rec, span);
    default: break;
  }
  RR_TRY(Outcome out, run(control, ctx, rec, span, stale));
  value = std::move(out.value);
  return out.flow;
}

// The rules every structure but Label ends with.
void finish(const Expr& stmt, std::optional<Array>& value, Flow flow, verb::Ctx& ctx, Recorder* rec) {
  if (!value) {
    ctx.shy = false;
    if (flow.kind == Flow::Next) {
      const verb::Env& env = *ctx.env;
      if (env.depth > 0)
        if (const ExplicitDef* def = env.defs[env.depth - 1].get(); def && def->empty) value = *def->empty;
    }
  }
  if (value && rec) {
    Note note;
    note.dims = value->shape.to_vec();
    note.dtype = static_cast<uint8_t>(value->dtype());
    note.col_major = value->layout == Layout::ColMajor;
    (*rec)[&stmt] = std::move(note);
  }
}

}  // namespace

Result<bool> is_true(const Array& value, Span span) {
  if (auto i = inline_int(value)) return *i != 0;
  if (value.is_sparse()) return is_true(value.densified(), span);
  if (value.count() == 0) return true;
  // The first element in storage order is the first in row-major order too.
  return visit_buf(value.data, [&](const auto& buf) -> Result<bool> {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    const T& x = buf.as_slice()[0];
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int64_t>) {
      return x != 0;
    } else if constexpr (std::is_same_v<T, BigInt>) {
      return !x.is_zero();
    } else if constexpr (std::is_same_v<T, Rat>) {
      return !x.num.is_zero();
    } else if constexpr (std::is_same_v<T, double>) {
      return !(x == 0.0);  // a NaN is true
    } else if constexpr (std::is_same_v<T, Complex>) {
      return !(x.re == 0.0 && x.im == 0.0);
    } else if constexpr (std::is_same_v<T, char32_t>) {
      return x != 0;
    } else if constexpr (std::is_same_v<T, Symbol>) {
      return fail(ErrorKind::Domain, "a condition must be numeric, not a symbol", span);
    } else {
      return fail(ErrorKind::Domain, "a condition must be numeric, not boxed", span);
    }
  });
}

Result<bool> guard_holds(const Array& value, Span span) {
  if (auto i = inline_int(value); i && (*i == 0 || *i == 1)) return *i == 1;
  const Array v = value.is_sparse() ? value.densified() : value;
  if (v.count() == 1) {
    auto ints = v.to_row_major().to_i64_vec();
    if (ints && ints->size() == 1 && ((*ints)[0] == 0 || (*ints)[0] == 1)) return (*ints)[0] == 1;
  }
  return fail(ErrorKind::Domain, "a guard's condition must be a single 0 or 1", span);
}

std::pair<BranchTo, size_t> branch_target(const ExplicitDef* def, int64_t line) {
  if (!def) return {BranchTo::Leave, 0};
  if (!def->lines.empty()) {
    for (size_t i = 0; i < def->lines.size(); ++i)
      if (line >= 0 && def->lines[i] == static_cast<uint64_t>(line)) return {BranchTo::Jump, i};
    if (line <= 0) return {BranchTo::Leave, 0};
    const auto target = static_cast<uint64_t>(line);
    for (size_t i = 0; i < def->lines.size() && i < def->line_ends.size(); ++i)
      if (def->lines[i] < target && target <= def->line_ends[i]) return {BranchTo::IntoStructure, 0};
    if (target < def->lines.back()) return {BranchTo::IntoStructure, 0};
    return {BranchTo::Leave, 0};
  }
  if (line <= 0 || static_cast<uint64_t>(line) > def->body.size()) return {BranchTo::Leave, 0};
  return {BranchTo::Jump, static_cast<size_t>(line - 1)};
}

namespace {

// The stack one running structure keeps free for the structures and
// statements inside it; measured only below a few levels, so that a loop
// near the top pays nothing for it.
constexpr size_t kControlStack = 128 * 1024;
constexpr uint32_t kUnmeasuredLevels = 16;

struct ControlLevel {
  explicit ControlLevel(verb::Env& env) : depth(++env.control_depth), env_(env) {}
  ~ControlLevel() { --env_.control_depth; }
  ControlLevel(const ControlLevel&) = delete;
  ControlLevel& operator=(const ControlLevel&) = delete;
  const uint32_t depth;

 private:
  verb::Env& env_;
};

}  // namespace

Result<Flow> run_control(const Expr& stmt, const Control& control, std::optional<Array>& value, verb::Ctx& ctx,
                         Recorder* rec, std::optional<Array>* stale) {
  // A one-word control nests nothing and yields nothing: as finish() leaves it.
  switch (control.kind()) {
    case Control::Kind::Return: ctx.shy = false; return Flow{Flow::Return};
    case Control::Kind::Break: ctx.shy = false; return Flow{Flow::Break};
    case Control::Kind::Continue: ctx.shy = false; return Flow{Flow::Continue};
    default: break;
  }
  const ControlLevel level(*ctx.env);
  // One object returned on every path, so that it is built in place.
  const bool short_stack =
      level.depth > kUnmeasuredLevels &&
      !ctx.env->roomy_at(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), verb::kRoomyStack - kControlStack) &&
      par::stack_short(kControlStack);
  Result<Flow> flow = short_stack ? Result<Flow>(fail(ErrorKind::Limit,
                                                      "this program nests control structures too deeply for this "
                                                      "thread's stack",
                                                      stmt.span))
                                  : run_into(control, value, ctx, rec, stmt.span, stale);
  if (flow && control.kind() != Control::Kind::Label) finish(stmt, value, *flow, ctx, rec);
  return flow;
}

}  // namespace rarare::ir
