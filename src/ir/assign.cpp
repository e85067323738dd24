// Assignment: one name, several names at once, and indexed assignment. A
// name held alone is amended (name =: x m} name) or appended to (name =: name , x,
// Z←Z,x) in its own storage; an assignment of neither form to a plain name
// (known once a node) binds its value, a local's entry found by the node's hint.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "array/limits.h"
#include "ir/eval.h"
#include "ir/sysvar.h"
#include "verb/core/apply.h"
#include "verb/core/boxes.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"
#include "verb/select/amend.h"
#include "verb/structure/structure.h"

namespace rarare::ir {

namespace {

constexpr std::string_view kQuad = "⎕";  // E2 8E 95

Error count_mismatch(size_t k, uint64_t n, Span span) {
  return Error(ErrorKind::Length,
               "distributed assignment to " + std::to_string(k) + " names from " + std::to_string(n) + " value(s)",
               span);
}

// Whether two arrays are one value held twice (the same storage, not a copy).
bool same_storage(const Array& a, const Array& b) {
  if (a.shape != b.shape || a.dtype() != b.dtype() || a.layout != b.layout) return false;
  return visit_buf(a.data, [&](const auto& ba) {
    using B = std::decay_t<decltype(ba)>;
    const B& bb = b.data.template buf<typename B::value_type>();
    return ba.form() == bb.form() && ba.block_id() != nullptr && ba.block_id() == bb.block_id() &&
           ba.view_offset() == bb.view_offset();
  });
}

std::atomic<uint64_t> in_place_copies_{0};

// The block holding an array's elements, or null for elements held inline.
const void* block_of(const Array& a) {
  return visit_buf(a.data, [](const auto& b) { return b.block_id(); });
}

// Counts a change in place that found the stored block (`before`) held
// elsewhere too, and so copied it.
void count_copy(const void* before, const Array& after) {
  if (before && block_of(after) != before) in_place_copies_.fetch_add(1, std::memory_order_relaxed);
}

// An append to the stored array, counted when it copied.
template <class F>
bool append_counted(const Array& slot, F&& append) {
  const void* before = block_of(slot);
  if (!append()) return false;
  count_copy(before, slot);
  return true;
}

// The template of an amend verb x m} y whose m is computed, or null.
const verb::Deferred* deferred_amend(const verb::Verb& v) {
  const auto* d = v.get_if<verb::Verb::Deferred>();
  if (!d || !d->record || !d->record->template_ || !d->record->build || !d->record->operand ||
      !d->record->choices.empty() || !d->record->template_->get_if<verb::Verb::Amend>())
    return nullptr;
  return d->record.get();
}

// Whether name =: x m} name may amend the stored array in place: the
// sentence has that form and the name is bound where the assignment rebinds it.
bool amends_in_place(const std::string& name, const Expr& value, Scope scope, const SlotHint& hint, verb::Ctx& ctx,
                     Recorder* rec) {
  const auto* d = value.get_if<Expr::Dyad>();
  if (rec || !d || !d->verb || !d->x || !d->y || name.starts_with(kQuad)) return false;
  const auto* yn = d->y->get_if<Expr::Name>();
  if (!yn || yn->name != name) return false;
  if (!deferred_amend(*d->verb) && !d->verb->get_if<verb::Verb::Amend>()) return false;
  return ctx.env->own_slot(name, scope, hint) != nullptr;
}

// name =: x m} name of that form: where the binding is the array's only
// holder, the stored array is amended in place instead of copied.
[[gnu::noinline]] Result<Array> amend_in_place(const std::string& name, const Expr& value, Scope scope,
                                               const SlotHint& hint, verb::Ctx& ctx, Recorder* rec) {
  const auto* d = value.get_if<Expr::Dyad>();
  const verb::Deferred* def = deferred_amend(*d->verb);
  verb::Env& env = *ctx.env;
  // The order of the sentence: the name, then x, then the index.
  RR_TRY(Array y, eval(*d->y, ctx, rec));
  RR_TRY(Array x, eval(*d->x, ctx, rec));
  verb::VerbPtr verb = d->verb;
  if (def) {
    RR_TRY(Array m, eval(*def->operand, ctx, rec));
    const ir::Rules rules = ctx.cfg.rules;
    RR_TRY(verb, def->build(def->template_, m, value.span, rules));
  }
  const auto* am = verb->get_if<verb::Verb::Amend>();
  Array* slot = env.own_slot(name, scope, hint);
  if (!am || !slot || slot->is_sparse() || !same_storage(*slot, y)) {
    RR_TRY(Array out, verb->dyad(x, y, ctx, value.span));
    env.assign(name, out, scope);
    return out;
  }
  y = Array();
  const void* before = block_of(*slot);
  RR_TRY(Array out, verb::amend_into(am->m, x, std::move(*slot), ctx.cfg.count_rule(), value.span));
  count_copy(before, out);
  *slot = out;
  return out;
}

// Whether the running definition's header names the name: a tradfn's
// arguments, result and locals stay its own even before they hold a value.
bool declared(const verb::Env& env, const std::string& name) {
  const ExplicitRef d = env.current_def();
  if (!d) return false;
  if (name == d->right || d->left == name || d->result == name || d->axis == name) return true;
  return std::ranges::find(d->locals, name) != d->locals.end();
}

// The join of name =: name , x: the primitive , of whole ranks, J's leading
// or APL's last-axis form.
bool is_join(const verb::Verb& v, bool apl) {
  const verb::Prim* p = v.as_prim();
  if (!p || !p->dyad.is(apl ? verb::DyadTag::AppendLast : verb::DyadTag::AppendLeading)) return false;
  // Rank by rank: a comparison of the whole triple would call memcmp.
  for (const int64_t r : p->ranks)
    if (r != verb::kInfRank) return false;
  return p->name.size() == 1 && p->name[0] == ',';
}

// The values of x1 , x2 , ... , xn (one join throughout) kept apart while
// they are atoms and lists of one type, which the joins would only lay end
// to end; each evaluated, and each level counted, as eval would.
class Pieces {
 public:
  static constexpr size_t kMost = 8;

  Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() { clear(); }

