// The statement loop and the expression evaluator. An application of a verb
// that changes no binding reads its constant, parameter and name leaves where
// they are stored; an assignment whose value the next statement replaces
// binds the value without keeping it; a local is looked up first at the
// frame entry its node last found; the nesting count and the step budget are
// reached through the environment.
#include "ir/eval.h"

#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "fmt/display.h"
#include "fuse/fuse.h"
#include "ir/control.h"
#include "ir/program.h"
#include "par/interrupt.h"
#include "verb/core/apply.h"
#include "verb/core/cell_prims.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"

namespace rarare::ir {

namespace {

std::atomic<Formatter> g_formatter{nullptr};

constexpr std::string_view kBranchedMsg = "a definition branched more than 4194304 times";

Error budget_spent(Span span) {
  return Error(ErrorKind::Domain, std::string(kBranchedMsg), span)
      .note("a loop written with \u2192 needs a branch that leaves it");
}

Result<Array> lookup(const Expr::Name& node, Span span, verb::Ctx& ctx) {
  const std::string& name = node.name;
  verb::Env& env = *ctx.env;
  if (verb::has_underscore(name)) {
    if (!ctx.cfg.rules.apl) {
      if (auto ind = verb::split_indirect(name)) {
        RR_TRY(std::string locale, env.indirect_locale(ind->second, span));
        if (auto v = env.in_locale(locale, ind->first)) return *v;
        return fail(ErrorKind::Value, "undefined name: " + ind->first + "_" + locale + "_", span);
      }
    }
    if (auto missing = env.missing_numbered(name)) return fail(no_locale(*missing, name, span));
    env.touch_locative(name);
  }
  if (const Array* v = env.find(name, node.global, node.local)) return *v;
  Error e(ErrorKind::Value, "undefined name: " + name, span);
  e.name = name;
  return fail(std::move(e));
}

Result<Array> print(const Expr::PrintPass& n, verb::Ctx& ctx, Recorder* rec, Span span) {
  RR_TRY(Array v, eval(*n.value, ctx, rec));
  RR_CHECK(fmt::check_display(v, ctx.cfg.display, span));
  Formatter f = g_formatter.load(std::memory_order_acquire);
  ctx.output(f ? f(v, ctx.cfg.display) : fmt::format_array(v, ctx.cfg.display));
  if (!n.bare) ctx.output("\n");
  return v;
}

Result<Array> input(const Expr::Input& n, verb::Ctx& ctx, Span span) {
  RR_TRY(std::string line, ctx.read_line(span));
  if (n.eval) return fail(Error::not_yet("running an input line as source", span));
  return Array::from_str(line);
}

[[gnu::noinline]] Result<Array> eval_node(const Expr& node, verb::Ctx& ctx, Recorder* rec);

// ---- leaves read where they are stored
//
// A Monad or Dyad whose verb changes no binding reads a constant, a
// parameter or a plain name's value in place instead of copying it out. The
// x of a Dyad is evaluated after its y, so y is read in place only when x is
// such a leaf too. A leaf that is not bound takes the general path, which
// answers its error.

using verb::fast_routes;

bool leaf_node(const Expr& e) {
  const ExprKind k = e.kind();
  return k == ExprKind::Const || k == ExprKind::Param || k == ExprKind::Name || k == ExprKind::Entity;
}


// Whether applying the node's verb leaves the names alone (worked out once a node).
bool keeps_names(const Expr& node, const verb::Verb& v) {
  uint8_t m = node.mark.get();
  if (m == kMarkUnknown) {
    m = v.is_pure() ? kMarkKeeps : kMarkChanges;
    node.mark.set(m);
  }
  return m == kMarkKeeps;
}

// Whether a name node names a locative or an indirect name (worked out once a node).
bool underscored(const Expr& e, const Expr::Name& n) {
  uint8_t m = e.mark.get();
  if (m == kMarkUnknown) {
    m = verb::has_underscore(n.name) ? kMarkLocative : kMarkPlainName;
    e.mark.set(m);
  }
  return m == kMarkLocative;
}

// The leaf's value where it is stored, or null for the general path.
const Array* stored_leaf(const Expr& e, verb::Ctx& ctx) {
  switch (e.kind()) {
    case ExprKind::Const: return &e.get_if<Expr::Const>()->value;
    case ExprKind::Entity: return &e.get_if<Expr::Entity>()->value;
    case ExprKind::Param: {
      const std::vector<Array>& ps = ctx.env->params;
      const size_t i = e.get_if<Expr::Param>()->index;
      return i < ps.size() ? &ps[i] : nullptr;
    }
    case ExprKind::Name: {
      const Expr::Name& n = *e.get_if<Expr::Name>();
      if (underscored(e, n)) return nullptr;
      return ctx.env->find(n.name, n.global, n.local);
    }
    default: return nullptr;
  }
}

// Whether one more level of nesting is allowed: a leaf evaluated as a node
// would count it.
bool level_free(const verb::Ctx& ctx) { return *ctx.env->nesting_count() < verb::kMaxNesting; }

// The definition an application of v calls, when the general route would
// reach it only counting its levels of nesting on the way (no conversion of
// an argument, the name bound, the levels free): an explicit verb, $:, or a
// name of an explicit verb. The reference stays valid until the call enters
// the definition, which then holds it.
const ExplicitRef* direct_call_of(const verb::Verb& v, const Array* x, const Array& y, verb::Ctx& ctx) {
  verb::Env& env = *ctx.env;
  const ExplicitRef* def = nullptr;
  uint32_t levels = 1;
  switch (v.kind()) {
    case verb::VerbKind::Explicit: def = &v.get_if<verb::Verb::Explicit>()->def; break;
    case verb::VerbKind::SelfRef:
      if (env.depth > 0) def = &env.defs[env.depth - 1];
      break;
    case verb::VerbKind::Named: {
      const auto& named = *v.get_if<verb::Verb::Named>();
      const verb::VerbPtr* u = env.find_verb(named.name, named.entry);
      if (u && *u)
        if (const auto* e = (*u)->get_if<verb::Verb::Explicit>()) def = &e->def;
      levels = 2;
      break;
    }
    default: return nullptr;
  }
  auto plain = [](const Array& a) { return !a.is_sparse() && a.layout != Layout::ColMajor; };
  if (!def || !*def || !plain(y) || (x && !plain(*x)) || *env.nesting_count() + levels > verb::kMaxNesting)
    return nullptr;
  return def;
}

// The same; a verb of another kind (most are primitives) is answered without a call.
[[gnu::always_inline]] inline const ExplicitRef* direct_call(const verb::Verb& v, const Array* x, const Array& y,
                                                             verb::Ctx& ctx) {
  const verb::VerbKind k = v.kind();
  if (k != verb::VerbKind::Explicit && k != verb::VerbKind::SelfRef && k != verb::VerbKind::Named) return nullptr;
  return direct_call_of(v, x, y, ctx);
}

// v applied to arguments the caller no longer needs: a direct call takes them over.
Result<Array> monad_of(const verb::Verb& v, Array& y, verb::Ctx& ctx, Span span) {
  if (fast_routes())
    if (const ExplicitRef* d = direct_call(v, nullptr, y, ctx)) {
      ctx.shy = false;
      return call_explicit_handing(*d, nullptr, y, ctx, span);
    }
  return v.monad(y, ctx, span);
}

Result<Array> dyad_of(const verb::Verb& v, Array& x, Array& y, verb::Ctx& ctx, Span span) {
  if (fast_routes())
    if (const ExplicitRef* d = direct_call(v, &x, y, ctx)) {
      ctx.shy = false;
      return call_explicit_handing(*d, &x, y, ctx, span);
    }
  return v.dyad(x, y, ctx, span);
}

// The verb applied to y and to x read in place when `borrow` lets it, else
// evaluated. No optional holds a value here: each is read where it lies.
// `own_y` is y when the caller no longer needs it.
Result<Array> dyad_with_y(const Expr& node, const Expr::Dyad& n, const Array& y, Array* own_y, bool borrow,
                          verb::Ctx& ctx, Recorder* rec) {
  if (borrow)
    if (const Array* x = stored_leaf(*n.x, ctx)) return n.verb->dyad(*x, y, ctx, node.span);
  Result<Array> x = eval(*n.x, ctx, rec);
  if (!x) return fail(std::move(x).error());
  if (own_y) return dyad_of(*n.verb, *x, *own_y, ctx, node.span);
  return n.verb->dyad(*x, y, ctx, node.span);
}

// The leaf y of v y where it is stored, when the node may read it there; else null.
inline const Array* leaf_in_place(const Expr& node, const Expr::Monad& n, verb::Ctx& ctx) {
  if (!fast_routes() || !leaf_node(*n.y) || !keeps_names(node, *n.verb) || !level_free(ctx)) return nullptr;
  return stored_leaf(*n.y, ctx);
}

// The leaves of x v y where they are stored, when the node may read both
// there (y is looked up first, as it is evaluated first); else false.
inline bool leaves_in_place(const Expr& node, const Expr::Dyad& n, verb::Ctx& ctx, const Array*& x,
                            const Array*& y) {
  if (!fast_routes() || !leaf_node(*n.x) || !leaf_node(*n.y) || !keeps_names(node, *n.verb) || !level_free(ctx))
    return false;
  y = stored_leaf(*n.y, ctx);
  if (!y) return false;
  x = stored_leaf(*n.x, ctx);
  return x != nullptr;
}

[[gnu::noinline]] Result<Array> apply_monad(const Expr& node, const Expr::Monad& n, verb::Ctx& ctx, Recorder* rec) {
  if (!rec)
    if (const Array* y = leaf_in_place(node, n, ctx)) return n.verb->monad(*y, ctx, node.span);
  // The argument is read where it was returned: no moves.
  Result<Array> y = eval(*n.y, ctx, rec);
  if (!y) return fail(std::move(y).error());
  return monad_of(*n.verb, *y, ctx, node.span);
}

[[gnu::noinline]] Result<Array> apply_dyad(const Expr& node, const Expr::Dyad& n, verb::Ctx& ctx, Recorder* rec) {
  const bool borrow = !rec && fast_routes() && leaf_node(*n.x) && keeps_names(node, *n.verb);
  // y is evaluated first: as a node it would count a level, which x then
  // finds free; read in place, the probe counts it.
  if (borrow && leaf_node(*n.y) && level_free(ctx))
    if (const Array* y = stored_leaf(*n.y, ctx)) return dyad_with_y(node, n, *y, nullptr, true, ctx, rec);
  Result<Array> y = eval(*n.y, ctx, rec);
  if (!y) return fail(std::move(y).error());
  return dyad_with_y(node, n, *y, &*y, borrow, ctx, rec);
}

// u x v y where u may count or fold each box that v makes: the pieces read
// from y when the core can, else v then u.
Result<Array> each_of_pieces(const Expr& node, const Expr::Monad& n, const Expr& inner, const Expr::Dyad& d,
                             verb::Ctx& ctx) {
  verb::NestingGuard guard(ctx);  // the level that evaluating inner would count
  if (!guard.ok()) return fail(verb::nesting_error(inner.span));
  RR_TRY(Array y, eval(*d.y, ctx, nullptr));
  RR_TRY(Array x, eval(*d.x, ctx, nullptr));
  if (auto r = verb::try_each_of_pieces(*n.verb, *d.verb, x, y, ctx)) {
    ctx.shy = false;
    return std::move(*r);
  }
  RR_TRY(Array boxes, d.verb->dyad(x, y, ctx, inner.span));
  return n.verb->monad(boxes, ctx, node.span);
}

Result<Array> fused(const Expr& node, const Expr::Fused& n, verb::Ctx& ctx, Recorder* rec) {
  std::vector<Array> inputs;
  inputs.reserve(n.inputs.size());
  for (const auto& in : n.inputs) {
    RR_TRY(Array v, eval(*in, ctx, rec));
    inputs.push_back(v.is_sparse() ? v.densified() : std::move(v));
  }
  fuse::KernelRun run = fuse::eval_on(ctx.device, n, inputs);
  if (rec) {
    Note note;
    note.placement = run.placement;
    note.kernel = run.value ? 1 : 0;
    note.reason = run.value ? 6 : fuse::decline_reason(n, inputs);
    (*rec)[&node] = std::move(note);
  }
  if (run.value) return std::move(*run.value);
  ExprPtr tree = fuse::fallback_tree(n, inputs);
  if (!tree) return fail(ErrorKind::Internal, "a fused kernel declined and has no fallback", node.span);
  // The Fused node counted the root's nesting level already.
  auto v = eval_node(*tree, ctx, nullptr);
  if (!v) {
    if (rec) rec->erase(&node);
    return v;
  }
  return fuse::fallback_finish(n, std::move(*v));
}

Result<Array> eval_node(const Expr& node, verb::Ctx& ctx, Recorder* rec) {
  return std::visit(
      [&](const auto& n) -> Result<Array> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Const> || std::is_same_v<T, Expr::Entity>) {
          return n.value;
        } else if constexpr (std::is_same_v<T, Expr::Param>) {
          return ctx.env->arg(n.index);
        } else if constexpr (std::is_same_v<T, Expr::Name>) {
          return lookup(n, node.span, ctx);
        } else if constexpr (std::is_same_v<T, Expr::Assign>) {
          return assign_one(n, node.span, ctx, rec);
        } else if constexpr (std::is_same_v<T, Expr::AssignMany>) {
          return assign_many(n.names, *n.value, n.scope, n.by_items, ctx, rec, node.span);
        } else if constexpr (std::is_same_v<T, Expr::AmendIndex>) {
          return amend_index(n, node.span, ctx, rec);
        } else if constexpr (std::is_same_v<T, Expr::Control>) {
          return fail(ErrorKind::Internal, "a control sentence appeared in expression position");
        } else if constexpr (std::is_same_v<T, Expr::Monad>) {
          if (const auto* d = n.y->template get_if<Expr::Dyad>();
              d && !rec && verb::counts_or_folds_each_box(*n.verb, *d->verb))
            return each_of_pieces(node, n, *n.y, *d, ctx);
          return apply_monad(node, n, ctx, rec);
        } else if constexpr (std::is_same_v<T, Expr::Dyad>) {
          return apply_dyad(node, n, ctx, rec);
        } else if constexpr (std::is_same_v<T, Expr::PrintPass>) {
          return print(n, ctx, rec, node.span);
        } else if constexpr (std::is_same_v<T, Expr::Input>) {
          return input(n, ctx, node.span);
        } else if constexpr (std::is_same_v<T, Expr::Fused>) {
          return fused(node, n, ctx, rec);
        } else if constexpr (std::is_same_v<T, Expr::Elided>) {
          return Array::scalar_i64(0);
        } else if constexpr (std::is_same_v<T, Expr::VerbDef>) {
          ctx.env->erase_name(n.name);
          ctx.env->define_verb(n.name, n.verb);
          return Array::scalar_i64(0);
        } else if constexpr (std::is_same_v<T, Expr::ModDef>) {
          ctx.env->erase_name(n.name);
          ctx.env->define_mod(n.name, n.conjunction, n.rep, n.front);
          return Array::scalar_i64(0);
        } else {
          static_assert(kAlways<T>, "every variant evaluates");
        }
      },
      node.node);
}

