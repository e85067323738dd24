// The power conjunction: u^:n in its six modes, u^:v, APL's f⍣g, and the inverse that negative counts apply.
// A converging loop over numeric atoms compares each step's atoms directly, and
// takes the steps u^:v and agenda on an atom itself; a computed count of 0 or 1
// applies u directly.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "array/vec.h"
#include "ir/program.h"
#include "par/interrupt.h"
#include "verb/core/apply.h"
#include "verb/core/assemble.h"
#include "verb/core/keys.h"
#include "verb/ops/ops.h"
#include "verb/ops/visit.h"

namespace rarare::verb {

namespace {

Result<Array> apply(const Verb& u, const Array* x, const Array& cur, Ctx& ctx, Span span) {
  return x ? u.dyad(*x, cur, ctx, span) : u.monad(cur, ctx, span);
}

// A pending Ctrl-C ends a long loop as it ends a statement.
Result<void> poll(const Ctx& ctx) {
  if (ctx.interrupted()) return fail(ir::interrupt_error());
  return {};
}

// The same for a loop of many short steps: Ctrl-C's flag is read at every
// step, the host's handlers run at every kHostPoll-th.
class StepPoll {
 public:
  static constexpr uint32_t kHostPoll = 256;
  Result<void> operator()(const Ctx& ctx) {
    if (par::interrupt_pending()) return fail(ir::interrupt_error());
    if (++steps_ % kHostPoll == 1 && ctx.interrupt && ctx.interrupt()) return fail(ir::interrupt_error());
    return {};
  }

 private:
  uint32_t steps_ = 0;
};

Error no_convergence(Span span) { return Error(ErrorKind::Domain, "the iteration did not converge", span); }

Error too_much_work(Span span) {
  return Error(ErrorKind::Limit,
               "this iteration made and compared more than " + std::to_string(kConvergeWork) +
                   " atoms without converging",
               span);
}

// atom_work(a), read without a call for the types that have no exact numbers.
uint64_t work_of(const Array& a) {
  const DType t = a.dtype();
  return t == DType::Ext || t == DType::Rat ? atom_work(a) : a.count();
}

}  // namespace

// What is left of a converging power's work budget. The counted powers inside
// its steps charge it too, from any thread, and so charge the converging
// powers it runs inside (parent); between steps only its owner writes it.
struct PowerWork {
  std::atomic<int64_t> left{int64_t(kConvergeWork)};
  PowerWork* parent = nullptr;
  Span span;  // the converging power's, where its Limit error points
};

namespace {

// The cost of a new value: its own atoms and dimensions (the arrays inside
// its boxes may be shared with the value before); a dimension costs as much
// as a few atoms, an exact number more as it grows.
uint64_t made_cost(const Array& a, uint64_t atom_cost) { return kMatchPairWeight + 8 * a.rank() + atom_cost; }

// The work of the storage allocated since the last start(), on this thread
// and in the pool pieces it waited for: what a step made, kept or not, each
// word counted twice (written, then read at least once, as a value is made
// and compared). Taken, it is off the thread's count, so that the steps this
// one runs in do not charge it again. Made once for a loop on one thread.
class Made {
 public:
  Made() : count_(thread_count()), mark_(count_) {}
  void start() { mark_ = count_; }
  uint64_t take() {
    const uint64_t work = (count_ - mark_) / 4;
    count_ = mark_;
    return work;
  }

