// Assignment: one name, several names at once, and indexed assignment.
#include <string>
#include <utility>

#include "ir/eval.h"
#include "ir/sysvar.h"
#include "verb/core/boxes.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"

namespace rarare::ir {

namespace {

constexpr std::string_view kQuad = "⎕";  // E2 8E 95

Error no_locale(const std::string& locale, std::string_view name, Span span) {
  Error e(ErrorKind::Value, "there is no locale " + locale + ", so " + std::string(name) + " names nothing", span);
  e.add_note("a numbered locale comes from `18!:3 ''` and from nowhere else");
  return e;
}

Error count_mismatch(size_t k, uint64_t n, Span span) {
  return Error(ErrorKind::Length,
               "distributed assignment to " + std::to_string(k) + " names from " + std::to_string(n) + " value(s)",
               span);
}

}  // namespace

Result<Array> assign_one(const std::string& name, const Expr& value, Scope scope, Span span, verb::Ctx& ctx,
                         Recorder* rec) {
  RR_TRY(Array v, eval(value, ctx, rec));
  if (name.size() > 2 && name.starts_with(kQuad)) RR_CHECK(sysvar::apply(name, v, ctx, span));
  verb::Env& env = *ctx.env;
  if (!ctx.cfg.rules.apl) {
    if (auto ind = verb::split_indirect(name)) {
      RR_TRY(std::string locale, env.indirect_locale(ind->second, span));
      env.set_in_locale(locale, ind->first, v);
      return v;
    }
  }
  if (auto missing = env.missing_numbered(name)) return fail(no_locale(*missing, name, span));
  env.assign(name, v, scope);
  return v;
}

Result<Array> assign_many(const std::vector<std::string>& names, const Expr& value, Scope scope, bool by_items,
                          verb::Ctx& ctx, Recorder* rec, Span span) {
  RR_TRY(Array v, eval(value, ctx, rec));
  const size_t k = names.size();
  std::vector<Array> parts;
  parts.reserve(k);
  if (v.rank() == 0) {
    Array each = by_items ? verb::open_cell(v) : v;
    parts.assign(k, each);
  } else {
    if (v.rank() >= 2 && !by_items) {
      return fail(ErrorKind::Rank,
                  "distributed assignment to " + std::to_string(k) +
                      " names takes a scalar or a vector, not a rank-" + std::to_string(v.rank()) + " value",
                  span);
    }
    uint64_t n = v.shape[0];
    if (n != k) return fail(count_mismatch(k, n, span));
    Array dense = v.is_sparse() ? v.densified() : v;
    for (size_t i = 0; i < k; ++i) parts.push_back(verb::open_cell(dense.cell_at(1, i)));
  }
  for (size_t i = 0; i < k; ++i) ctx.env->assign(names[i], std::move(parts[i]), scope);
  return v;
}

Result<Array> amend_index(const Expr::AmendIndex& node, Span span, verb::Ctx& ctx, Recorder* rec) {
  auto current = ctx.env->get(node.name);
  if (!current) return fail(ErrorKind::Value, "undefined name: " + node.name, span);
  RR_TRY(Array v, eval(*node.value, ctx, rec));
  std::vector<std::optional<Array>> slots;
  slots.reserve(node.slots.size());
  for (const auto& s : node.slots) {
    if (!s) {
      slots.emplace_back();
      continue;
    }
    RR_TRY(Array idx, eval(*s, ctx, rec));
    slots.emplace_back(std::move(idx));
  }
  // The amendment itself (verb::amend_at over the dense current array and
  // value, under the index rule below) plugs in here.
  return fail(Error::not_yet("indexed assignment", span));
}

}  // namespace rarare::ir