void record(Recorder& rec, const Expr& node, const Array& v) {
  Note& note = rec[&node];  // a fused node keeps its placement, mark and reason
  note.dims = v.shape.to_vec();
  note.col_major = v.layout == Layout::ColMajor;
  note.dtype = static_cast<uint8_t>(v.dtype());
}

}  // namespace

Error no_locale(const std::string& locale, std::string_view name, Span span) {
  Error e(ErrorKind::Value, "there is no locale " + locale + ", so " + std::string(name) + " names nothing", span);
  e.add_note("a numbered locale comes from `18!:3 ''` and from nowhere else");
  return e;
}

void set_formatter(Formatter f) { g_formatter.store(f, std::memory_order_release); }

std::string flow_debug(const Flow& f) {
  switch (f.kind) {
    case Flow::Next: return "Next";
    case Flow::Return: return "Return";
    case Flow::Break: return "Break";
    case Flow::Continue: return "Continue";
    case Flow::Jump: return "Jump(" + std::to_string(f.to) + ")";
    case Flow::JumpBy: return "JumpBy(" + std::to_string(f.by) + ")";
  }
  return "?";
}

Array empty_result() { return Array::make(Shape{0, 0}, Data::empty(DType::I64)); }

namespace {

[[gnu::noinline]] Result<Array> eval_recorded(const Expr& node, verb::Ctx& ctx, Recorder& rec) {
  Result<Array> v = eval_node(node, ctx, &rec);
  if (v) record(rec, node, *v);
  return v;
}

}  // namespace