 private:
  // Found once: inlined, the thread-local would be looked up at every use.
  [[gnu::noinline]] static uint64_t& thread_count() { return vec_detail::t_bytes_made; }
  uint64_t& count_;
  uint64_t mark_;
};

// A step's cost: its value's, or the storage it allocated if that was more.
uint64_t step_cost(const Array& a, uint64_t atom_cost, Made& made) {
  return std::max(made_cost(a, atom_cost), made.take());
}

// Charges c to the converging powers from `w` out: the first that had not
// that much left, or null.
const PowerWork* charge(PowerWork* w, uint64_t c) {
  for (; w; w = w->parent)
    if (w->left.fetch_sub(int64_t(c), std::memory_order_relaxed) < int64_t(c)) return w;
  return nullptr;
}

// One step of a counted power, which made `a`, charged to the converging
// powers it runs in.
Result<void> counted_step_made(const Ctx& ctx, const Array& a, Made& made) {
  if (!ctx.cfg.power_work) return {};
  if (const PowerWork* out = charge(ctx.cfg.power_work, step_cost(a, work_of(a), made))) return fail(too_much_work(out->span));
  return {};
}

// A converging power's budget, made the one its steps charge while it lives.
class Work {
 public:
  Work(Ctx& ctx, Span span) : ctx_(ctx) {
    own_.parent = ctx.cfg.power_work;
    own_.span = span;
    ctx.cfg.power_work = &own_;
  }
  ~Work() { ctx_.cfg.power_work = own_.parent; }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  uint64_t left() const {
    const int64_t l = own_.left.load(std::memory_order_relaxed);
    return l < 0 ? 0 : uint64_t(l);
  }
  bool spend(uint64_t c) {
    const uint64_t l = left();
    if (c > l) return false;
    own_.left.store(int64_t(l - c), std::memory_order_relaxed);
    return !charge(own_.parent, c);
  }
  bool made(const Array& a, Made& m) { return made(a, work_of(a), m); }
  bool made(const Array& a, uint64_t atom_cost, Made& m) { return spend(step_cost(a, atom_cost, m)); }
  // Whether a matches b within what is left, spending what the match took.
  std::optional<bool> match(const Array& a, const Array& b, const Tol& tol) {
    const uint64_t before = left();
    uint64_t budget = before;
    std::optional<bool> same = arrays_match_within(a, b, tol, 0, budget);
    if (!spend(before - budget)) return std::nullopt;
    return same;
  }
  // A comparison that a test verb makes: at most every array inside, boxes
  // opened. The walk keeps one span of boxes per level, not every box.
  bool compared_whole(const Array& a) {
    std::vector<std::span<const Array>> todo;
    const Array* b = &a;
    for (;;) {
      if (!spend(kMatchPairWeight + atom_work(*b))) return false;
      if (b->dtype() == DType::Box) todo.push_back(b->data.as_span<Array>());
      while (!todo.empty() && todo.back().empty()) todo.pop_back();
      if (todo.empty()) return true;
      b = &todo.back().front();
      todo.back() = todo.back().subspan(1);
      if (todo.back().empty()) todo.pop_back();  // a chain of single boxes keeps one span
    }
  }

