// Operand binding of user-defined operators. A verb operand goes into the
// verb table, an array operand into the current locale; both places of both
// names are saved first and restored after the call, failed or not, so that
// nested and recursive operator calls each see their own operands.
#include "ir/operands.h"

#include <optional>

#include "verb/core/calls.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"

namespace rarare::ir {

namespace {

struct Saved {
  verb::VerbPtr verb;
  std::optional<Array> value;
};

Saved save(const verb::Env& env, std::string_view name) {
  Saved s;
  s.verb = env.verb(name);
  s.value = env.in_locale(env.current_locale(), name);
  return s;
}

// An operand that names the caller's ⍺⍺ or ⍵⍵ (⍺⍺ ∇∇ ⍵⍵ inside an
// operator) is taken as what that name means before the call binds anew.
verb::Operand resolved(const verb::Env& env, const verb::Operand& op) {
  if (!op.is_func() || !op.func()) return op;
  const auto* n = op.func()->get_if<verb::Verb::Named>();
  if (!n || (n->name != "⍺⍺" && n->name != "⍵⍵")) return op;
  if (verb::VerbPtr v = env.verb(n->name)) return verb::Operand::of_verb(std::move(v));
  if (auto a = env.in_locale(env.current_locale(), n->name)) return verb::Operand::of_value(std::move(*a));
  return op;
}

void bind(verb::Env& env, const std::string& name, const verb::Operand& op) {
  if (op.is_func()) env.define_verb(name, op.func());
  else env.set_global(name, op.value());
}

void restore(verb::Env& env, const std::string& name, Saved s) {
  if (s.verb) env.define_verb(name, std::move(s.verb));
  else env.verbs.erase(name);
  if (s.value) env.set_global(name, std::move(*s.value));
  else env.unset_global(name);
}

// ∇∇ of the running operator: its definition, kept in the verb table.
const std::string kSelf = "∇∇";

}  // namespace

const std::shared_ptr<const verb::OpDef>& self_op_def() {
  static const std::shared_ptr<const verb::OpDef> def = std::make_shared<const verb::OpDef>();
  return def;
}

namespace {

Result<Array> apply_user(const verb::Verb::UserDerived& u, const Array* x, const Array& y, verb::Ctx& ctx,
                         Span span) {
  if (!u.def) return fail(ErrorKind::Internal, "a user operator without its definition", span);
  if (u.def == self_op_def()) {
    verb::VerbPtr running = ctx.env->verb(kSelf);
    const auto* r = running ? running->get_if<verb::Verb::UserDerived>() : nullptr;
    if (!r) return fail(ErrorKind::Value, "∇∇ names the running operator, and none is running", span);
    return apply_user(verb::Verb::UserDerived{r->def, u.alpha, u.omega}, x, y, ctx, span);
  }
  auto picked = u.def->pick(u.alpha, u.omega);
  if (!picked) {
    Error e = picked.error();
    if (!e.span) e.span = span;
    return fail(std::move(e));
  }
  const verb::VerbPtr f = **picked;
  verb::Env& env = *ctx.env;
  static const std::string kAlpha = "⍺⍺", kOmega = "⍵⍵";
  const verb::Operand alpha = resolved(env, u.alpha);
  const std::optional<verb::Operand> omega = u.omega ? std::optional(resolved(env, *u.omega)) : std::nullopt;
  Saved a = save(env, kAlpha), w = save(env, kOmega), self = save(env, kSelf);
  bind(env, kAlpha, alpha);
  if (omega) bind(env, kOmega, *omega);
  env.define_verb(kSelf, verb::Verb::make(verb::Verb::UserDerived{u.def, alpha, omega}));
  auto r = x ? f->dyad(*x, y, ctx, span) : f->monad(y, ctx, span);
  restore(env, kAlpha, std::move(a));
  restore(env, kOmega, std::move(w));
  restore(env, kSelf, std::move(self));
  return r;
}

}  // namespace

Result<Array> with_operands(const verb::Verb& derived, const Array* x, const Array& y, verb::Ctx& ctx, Span span) {
  const auto* u = derived.get_if<verb::Verb::UserDerived>();
  if (!u) return fail(ErrorKind::Internal, "a user operator's call without its operator", span);
  return apply_user(*u, x, y, ctx, span);
}

}  // namespace rarare::ir