Result<Array> eval(const Expr& node, verb::Ctx& ctx, Recorder* rec) {
  verb::NestingGuard guard(ctx);
  // An application to leaves read in place, the commonest node, without the visit.
  // Every path returns a temporary, so that the value is built in place.
  if (!guard.ok()) return fail(verb::nesting_error(node.span));
  if (!rec) {
    if (const auto* d = node.get_if<Expr::Dyad>()) {
      const Array *x, *y;
      if (leaves_in_place(node, *d, ctx, x, y)) return d->verb->dyad(*x, *y, ctx, node.span);
      return apply_dyad(node, *d, ctx, nullptr);
    }
    if (const auto* m = node.get_if<Expr::Monad>(); m && leaf_node(*m->y)) {
      if (const Array* y = leaf_in_place(node, *m, ctx)) return m->verb->monad(*y, ctx, node.span);
      return apply_monad(node, *m, ctx, nullptr);
    }
    if (const auto* n = node.get_if<Expr::Name>()) return lookup(*n, node.span, ctx);
    return eval_node(node, ctx, nullptr);
  }
  return eval_recorded(node, ctx, *rec);
}

StepScope::StepScope(verb::Env& env) : env_(env), saved_(env.steps) { env.steps = &left_; }
StepScope::~StepScope() { env_.steps = saved_; }