 private:
  Ctx& ctx_;
  PowerWork own_;
};

// next against cur as arrays_match_within matches them, when both are
// Boolean, integer or float atoms: read directly, the same work spent.
// `test` is float_test(0, 1, tol).
std::optional<bool> atoms_match(const Array& next, const Array& cur, const Tol& tol, FloatTest test) {
  if (next.rank() != 0 || cur.rank() != 0 || next.is_sparse() || cur.is_sparse()) return std::nullopt;
  auto whole = [](const Array& a) -> std::optional<int64_t> {
    if (a.dtype() == DType::Bool) return int64_t{a.data.as_span<uint8_t>()[0]};
    if (a.dtype() == DType::I64) return a.data.as_span<int64_t>()[0];
    return std::nullopt;
  };
  auto real = [&](const Array& a) -> std::optional<double> {
    if (a.dtype() == DType::F64) return a.data.as_span<double>()[0];
    if (auto i = whole(a)) return static_cast<double>(*i);
    return std::nullopt;
  };
  if (auto i = whole(next))
    if (auto j = whole(cur)) return *i == *j;
  auto a = real(next), b = real(cur);
  if (!a || !b) return std::nullopt;
  return floats_match(*a, *b, tol, test);
}

Result<Array> power_counted(const VerbPtr& u, const Array& n, const Array* x, const Array& y, Ctx& ctx, Span span);

// A count that v answered as a Boolean or integer atom.
std::optional<int64_t> count_atom(const Array& n) {
  if (n.rank() != 0 || n.is_sparse()) return std::nullopt;
  if (n.dtype() == DType::Bool) return int64_t{n.data.as_span<uint8_t>()[0]};
  if (n.dtype() == DType::I64) return n.data.as_span<int64_t>()[0];
  return std::nullopt;
}

bool is_same_tine(const Verb& t) {
  const Prim* p = t.as_prim();
  return p && p->monad.is(MonadTag::Same);
}

// u applied to a plain atom: a noun fork and a bond hand the atom to their
// dyad here, down a few levels, counted as nested applications as their
// dispatch would count them; any other verb is applied as it is.
Result<Array> atom_apply(const Verb& u, const Array& cur, Ctx& ctx, Span span, int depth = 0) {
  const VerbKind kind = u.kind();
  if (depth >= 8 || cur.is_sparse() || cur.layout != Layout::RowMajor ||
      (kind != VerbKind::NounFork && kind != VerbKind::BondLeft && kind != VerbKind::BondRight))
    return u.monad(cur, ctx, span);
  NestingGuard guard(ctx);
  if (!guard.ok()) return fail(nesting_error(span));
  ctx.shy = false;
  if (kind == VerbKind::BondLeft) {
    const auto& k = std::get<Verb::BondLeft>(u.node);
    return k.v->dyad(k.n, cur, ctx, span);
  }
  if (kind == VerbKind::BondRight) {
    const auto& k = std::get<Verb::BondRight>(u.node);
    return k.u->dyad(cur, k.n, ctx, span);
  }
  const auto& k = std::get<Verb::NounFork>(u.node);
  if (is_same_tine(*k.h)) return k.g->dyad(k.n, cur, ctx, span);
  RR_TRY(Array b, atom_apply(*k.h, cur, ctx, span, depth + 1));
  return k.g->dyad(k.n, b, ctx, span);
}

// One step of u on an atom in a loop that has polled for it: a power u^:v
// whose v answers 0 or 1 and an agenda are taken here, down a few levels,
// without the setup of a general power or a dispatch of their own; for an
// atom the application itself has nothing else to do.
Result<Array> atom_step(const Verb& u, const Array& cur, Ctx& ctx, Span span, int depth = 0) {
  if (depth < 8) {
    if (const auto* p = u.get_if<Verb::PowerV>()) {
      RR_TRY(Array n, atom_apply(*p->v, cur, ctx, span));
      if (auto c = count_atom(n); c && (*c == 0 || *c == 1))
        return *c == 0 ? cur : atom_step(*p->u, cur, ctx, span, depth + 1);
      return power_counted(p->u, n, nullptr, cur, ctx, span);
    }
    if (const auto* a = u.get_if<Verb::Agenda>()) {
      RR_TRY(Array s, atom_apply(*a->selector, cur, ctx, span));
      RR_TRY(size_t w, agenda_choice(a->gerund, s, ctx, span));
      return atom_step(*a->gerund[w], cur, ctx, span, depth + 1);
    }
  }
  return atom_apply(u, cur, ctx, span);
}

// One step of a counted or converging loop: on an atom, as above.
Result<Array> loop_step(const Verb& u, const Array* x, const Array& cur, Ctx& ctx, Span span) {
  if (x || cur.rank() != 0 || cur.is_sparse()) return apply(u, x, cur, ctx, span);
  return atom_step(u, cur, ctx, span);
}

Result<Array> times(const Verb& u, uint64_t k, const Array* x, const Array& y, Ctx& ctx, Span span) {
  if (k > kPowerCountLimit) return fail(count_bound_error(span));
  Array cur = y;
  StepPoll step_poll;
  Made made;
  for (uint64_t i = 0; i < k; ++i) {
    RR_CHECK(step_poll(ctx));
    made.start();
    RR_TRY(cur, loop_step(u, x, cur, ctx, span));
    RR_CHECK(counted_step_made(ctx, cur, made));
  }
  return cur;
}

// A trace keeps each value once: the current one is the last kept.
Result<Array> converge(const Verb& u, bool trace, const Array* x, const Array& y, Ctx& ctx, Span span) {
  std::vector<Array> kept;
  if (trace) {
    kept.reserve(32);
    kept.push_back(y);
  }
  Array cur = trace ? Array() : y;
  Work work(ctx, span);
  StepPoll step_poll;
  const FloatTest test = float_test(0, 1, ctx.cfg.tol);
  Made made;
  for (uint64_t i = 0; i < kConvergeLimit; ++i) {
    RR_CHECK(step_poll(ctx));
    const Array& at = trace ? kept.back() : cur;
    made.start();
    RR_TRY(Array next, loop_step(u, x, at, ctx, span));
    const uint64_t next_work = work_of(next);
    if (!work.made(next, next_work, made)) return fail(too_much_work(span));
    std::optional<bool> same = atoms_match(next, at, ctx.cfg.tol, test);
    if (same && !work.spend(kMatchPairWeight + next_work)) same.reset();
    else if (!same) same = work.match(next, at, ctx.cfg.tol);
    if (!same) return fail(too_much_work(span));
    if (*same) {
      if (!trace) return next;
      Dim n = kept.size();
      return assemble(std::span<const Dim>(&n, 1), std::move(kept), span);
    }
    if (trace) kept.push_back(std::move(next));
    else cur = std::move(next);
  }
  return fail(no_convergence(span));
}

Result<Array> inverse_times(const VerbPtr& u, uint64_t k, const Array* x, const Array& y, Ctx& ctx, Span span) {
  if (k > kPowerCountLimit) return fail(count_bound_error(span));
  RR_TRY(VerbPtr inv, inverse_of(u, x, span));
  Array cur = y;
  Made made;
  for (uint64_t i = 0; i < k; ++i) {
    RR_CHECK(poll(ctx));
    made.start();
    RR_TRY(cur, inv->monad(cur, ctx, span));
    RR_CHECK(counted_step_made(ctx, cur, made));
  }
  return cur;
}

// One result per count; each chain (forward, backward) is computed once.
Result<Array> each(const VerbPtr& u, const std::vector<int64_t>& counts, const Array* x, const Array& y, Ctx& ctx,
                   Span span) {
  for (int64_t c : counts)
    if (c > int64_t(kPowerCountLimit) || c < -int64_t(kPowerCountLimit)) return fail(count_bound_error(span));
  std::vector<Array> slots(counts.size());
  std::vector<size_t> order(counts.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<size_t> fwd, back;
  for (size_t p : order) (counts[p] >= 0 ? fwd : back).push_back(p);
  std::stable_sort(fwd.begin(), fwd.end(), [&](size_t a, size_t b) { return counts[a] < counts[b]; });
  std::stable_sort(back.begin(), back.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
  Array cur = y;
  int64_t done = 0;
  Made made;
  for (size_t p : fwd) {
    while (done < counts[p]) {
      RR_CHECK(poll(ctx));
      made.start();
      RR_TRY(cur, apply(*u, x, cur, ctx, span));
      RR_CHECK(counted_step_made(ctx, cur, made));
      ++done;
    }
    slots[p] = cur;
  }
  if (!back.empty()) {
    RR_TRY(VerbPtr inv, inverse_of(u, x, span));
    cur = y;
    done = 0;
    for (size_t p : back) {
      while (done > counts[p]) {
        RR_CHECK(poll(ctx));
        made.start();
        RR_TRY(cur, inv->monad(cur, ctx, span));
        RR_CHECK(counted_step_made(ctx, cur, made));
        --done;
      }
      slots[p] = cur;
    }
  }
  Dim n = slots.size();
  return assemble(std::span<const Dim>(&n, 1), std::move(slots), span);
}

// The mode of u^:v from v's answer.
Result<Power> computed_mode(const Array& n, const Ctx& ctx, Span span) {
  if (auto c = count_atom(n)) {
    if (*c >= 0) return Power{power::Times{uint64_t(*c)}};
    return Power{power::Inverse{uint64_t(0) - uint64_t(*c)}};
  }
  if (auto f = n.to_f64_vec(); f && f->size() == 1 && (*f)[0] == std::numeric_limits<double>::infinity())
    return Power{power::Converge{}};
  auto ints = n.to_i64_vec_near(ctx.cfg.count_rule());
  if (!ints) return fail(ErrorKind::Domain, "the power count must be an integer", span);
  if (ints->size() == 1) {
    int64_t c = (*ints)[0];
    if (c >= 0) return Power{power::Times{uint64_t(c)}};
    return Power{power::Inverse{uint64_t(0) - uint64_t(c)}};
  }
  return Power{power::Each{std::vector<int64_t>(ints->begin(), ints->end())}};
}

}  // namespace

Error count_bound_error(Span span) { return Error::not_yet("a power count outside _1e6 … 1e6", span); }

Result<VerbPtr> inverse_of(const VerbPtr& u, const Array* x, Span span) {
  VerbPtr target = x ? Verb::make(Verb::BondLeft{*x, u}) : u;
  return obverse_or_error(target, target->name(), span);
}

Result<Array> power_n(const VerbPtr& u, const Power& mode, const Array* x, const Array& y, Ctx& ctx, Span span) {
  return std::visit(
      Overload{
          [&](const power::Times& t) { return times(*u, t.n, x, y, ctx, span); },
          [&](const power::Converge&) { return converge(*u, false, x, y, ctx, span); },
          [&](const power::Each& e) { return each(u, e.counts, x, y, ctx, span); },
          [&](const power::Trace& t) -> Result<Array> {
            uint64_t m = t.n < 0 ? uint64_t(0) - uint64_t(t.n) : uint64_t(t.n);
            if (m > kPowerCountLimit) return fail(count_bound_error(span));
            std::vector<int64_t> counts(m);
            for (uint64_t j = 0; j < m; ++j) counts[j] = t.n < 0 ? -int64_t(j) : int64_t(j);
            return each(u, counts, x, y, ctx, span);
          },
          [&](const power::ConvergeTrace&) { return converge(*u, true, x, y, ctx, span); },
          [&](const power::Inverse& t) { return inverse_times(u, t.n, x, y, ctx, span); },
      },
      mode);
}

namespace {

// u^:n for the count n that v answered: a count of 0 or 1 applies u directly.
Result<Array> power_counted(const VerbPtr& u, const Array& n, const Array* x, const Array& y, Ctx& ctx, Span span) {
  if (auto c = count_atom(n); c && (*c == 0 || *c == 1)) {
    if (*c == 0) return y;
    RR_CHECK(poll(ctx));
    return apply(*u, x, y, ctx, span);
  }
  RR_TRY(Power mode, computed_mode(n, ctx, span));
  return power_n(u, mode, x, y, ctx, span);
}

}  // namespace

Result<Array> power_v(const VerbPtr& u, const Verb& v, const Array* x, const Array& y, Ctx& ctx, Span span) {
  RR_TRY(Array n, apply(v, x, y, ctx, span));
  return power_counted(u, n, x, y, ctx, span);
}

Result<Array> power_until(const Verb& f, const Verb& g, const Array& y, Ctx& ctx, Span span) {
  Array cur = y;
  Work work(ctx, span);
  Made made;
  for (uint64_t i = 0; i < kConvergeLimit; ++i) {
    RR_CHECK(poll(ctx));
    made.start();
    RR_TRY(Array next, f.monad(cur, ctx, span));
    if (!work.made(next, made) || !work.compared_whole(next)) return fail(too_much_work(span));
    RR_TRY(Array t, g.dyad(next, cur, ctx, span));
    if (!work.made(t, made)) return fail(too_much_work(span));
    auto v = t.to_f64_vec();
    if (!v) return fail(ErrorKind::Domain, "the ⍣ test must answer with numbers", span);
    if (!v->empty() && std::none_of(v->begin(), v->end(), [](double d) { return d == 0; })) return next;
    cur = std::move(next);
  }
  return fail(no_convergence(span));
}

}  // namespace rarare::verb
