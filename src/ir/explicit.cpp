// Calls of explicit definitions: the valence checks, the frame and its
// bindings, the home locale, the statement loop with its jumps, step budget
// and work bound, the result, and the restoring of frame and locale on every
// exit. A call deeper than the thread's stack allows goes on on a fresh stack;
// a call above the place its thread's stack was last found roomy skips the measure.
#include <optional>
#include <utility>

#include "ir/eval.h"
#include "par/stack.h"
#include "verb/core/apply.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/ops/ops.h"

namespace rarare::ir {

namespace {

Result<void> valence_check(const ExplicitDef& d, bool dyadic, Span span) {
  if (d.body.empty() && !d.result)
    return fail(ErrorKind::Domain, d.name + " has an empty body: it defines neither a monad nor a dyad", span);
  if (dyadic && !d.left && !d.spare_left) return fail(ErrorKind::Domain, d.name + " has no dyadic definition", span);
  if (!dyadic && d.dyad_only)
    return fail(ErrorKind::Domain,
                d.name + " has no monadic definition: it names " + (d.left ? *d.left : std::string("a left argument")),
                span);
  return {};
}

Error loop_work_error(Span span) {
  return Error(ErrorKind::Limit,
               "a definition's branches made more than " + std::to_string(verb::kConvergeWork) + " atoms", span)
      .note("a loop written with \u2192 needs a branch that leaves it");
}

// kMarkTail goes on a Name statement whose value is the call's result with
// no statement run after it: the last of the body, the last of an arm of an
// if. or guard so placed, or one followed by return. Nothing reads the frame
// after it but a result name, so a definition with one has none marked.

bool is_return(const ExprPtr& s) {
  const auto* c = s ? s->get_if<Expr::Control>() : nullptr;
  return c && c->control && c->control->kind() == Control::Kind::Return;
}

void mark_tails(const ExplicitDef& d) {
  if (d.result) return;
  std::vector<std::pair<const ExprList*, bool>> work{{&d.body, true}};
  while (!work.empty()) {
    const auto [list, tail] = work.back();
    work.pop_back();
    const size_t n = list->size();
    for (size_t i = 0; i < n; ++i) {
      const Expr* s = (*list)[i].get();
      if (!s) continue;
      const bool ends = i + 1 == n ? tail : is_return((*list)[i + 1]);
      if (const auto* name = s->get_if<Expr::Name>()) {
        if (ends && !verb::has_underscore(name->name)) s->mark.set(kMarkTail);
        continue;
      }
      const auto* c = s->get_if<Expr::Control>();
      if (!c || !c->control) continue;
      if (const auto* f = std::get_if<Control::If>(&c->control->node)) {
        for (const Branch& arm : f->arms) work.emplace_back(&arm.body, ends);
        if (f->otherwise) work.emplace_back(&*f->otherwise, ends);
      } else if (const auto* g = std::get_if<Control::Guard>(&c->control->node)) {
        work.emplace_back(&g->body, ends);
      } else if (const auto* w = std::get_if<Control::While>(&c->control->node)) {
        work.emplace_back(&w->body, false);
      } else if (const auto* fo = std::get_if<Control::For>(&c->control->node)) {
        work.emplace_back(&fo->body, false);
      }
    }
  }
}

}  // namespace

bool take_tail_local(const Expr& stmt, std::optional<Array>& current, verb::Ctx& ctx) {
  if (stmt.mark.get() != kMarkTail || !verb::fast_routes()) return false;
  verb::Env& env = *ctx.env;
  // Evaluated as a node, the name would count a level of nesting.
  if (env.depth == 0 || *env.nesting_count() >= verb::kMaxNesting) return false;
  const Expr::Name& n = *stmt.get_if<Expr::Name>();
  // The running definition's own entry; what is left in it goes when the call leaves.
  Array* v = env.own_slot(n.name, Scope::Local, n.local);
  if (!v) return false;
  current.emplace(std::move(*v));
  return true;
}

namespace {

// The body's statements from the first, following jumps: the current value
// (left in `current`) and its shy state, or the first error. Once the body
// has branched, the atoms its statements make count against the work bound
// of a converging power, so that a loop growing a value by copies ends long
// before its steps would; an append in place counts the atoms appended.
Result<void> run_body(const ExplicitDef& d, std::optional<Array>& current, verb::Ctx& ctx) {
  StepScope steps(*ctx.env);
  const size_t n = d.body.size();
  bool shy = false;
  bool branched = false;
  uint64_t work = verb::kConvergeWork;
  size_t p = 0;
  while (p < n) {
    const Expr& stmt = *d.body[p];
    // As in a block: the value held goes first, so that a name's array has one holder.
    if (current && yields_value(stmt)) current.reset();
    uint64_t made = 0;
    Result<Flow> out =
        run_stmt(stmt, current, shy, p + 1 < n ? d.body[p + 1].get() : nullptr, ctx, nullptr, branched ? &made : nullptr);
    if (!out) return fail(std::move(out).error());
    if (made > work) return fail(loop_work_error(stmt.span));
    work -= made;
    const Flow& f = *out;
    if (f.kind == Flow::Next) {
      ++p;
    } else if (f.kind == Flow::Jump) {
      p = f.to;
      branched = true;
    } else if (f.kind == Flow::JumpBy) {
      branched = true;
      const int64_t q = static_cast<int64_t>(p) + f.by;  // both far below 2^62
      if (q < 0 || static_cast<uint64_t>(q) >= n) break;
      p = static_cast<size_t>(q);
    } else {
      break;
    }
  }
  ctx.shy = shy;
  return {};
}

// The call's value from the frame it ran in.
Result<Array> result_of(const ExplicitDef& d, std::optional<Array>& current, verb::Ctx& ctx, Span span) {
  verb::Env& env = *ctx.env;
  if (d.result) {
    ctx.shy = false;
    if (const Array* v = env.top_frame().find(*d.result)) return *v;
    return fail(ErrorKind::Value, d.name + " did not set its result " + *d.result, span);
  }
  if (current) return std::move(*current);
  ctx.shy = false;
  if (!d.body.empty()) {
    const ExprKind last = d.body.back()->kind();
    if (last == ExprKind::VerbDef || last == ExprKind::ModDef)
      return fail(ErrorKind::Domain, d.name + " ends by naming an entity, and a noun result was required", span);
  }
  if (d.empty) return *d.empty;
  return fail(ErrorKind::Value, d.name + " produced no result", span);
}

// With `handed`, the caller gives x and y up: they are moved into the frame.
Result<Array> call_here(const ExplicitRef& def, const Array* x, const Array& y, bool handed, verb::Ctx& ctx,
                        Span span, bool roomy) {
  const ExplicitDef& d = *def;
  RR_CHECK(valence_check(d, x != nullptr, span));
  if (!d.tails_marked.get()) {
    mark_tails(d);
    d.tails_marked.set(1);
  }

  // An axis given to the call is taken by it, whatever happens.
  verb::Env& env = *ctx.env;
  if (auto entered = env.enter(def, span, !roomy); !entered) {
    ctx.axis.reset();
    return fail(std::move(entered).error());
  }
  {
    verb::Frame& frame = env.top_frame();
    if (ctx.axis) {
      if (d.axis) frame.insert(*d.axis, std::move(*ctx.axis));
      ctx.axis.reset();
    }
    auto bind = [&](size_t at, const std::string& name, const Array& a) {
      if (handed) frame.insert_at(at, name, std::move(const_cast<Array&>(a)));
      else frame.bind_at(at, name, a);
    };
    bind(0, d.right, y);
    if (x && d.left) bind(1, *d.left, *x);
    for (const auto& [label, index] : d.labels) frame.insert(label, Array::scalar_i64(static_cast<int64_t>(index)));
  }
  // Locale names are short too.
  if (d.home && !verb::same_local_name(*d.home, env.current_locale())) env.set_current_locale(*d.home);

  EmptySlot slot;
  std::optional<Array>& current = slot.get();
  const verb::CallScope nesting(env);
  auto body = run_body(d, current, ctx);
  Result<Array> result = body ? result_of(d, current, ctx, span) : Result<Array>(fail(std::move(body).error()));

  env.leave();
  return result;
}

[[gnu::always_inline]] inline Result<Array> call_with(const ExplicitRef& def, const Array* x, const Array& y,
                                                      bool handed, verb::Ctx& ctx, Span span) {
  if (!def) return fail(ErrorKind::Internal, "an explicit verb without its definition", span);
  // With this much room, the call's own measure of the stack would find enough;
  // so it would above a place where it was found, on the same stack.
  verb::Env& env = *ctx.env;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (env.roomy_at(here)) return call_here(def, x, y, handed, ctx, span, true);
  const bool own = verb::fast_routes() && env.on_own_thread();
  if (!par::stack_short(verb::kRoomyStack)) {
    if (own) env.roomy_from = here;
    return call_here(def, x, y, handed, ctx, span, true);
  }
  // The fresh stack lies anywhere: its calls measure it afresh.
  struct Away {
    verb::Env& env;
    const uintptr_t from = env.roomy_from;
    ~Away() { env.roomy_from = from; }
  } away{env};
  env.roomy_from = UINTPTR_MAX;
  std::optional<Result<Array>> out;
  auto go = [&] { out.emplace(call_here(def, x, y, handed, ctx, span, false)); };
  if (par::on_fresh_stack(go)) return std::move(*out);
  return call_here(def, x, y, handed, ctx, span, false);
}

}  // namespace

Result<Array> call_explicit(const ExplicitRef& def, const Array* x, const Array& y, verb::Ctx& ctx, Span span) {
  return call_with(def, x, y, false, ctx, span);
}

Result<Array> call_explicit_handing(const ExplicitRef& def, Array* x, Array& y, verb::Ctx& ctx, Span span) {
  return call_with(def, x, y, true, ctx, span);
}

}  // namespace rarare::ir