bool is_runaway(const Error& e) {
  if (e.kind == ErrorKind::Limit) return true;
  if (e.kind != ErrorKind::Domain) return false;
  return e.msg == kBranchedMsg || verb::is_call_depth_error(e);
}

bool adverse_catches(const Error& e) {
  return e.kind != ErrorKind::NotYet && e.kind != ErrorKind::Internal && !is_runaway(e);
}

namespace {

// The statements between two polls of the host's interrupt function (a
// Ctrl-C is seen at every statement).
constexpr uint32_t kHostPollEvery = 64;

bool interrupted(verb::Ctx& ctx) {
  if (par::interrupt_pending()) return true;
  if (!ctx.interrupt) return false;
  verb::Env& env = *ctx.env;
  if (env.host_poll_in > 1) {
    --env.host_poll_in;
    return false;
  }
  env.host_poll_in = kHostPollEvery;
  return ctx.interrupt();
}

}  // namespace

bool yields_value(const Expr& stmt) {
  const ExprKind k = stmt.kind();
  return k != ExprKind::Control && k != ExprKind::VerbDef && k != ExprKind::ModDef;
}

namespace {

// A control statement's value left in `value` (empty on entry, and after an error).
Result<Flow> control_into(const Expr& stmt, const Control& control, std::optional<Array>& value, bool& shy,
                          verb::Ctx& ctx, Recorder* rec, uint64_t* made, std::optional<Array>* stale) {
  Result<Flow> flow = run_control(stmt, control, value, ctx, rec, stale);
  if (!flow) {
    value.reset();
    return flow;
  }
  if (made) *made = value ? made_work(*value) : 0;
  if (value) shy = ctx.shy;
  return flow;
}

}  // namespace