  // A join x , y of the primitive, whose pieces gather keeps apart.
  static const Expr::Dyad* join_of(const Expr& node, bool apl) {
    const auto* d = node.get_if<Expr::Dyad>();
    return d && d->verb && d->x && d->y && is_join(*d->verb, apl) ? d : nullptr;
  }

  // The pieces in order (they are placed from the back, the last first).
  std::span<const Array> all() const { return {base() + lo_, kMost - lo_}; }
  Dim count() const {
    Dim c = 0;
    for (const Array& a : all()) c += a.count();
    return c;
  }

  // `above`: the joins entered around the node, each of which adds a piece.
  Result<void> gather(const Expr& node, bool apl, verb::Ctx& ctx, size_t above = 0) {
    const Expr::Dyad* d = join_of(node, apl);
    if (!d || above + 2 > kMost) {
      Result<Array> v = eval(node, ctx, nullptr);
      if (!v) return fail(std::move(v).error());
      push_front(std::move(*v), node.span);
      return {};
    }
    verb::NestingGuard guard(ctx);  // the level eval would count for the node
    if (!guard.ok()) return fail(verb::nesting_error(node.span));
    RR_CHECK(gather(*d->y, apl, ctx, above + 1));
    RR_TRY(Array x, eval(*d->x, ctx, nullptr));
    if (!lay_end_to_end(x)) {
      RR_TRY(Array y, joined(*d->verb, ctx));
      RR_TRY(x, d->verb->dyad(x, y, ctx, node.span));
    }
    push_front(std::move(x), node.span);
    return {};
  }

  // The pieces joined as the sentence joins them (right to left); none is left.
  Result<Array> joined(const verb::Verb& join, verb::Ctx& ctx) {
    Array acc = std::move(at(kMost - 1));
    for (size_t i = kMost - 1; i-- > lo_;) {
      Result<Array> r = join.dyad(at(i), acc, ctx, spans_[i]);
      if (!r) {
        clear();
        return r;
      }
      acc = std::move(*r);
    }
    clear();
    return acc;
  }

 private:
  static bool flat(const Array& a) { return !a.extra && a.rank() <= 1; }

  Array* base() { return std::launder(reinterpret_cast<Array*>(raw_)); }
  const Array* base() const { return std::launder(reinterpret_cast<const Array*>(raw_)); }
  Array& at(size_t i) { return base()[i]; }
  void push_front(Array&& v, Span span) {
    new (raw_ + --lo_ * sizeof(Array)) Array(std::move(v));
    spans_[lo_] = span;
  }
  void clear() {
    for (; lo_ < kMost; ++lo_) at(lo_).~Array();
  }

  // Whether x joined to the pieces is only their elements after its own:
  // none fails, and none is too long to join.
  bool lay_end_to_end(const Array& x) const {
    if (!flat(x)) return false;
    Dim c = x.count();
    for (const Array& a : all()) {
      if (!flat(a) || a.dtype() != x.dtype()) return false;
      c += a.count();
    }
    return c <= limits::kCeiling;
  }

