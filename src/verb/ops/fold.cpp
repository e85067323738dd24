// The fold family F.. F.: F:. F:: and the fold stop Z:, which meet through a per-thread stack of stop slots.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ir/program.h"
#include "verb/core/assemble.h"
#include "verb/ops/ops.h"
#include "par/thread_start.h"

namespace rarare::verb {

namespace {

// One slot per fold running on this thread, the innermost last; a slot
// holds the stop request met during the current step.
thread_local std::vector<std::optional<int64_t>> FOLD_STOPS;
// The callback reserves room for 16 nested folds; deeper nesting still works because the vector
// grows.
const bool kFoldStopsReady = par::add_thread_start([] { FOLD_STOPS.reserve(16); });

// Opens a stop slot for one fold and closes it on scope exit, so an early error return also leaves
// the stack balanced. Copying is barred because a copy would pop a second slot.
struct Slot {
  Slot() { FOLD_STOPS.emplace_back(); }
  ~Slot() { FOLD_STOPS.pop_back(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // Reads and clears in one move, so a request from one step cannot act again on the next.
  std::optional<int64_t> take() { return std::exchange(FOLD_STOPS.back(), std::nullopt); }
};

bool is_identity(const Verb& u) {
  const Prim* p = u.as_prim();
  return p && p->monad.is(MonadTag::Same);
}

// The magnitude is formed in unsigned arithmetic because the lowest int64_t has no positive
// counterpart. _2 is the text for -2.
std::string j_int(int64_t c) {
  return c >= 0 ? std::to_string(c) : "_" + std::to_string(uint64_t(0) - uint64_t(c));
}

Array item(const Array& y, size_t i) { return y.rank() == 0 ? y : y.cell_at(1, i); }

// Folds with no kept result: an empty list shaped by u of the accumulator.
Result<Array> empty_of(const Verb& u, const Array& acc, Ctx& ctx, Span span) {
  // Runs u once just to learn its result's shape and type: a 2 by 3 result gives an empty array of
  // shape 0 2 3.
  RR_TRY(Array r, u.monad(acc, ctx, span));
  Shape s = r.shape;
  s.insert(0, 0);
  return Array::make(std::move(s), Data::empty(r.dtype()));
}

// The results a fold keeps: the latest alone for the single-result forms;
// every one for the multiple-result forms, held as plain floats while each
// is a float atom.
class Kept {
 public:
  explicit Kept(bool multiple) : form_(multiple ? Form::Floats : Form::Last) {}

  void push(Array a) {
    if (form_ == Form::Last) {
      last_ = std::move(a);
      return;
    }
    if (form_ == Form::Floats) {
      if (float_atom(a)) {
        floats_.push_back(a.elems<double>()[0]);
        return;
      }
      // The first result that is not a float atom moves the held floats over in order, and the
      // collector stays in array form from then on.
      arrays_.reserve(floats_.size() + 1);
      for (double f : floats_) arrays_.push_back(Array::scalar<double>(f));
      floats_ = {};
      form_ = Form::Arrays;
    }
    arrays_.push_back(std::move(a));
  }

  // A float atom is read in place; anything else is pushed as a copy.
  void push_ref(const Array& a) {
    if (form_ == Form::Floats && float_atom(a)) {
      floats_.push_back(a.elems<double>()[0]);
      return;
    }
    push(a);
  }

  bool empty() const { return form_ == Form::Last ? !last_ : floats_.empty() && arrays_.empty(); }

  // The single result, or every result framed as a list; not for an empty collector.
  Result<Array> take(Span span) {
    // Moves the results out, so a collector can be taken once. The single-result form dereferences
    // last_, which is why callers test empty() first.
    if (form_ == Form::Last) return std::move(*last_);
    if (form_ == Form::Floats) return Array::from_vec<double>(std::move(floats_));
    Dim k = arrays_.size();
    return assemble(std::span<const Dim>(&k, 1), std::move(arrays_), span);
  }

 private:
  // Last is fixed at construction. Floats can turn into Arrays once and never turns back.
  enum class Form : uint8_t { Last, Floats, Arrays };
  static bool float_atom(const Array& a) {
    return a.rank() == 0 && a.dtype() == DType::F64 && !a.is_sparse() && a.count() == 1;
  }
  Form form_;
  std::optional<Array> last_;
  Vec<double> floats_;
  std::vector<Array> arrays_;
};

// ---- the typed pass: ] F.. over + - * <. >. on integer or float lists

template <class T>
std::optional<T> step(ScalarDyad op, T value, T acc, bool commuted) {
  // The item is the left operand and the accumulator the right, unless v was commuted. For
  // subtraction with item 5 and accumulator 3 this gives 2, or _2 when commuted.
  T a = commuted ? acc : value, b = commuted ? value : acc;
  if constexpr (std::is_same_v<T, int64_t>) {
    int64_t r;
    switch (op) {
      case ScalarDyad::Add: return __builtin_add_overflow(a, b, &r) ? std::nullopt : std::optional<T>(r);
      case ScalarDyad::Sub: return __builtin_sub_overflow(a, b, &r) ? std::nullopt : std::optional<T>(r);
      case ScalarDyad::Mul: return __builtin_mul_overflow(a, b, &r) ? std::nullopt : std::optional<T>(r);
      case ScalarDyad::Min: return std::min(a, b);
      default: return std::max(a, b);
    }
  } else {
    double r;
    switch (op) {
      case ScalarDyad::Add: r = a + b; break;
      case ScalarDyad::Sub: r = a - b; break;
      case ScalarDyad::Mul: r = a * b; break;
      case ScalarDyad::Min: r = std::min(a, b); break;
      default: r = std::max(a, b); break;
    }
    // An infinity or NaN ends the typed pass, leaving the general fold to settle the answer.
    if (!std::isfinite(r)) return std::nullopt;
    return r;
  }
}

// Runs the whole fold on raw numbers, or gives up with nullopt. Without x the list must not be
// empty, since its first or last value starts the accumulator. Over 1 2 3 with addition the
// accumulator goes 1, 3, 6; the multiple form returns 3 6 and the single form 6.
template <class T>
std::optional<Array> fold_pass(std::span<const T> vals, std::optional<T> x, ScalarDyad op, bool commuted,
                               bool multiple, bool reverse) {
  const size_t n = vals.size();
  if constexpr (std::is_same_v<T, double>) {
    // The inputs are tested up front because the per-step test sees only results: the minimum of
    // infinity and 3 is a finite 3.
    for (double v : vals)
      if (!std::isfinite(v)) return std::nullopt;
    if (x && !std::isfinite(*x)) return std::nullopt;
  }
  size_t first = 0;
  T acc;
  if (x) {
    acc = *x;
  } else {
    acc = vals[reverse ? n - 1 : 0];
    first = 1;
  }
  Vec<T> out;
  if (multiple) out.reserve(n - first);
  for (size_t k = first; k < n; ++k) {
    auto r = step<T>(op, vals[reverse ? n - 1 - k : k], acc, commuted);
    // Partial output is dropped and the caller starts over. No verb has been applied yet, so
    // nothing with an effect is repeated.
    if (!r) return std::nullopt;
    acc = *r;
    if (multiple) out.push_back(acc);
  }
  if (multiple) return Array::from_vec<T>(std::move(out));
  return Array::scalar<T>(acc);
}

std::optional<Array> fold_typed(const Verb::Fold& f, const Array* x, const Array& y) {
  if (!is_identity(*f.u)) return std::nullopt;
  const Verb* v = f.v.get();
  bool commuted = false;
  // One commute is peeled off and remembered as a swap of operands, so that the primitive beneath
  // can be recognised.
  if (const auto* c = v->get_if<Verb::Commute>()) {
    v = c->u.get();
    commuted = true;
  }
  const Prim* p = v->as_prim();
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  const ScalarDyad op = p->dyad.scalar_fn();
  if (op != ScalarDyad::Add && op != ScalarDyad::Sub && op != ScalarDyad::Mul && op != ScalarDyad::Min &&
      op != ScalarDyad::Max)
    return std::nullopt;
  if (y.rank() != 1 || y.layout != Layout::RowMajor || y.is_sparse()) return std::nullopt;
  // At least one step must take place: that needs one item with x and two without. Shorter lists
  // go to the general path, which has rules for them.
  if (y.shape[0] < (x ? 1u : 2u)) return std::nullopt;
  if (x && (x->rank() != 0 || x->is_sparse())) return std::nullopt;
  // A missing x counts as Boolean, which passes both type tests below. An integer list with a
  // float x matches neither and takes the general path.
  const DType xt = x ? x->dtype() : DType::Bool;
  if (y.dtype() == DType::I64 && (xt == DType::Bool || xt == DType::I64)) {
    std::optional<int64_t> xv;
    if (x) xv = (*x->to_i64_vec())[0];
    return fold_pass<int64_t>(y.elems<int64_t>(), xv, op, commuted, f.multiple, f.reverse);
  }
  if (y.dtype() == DType::F64 && (xt == DType::Bool || xt == DType::I64 || xt == DType::F64)) {
    std::optional<double> xv;
    if (x) xv = (*x->to_f64_vec())[0];
    return fold_pass<double>(y.elems<double>(), xv, op, commuted, f.multiple, f.reverse);
  }
  return std::nullopt;
}

}  // namespace

// Tries the typed pass, then falls back to applying v and u step by step. The item is the left
// argument of v and the accumulator the right.
Result<Array> fold_family(const Verb::Fold& f, const Array* x, const Array& y0, Ctx& ctx, Span span) {
  if (auto r = fold_typed(f, x, y0)) return std::move(*r);
  const Array y = y0.to_row_major();
  const size_t n = y.rank() == 0 ? 1 : y.shape[0];
  Array acc;
  std::vector<size_t> order;
  if (x) {
    acc = *x;
    // With x, each item takes a step: four items in reverse give 3 2 1 0. Without x the starting
    // item is left out, so the same list starts from item 3 and visits 2 1 0.
    for (size_t i = 0; i < n; ++i) order.push_back(f.reverse ? n - 1 - i : i);
  } else if (n == 0) {
    if (f.multiple)
      return fail(ErrorKind::Domain, "a fold of every result over no items has no item to start from", span);
    RR_TRY(Array r, Verb::make(Verb::Reduce{f.v})->monad(y, ctx, span));
    return f.u->monad(r, ctx, span);
  } else {
    acc = item(y, f.reverse ? n - 1 : 0);
    for (size_t i = 1; i < n; ++i) order.push_back(f.reverse ? n - 1 - i : i);
  }
  const bool identity = is_identity(*f.u);
  Kept kept(f.multiple);
  bool stopped = false;
  {
    // The slot lives just as long as the loop. It is gone before u is applied below for a fold
    // with no steps, so a stop met there does not find this fold.
    Slot slot;
    for (size_t i : order) {
      if (ctx.interrupted()) return fail(ir::interrupt_error());
      RR_TRY(Array t, f.v->dyad(item(y, i), acc, ctx, span));
      // Taken before t is stored, because the request decides whether the step's value counts at
      // all.
      auto req = slot.take();
      if (req) stopped = true;
      // _2 drops this step and ends the fold; _1 drops it and goes on. In both cases the
      // accumulator keeps its earlier value.
      if (req && (*req == -2 || *req == -1)) {
        if (*req == -2) break;
        continue;
      }
      acc = std::move(t);
      // With 0 the accumulator advances but the step adds nothing to the answer. With 1, tested
      // below, the step is kept and the fold then ends.
      if (req && *req == 0) continue;
      if (identity) {
        kept.push_ref(acc);
      } else {
        RR_TRY(Array k, f.u->monad(acc, ctx, span));
        kept.push(std::move(k));
      }
      if (req && *req == 1) break;
    }
  }
  if (stopped && kept.empty()) return fail(ErrorKind::Domain, "every step of the fold was left out of its answer", span);
  if (!kept.empty()) return kept.take(span);
  // Reached when no step ran, as with x and no items, or with a single item and no x. The
  // single-result form then answers u of the starting value.
  if (!f.multiple) return f.u->monad(acc, ctx, span);
  return empty_of(*f.u, acc, ctx, span);
}

Result<Array> fold_stop(const Verb::FoldStop& s, const Array* x, const Array& y, Ctx& ctx, Span span) {
  // Tested before the condition runs, so outside a fold the condition is never applied.
  if (FOLD_STOPS.empty()) return fail(ErrorKind::Domain, "n Z: v stops a fold, and there is no fold here", span);
  if (s.control < -2 || s.control > 1)
    return fail(ErrorKind::Domain, j_int(s.control) + " is not one of the fold stop's controls _2 _1 0 1", span);
  RR_TRY(Array t, x ? s.cond->dyad(*x, y, ctx, span) : s.cond->monad(y, ctx, span));
  if (t.rank() != 0) return fail(ErrorKind::Domain, "a fold stop's test answers one atom", span);
  auto c = t.data.cast(DType::F64);
  // A value that cannot be cast becomes -1 with c unset, and is refused below along with any
  // number other than 0 or 1.
  double v = c ? c->as_span<double>()[0] : -1;
  if (c && v == 0) return Array::empty(DType::I64);
  if (!c || v != 1) return fail(ErrorKind::Domain, "a fold stop's test answers 0 or 1", span);
  // The condition is an arbitrary verb that ran since the first test, and back() on an empty
  // vector is undefined.
  if (FOLD_STOPS.empty()) return fail(ErrorKind::Domain, "n Z: v stops a fold, and there is no fold here", span);
  // Reaches the innermost fold on this thread. A later request in the same step replaces an
  // earlier one.
  FOLD_STOPS.back() = s.control;
  return Array::empty(DType::I64);
}

}  // namespace rarare::verb