namespace {

// What every statement meets first: Ctrl-C, then a step of the budget.
inline Result<void> stmt_checks(const Expr& stmt, verb::Ctx& ctx) {
  if (interrupted(ctx)) return fail(interrupt_error());
  if (uint64_t* steps = ctx.env->steps) {
    if (*steps == 0) return fail(budget_spent(stmt.span));
    --*steps;
  }
  return {};
}

}  // namespace

namespace {

// A control structure run while `current` holds a value, which its value replaces.
Result<Flow> control_beside(const Expr& stmt, const Control& control, std::optional<Array>& current, bool& shy,
                            verb::Ctx& ctx, Recorder* rec, uint64_t* made) {
  EmptySlot slot;
  std::optional<Array>& value = slot.get();
  // The structure's bodies let go of the value held here once they yield one of their own.
  std::optional<Array>* held = fast_routes() ? &current : nullptr;
  Result<Flow> flow = control_into(stmt, control, value, shy, ctx, rec, made, held);
  if (value) current = std::move(value);
  return flow;
}

// A control statement. Its value goes straight into `current` when that holds none.
[[gnu::noinline]] Result<Flow> control_stmt(const Expr& stmt, const Expr::Control& c, std::optional<Array>& current,
                                            bool& shy, verb::Ctx& ctx, Recorder* rec, uint64_t* made,
                                            std::optional<Array>* stale) {
  ctx.shy = false;
  if (!c.control) return fail(ErrorKind::Internal, "a control statement without its structure", stmt.span);
  if (!current) return control_into(stmt, *c.control, current, shy, ctx, rec, made, stale);
  return control_beside(stmt, *c.control, current, shy, ctx, rec, made);
}

// A statement evaluated as a node.
[[gnu::noinline]] Result<Flow> value_stmt(const Expr& stmt, std::optional<Array>& current, bool& shy,
                                          verb::Ctx& ctx, Recorder* rec, uint64_t* made) {
  Result<Array> v = eval(stmt, ctx, rec);
  if (!v) return fail(std::move(v).error());
  if (made) *made = made_work(*v);
  if (set_shy(stmt.kind(), ctx)) {
    current = std::move(*v);
    shy = ctx.shy;
  }
  return Flow{};
}

// run_stmt, inline in the statement loop.
[[gnu::always_inline]] inline Result<Flow> stmt_flow(const Expr& stmt, std::optional<Array>& current, bool& shy,
                                                     const Expr* next, verb::Ctx& ctx, Recorder* rec, uint64_t* made,
                                                     std::optional<Array>* stale) {
  RR_CHECK(stmt_checks(stmt, ctx));
  // A local whose value ends the call is moved out of the frame.
  if (!rec && stmt.kind() == ExprKind::Name && take_tail_local(stmt, current, ctx)) {
    if (made) *made = made_work(*current);
    ctx.shy = false;
    shy = false;
    return Flow{};
  }
  if (const auto* c = stmt.get_if<Expr::Control>()) return control_stmt(stmt, *c, current, shy, ctx, rec, made, stale);
  // An assignment whose value the next statement replaces binds it alone;
  // one whose value is kept gets it without going through eval. An
  // assignment with `made` asked is run here too, so that it can say what it made.
  const auto* a = stmt.get_if<Expr::Assign>();
  if (a && !rec && (fast_routes() || made)) {
    verb::NestingGuard guard(ctx);  // the level eval would count for the node
    if (!guard.ok()) return fail(verb::nesting_error(stmt.span));
    const bool keep = !(next && yields_value(*next) && fast_routes());
    RR_CHECK(assign_into(*a, stmt.span, ctx, rec, keep ? &current : nullptr, made));
    ctx.shy = true;
    if (keep) shy = true;
    return Flow{};
  }
  return value_stmt(stmt, current, shy, ctx, rec, made);
}

}  // namespace