  alignas(Array) std::byte raw_[kMost * sizeof(Array)];
  std::array<Span, kMost> spans_;  // where each piece is joined to those after it
  size_t lo_ = kMost;              // the first piece
};

// The stored array that name =: name , x (J) and Z←Z,x (APL) of the append
// form may grow in place, or null for a name bound where the assignment
// would not rebind it, and for a join of another kind.
Array* append_slot(const std::string& name, const Expr& value, Scope scope, const SlotHint& hint, verb::Ctx& ctx,
                   Recorder* rec) {
  const auto* d = value.get_if<Expr::Dyad>();
  if (rec || ctx.cfg.fill || !is_join(*d->verb, ctx.cfg.rules.apl)) return nullptr;
  return ctx.env->own_slot(name, scope, hint);
}

// The append form with its stored array `found`: x is added to the stored
// array in its own storage, grown by doubling, where append_into can;
// otherwise the join as the sentence would make it. A value x1 , x2 , ... of
// one join adds its pieces one after another. Kept out of assign_into, whose
// plain assignments would otherwise carry its frame.
[[gnu::noinline]] Result<Array> append_in_place(const std::string& name, const Expr& value, Scope scope,
                                                const SlotHint& hint, Array* found, verb::Ctx& ctx, Recorder* rec,
                                                uint64_t* made) {
  const auto* d = value.get_if<Expr::Dyad>();
  const bool apl = ctx.cfg.rules.apl;
  verb::Env& env = *ctx.env;
  Array x;
  const Array* arg = &x;  // a constant is read where it is
  Array* slot = found;    // found again once anything is evaluated
  if (const auto* c = d->y->get_if<Expr::Const>()) {
    verb::NestingGuard guard(ctx);  // the level eval would count for the node
    if (!guard.ok()) return fail(verb::nesting_error(d->y->span));
    arg = &c->value;
  } else if (verb::fast_routes() && Pieces::join_of(*d->y, apl)) {
    Pieces pieces;
    RR_CHECK(pieces.gather(*d->y, apl, ctx));
    slot = env.own_slot(name, scope, hint);
    if (slot && pieces.all().size() > 1 &&
        append_counted(*slot, [&] { return verb::append_all_into(*slot, pieces.all(), !apl); })) {
      if (made) *made = made_work(pieces.count(), slot->dtype());
      ctx.shy = false;
      return *slot;
    }
    RR_TRY(x, pieces.joined(*d->verb, ctx));
    slot = env.own_slot(name, scope, hint);
  } else {
    RR_TRY(x, eval(*d->y, ctx, rec));
    slot = env.own_slot(name, scope, hint);
  }
  if (slot && append_counted(*slot, [&] { return verb::append_into(*slot, *arg, !apl); })) {
    if (made) *made = made_work(arg->count(), slot->dtype());
    ctx.shy = false;
    return *slot;
  }
  RR_TRY(Array y, eval(*d->x, ctx, rec));
  RR_TRY(Array out, d->verb->dyad(y, *arg, ctx, value.span));
  env.assign(name, out, scope);
  return out;
}

enum : uint8_t { kFormUnknown = 0, kFormPlain = 1, kFormNamed = 2, kFormAmend = 3, kFormAppend = 4 };

// Whether the assignment may take a route of its own: a system or locative
// name (Named), a sentence of the in-place amend or append form, or none (Plain).
uint8_t routed_form(const Expr::Assign& node) {
  const std::string& name = node.name;
  if (name.starts_with(kQuad) || verb::has_underscore(name)) return kFormNamed;
  const auto* d = node.value->get_if<Expr::Dyad>();
  if (!d || !d->verb || !d->x || !d->y) return kFormPlain;
  const auto* xn = d->x->get_if<Expr::Name>();
  const auto* yn = d->y->get_if<Expr::Name>();
  const verb::Prim* p = d->verb->as_prim();
  if (xn && xn->name == name && p && p->name == ",") return kFormAppend;
  if (yn && yn->name == name && (deferred_amend(*d->verb) || d->verb->get_if<verb::Verb::Amend>())) return kFormAmend;
  return kFormPlain;
}

// routed_form, worked out once a node.
uint8_t form_of(const Expr::Assign& node) {
  uint8_t m = node.form.get();
  if (m == kFormUnknown) {
    m = routed_form(node);
    node.form.set(m);
  }
  return m;
}

// What assign_into's `made` holds until the value is known to be a copy or an append.
constexpr uint64_t kCopied = ~uint64_t{0};

// The open of every atom, their contents assembled into one array.
const verb::VerbPtr& open_all() {
  static const verb::VerbPtr v =
      verb::Verb::prim(">", verb::MonadTag::Open, verb::DyadTag::None, {0, verb::kInfRank, verb::kInfRank});
  return v;
}

}  // namespace

uint64_t in_place_copies() { return in_place_copies_.load(std::memory_order_relaxed); }

namespace {

// assign_into for a system, locative or indirect name and for the amend and
// append forms. Kept apart, so that a plain assignment carries none of its frame.
[[gnu::noinline]] Result<void> assign_routed(const Expr::Assign& node, uint8_t form, Span span, verb::Ctx& ctx,
                                             Recorder* rec, std::optional<Array>* kept, uint64_t* made) {
  const std::string& name = node.name;
  const Expr& value = *node.value;
  const Scope scope = node.scope;
  auto keep = [&](Result<Array>&& r) -> Result<void> {
    if (!r) return fail(std::move(r).error());
    if (made && *made == kCopied) *made = made_work(*r);
    if (kept) kept->emplace(std::move(*r));
    return {};
  };
  verb::Env& env = *ctx.env;
  if (made) *made = kCopied;
  if (form == kFormAmend)
    if (amends_in_place(name, value, scope, node.local, ctx, rec))
      return keep(amend_in_place(name, value, scope, node.local, ctx, rec));
  if (form == kFormAppend)
    if (Array* found = append_slot(name, value, scope, node.local, ctx, rec))
      return keep(append_in_place(name, value, scope, node.local, found, ctx, rec, made));
  Result<Array> v = eval(value, ctx, rec);
  if (!v) return fail(std::move(v).error());
  if (made) *made = made_work(*v);
  if (name.size() > 2 && name.starts_with(kQuad)) RR_CHECK(sysvar::apply(name, *v, ctx, span));
  if (verb::has_underscore(name)) {  // a locative or an indirect name
    if (!ctx.cfg.rules.apl) {
      if (auto ind = verb::split_indirect(name)) {
        RR_TRY(std::string locale, env.indirect_locale(ind->second, span));
        env.set_in_locale(locale, ind->first, *v);
        return keep(std::move(v));
      }
    }
    if (auto missing = env.missing_numbered(name)) return fail(no_locale(*missing, name, span));
  }
  if (kept) kept->emplace(*v);
  env.assign(name, std::move(*v), scope, node.local);
  return {};
}

}  // namespace

Result<void> assign_into(const Expr::Assign& node, Span span, verb::Ctx& ctx, Recorder* rec,
                         std::optional<Array>* kept, uint64_t* made) {
  const uint8_t form = form_of(node);
  if (form != kFormPlain) return assign_routed(node, form, span, ctx, rec, kept, made);
  Result<Array> v = eval(*node.value, ctx, rec);
  if (!v) return fail(std::move(v).error());
  if (made) *made = made_work(*v);
  if (kept) kept->emplace(*v);
  ctx.env->assign(node.name, std::move(*v), node.scope, node.local);
  return {};
}

Result<Array> assign_one(const Expr::Assign& node, Span span, verb::Ctx& ctx, Recorder* rec) {
  std::optional<Array> v;
  RR_CHECK(assign_into(node, span, ctx, rec, &v));
  return std::move(*v);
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
    for (size_t i = 0; i < k; ++i) {
      Array cell = dense.cell_at(1, i);
      if (cell.rank() == 0) {
        parts.push_back(verb::open_cell(std::move(cell)));
        continue;
      }
      // A row of boxes opens as a whole, its contents joined as J's open joins them.
      RR_TRY(Array opened, open_all()->monad(cell, ctx, span));
      parts.push_back(std::move(opened));
    }
  }
  for (size_t i = 0; i < k; ++i) ctx.env->assign(names[i], std::move(parts[i]), scope);
  return v;
}

