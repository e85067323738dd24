// Operand binding of user-defined operators. A verb operand goes into the
// verb table, an array operand into the current locale; both places of both
// names are saved first and restored after the call, failed or not, so that
// nested and recursive operator calls each see their own operands.
#include "ir/operands.h"

#include <optional>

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

}  // namespace

Result<Array> with_operands(const verb::Verb::UserDerived& u, const Array* x, const Array& y, verb::Ctx& ctx,
                            Span span) {
  if (!u.def) return fail(ErrorKind::Internal, "a user operator without its definition", span);
  auto picked = u.def->pick(u.alpha, u.omega);
  if (!picked) {
    Error e = picked.error();
    if (!e.span) e.span = span;
    return fail(std::move(e));
  }
  const verb::VerbPtr f = **picked;
  verb::Env& env = *ctx.env;
  static const std::string kAlpha = "⍺⍺", kOmega = "⍵⍵";
  Saved a = save(env, kAlpha), w = save(env, kOmega);
  bind(env, kAlpha, u.alpha);
  if (u.omega) bind(env, kOmega, *u.omega);
  auto r = x ? f->dyad(*x, y, ctx, span) : f->monad(y, ctx, span);
  restore(env, kAlpha, std::move(a));
  restore(env, kOmega, std::move(w));
  return r;
}

}  // namespace rarare::ir