Result<Flow> run_stmt(const Expr& stmt, std::optional<Array>& current, bool& shy, const Expr* next,
                      verb::Ctx& ctx, Recorder* rec, uint64_t* made, std::optional<Array>* stale) {
  return stmt_flow(stmt, current, shy, next, ctx, rec, made, stale);
}

const Expr* lone_value(const ExprList& stmts) {
  if (stmts.size() != 1 || !fast_routes()) return nullptr;
  const ExprKind k = stmts[0]->kind();
  const bool plain = k == ExprKind::Monad || k == ExprKind::Dyad || k == ExprKind::Name || k == ExprKind::Param ||
                     k == ExprKind::Const;
  return plain ? stmts[0].get() : nullptr;
}

Result<Array> run_lone(const Expr& stmt, verb::Ctx& ctx, Recorder* rec) {
  // One object returned on every path, so that it is built in place.
  Result<void> checked = stmt_checks(stmt, ctx);
  Result<Array> v = checked ? eval(stmt, ctx, rec) : Result<Array>(fail(std::move(checked).error()));
  if (v) set_shy(stmt.kind(), ctx);
  return v;
}

Result<Outcome> eval_stmt(const Expr& stmt, verb::Ctx& ctx, Recorder* rec) {
  Outcome out;
  bool shy = false;
  RR_TRY(out.flow, run_stmt(stmt, out.value, shy, nullptr, ctx, rec, nullptr));
  return out;
}