// The value, then the indices, then the name. The amendment makes no name
// local: it writes the binding the name reads, also in a definition around
// the running one.
Result<Array> amend_index(const Expr::AmendIndex& node, Span span, verb::Ctx& ctx, Recorder* rec) {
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
  verb::Env& env = *ctx.env;
  Array* local = node.scope == Scope::Global ? nullptr : env.find_local(node.name);
  const Scope scope = local || declared(env, node.name) ? node.scope : Scope::Global;
  auto current = local ? std::optional<Array>(*local) : env.get(node.name);
  if (!current) return fail(ErrorKind::Value, "undefined name: " + node.name, span);
  // The stored array is handed over when the binding is its only other
  // holder, so that amend_at writes it in place; a failure leaves it stored.
  Array* slot = local ? local : env.own_slot(node.name, scope);
  if (slot && !slot->is_sparse() && same_storage(*slot, *current)) {
    current.reset();
    RR_TRY(Array out, verb::amend_at(std::move(*slot), slots, v.densified(), node.origin, ctx.cfg.count_rule(), span));
    *slot = std::move(out);
    return v;
  }
  RR_TRY(Array out, verb::amend_at(current->densified(), slots, v.densified(), node.origin, ctx.cfg.count_rule(), span));
  if (local) *local = std::move(out);
  else env.assign(node.name, std::move(out), scope);
  return v;
}

}  // namespace rarare::ir