bool set_shy(ExprKind kind, verb::Ctx& ctx) {
  switch (kind) {
    case ExprKind::Assign:
    case ExprKind::AssignMany:
    case ExprKind::AmendIndex:
    case ExprKind::PrintPass: ctx.shy = true; return true;
    case ExprKind::VerbDef:
    case ExprKind::ModDef: ctx.shy = false; return false;
    case ExprKind::Monad:
    case ExprKind::Dyad: return true;  // shy as the application left it
    default: ctx.shy = false; return true;
  }
}

Result<Flow> run_list(const ExprList& stmts, std::optional<Array>& current, verb::Ctx& ctx, Recorder* rec,
                      std::optional<Array>* stale) {
  bool shy = current ? ctx.shy : false;
  const size_t n = stmts.size();
  for (size_t i = 0; i < n; ++i) {
    const Expr& s = *stmts[i];
    // A statement that yields a value replaces the one held here: letting go
    // of it first leaves an array that a name also holds with one holder,
    // which an in-place amendment of that name can then write.
    if (yields_value(s)) {
      if (current) current.reset();
      if (stale && *stale) stale->reset();
    }
    RR_TRY(Flow flow, stmt_flow(s, current, shy, i + 1 < n ? stmts[i + 1].get() : nullptr, ctx, rec, nullptr, stale));
    if (flow.kind != Flow::Next) {
      ctx.shy = shy;
      return flow;
    }
  }
  ctx.shy = shy;
  return Flow{};
}

Result<Outcome> run_block(const ExprList& stmts, std::optional<Array> initial, verb::Ctx& ctx,
                          Recorder* rec) {
  Outcome out{std::move(initial), Flow{}};
  RR_TRY(out.flow, run_list(stmts, out.value, ctx, rec));
  return out;
}

namespace {

// Constants, pure verbs and, with `reads`, names and parameters.
bool pure_tree(const Expr& node, bool reads) {
  std::vector<const Expr*> work{&node};
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    if (e->get_if<Expr::Const>()) continue;
    if (reads && (e->get_if<Expr::Name>() || e->get_if<Expr::Param>())) continue;
    if (const auto* m = e->get_if<Expr::Monad>()) {
      if (!m->verb || !m->verb->is_pure() || !m->y) return false;
      work.push_back(m->y.get());
      continue;
    }
    if (const auto* d = e->get_if<Expr::Dyad>()) {
      if (!d->verb || !d->verb->is_pure() || !d->x || !d->y) return false;
      work.push_back(d->x.get());
      work.push_back(d->y.get());
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool fold_const_closed(const Expr& node) { return pure_tree(node, false); }

bool reads_only(const Expr& node) { return pure_tree(node, true); }

std::optional<Array> fold_const(const Expr& node, const verb::EvalCfg& cfg) {
  if (!fold_const_closed(node)) return std::nullopt;
  return verb::EvalCfg::pure(cfg, [&](verb::Ctx& ctx) -> std::optional<Array> {
    auto v = eval(node, ctx, nullptr);
    if (!v) return std::nullopt;
    return std::move(*v);
  });
}

}  // namespace rarare::ir
