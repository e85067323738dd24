// Rank and frame machinery: agreement, the cell loop, ranked application and the empty-frame rules.
//
// Paths of a ranked dyad, in the order tried: rank-0 scalar functions go to
// the scalar kernels whole; frames are agreed; no frame applies the cell dyad
// once; an empty frame is typed by one trial on fill cells; not-and and
// not-or of Boolean atoms run as one byte pass over the frame; otherwise the
// cells run (serially, or as pool jobs for pure verbs with enough work) and
// their results are assembled. Run serially, results of one shape and plain
// type are written straight into the result as they come; the first other
// one hands them all to the general assembly. A monad's cells run the same way.
#include "verb/core/rank.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "array/limits.h"
#include "par/aside.h"
#include "par/interrupt.h"
#include "par/par.h"
#include "par/pool.h"
#include "verb/core/apply.h"
#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/core/cell_prims.h"
#include "verb/core/dyad_table.h"
#include "verb/core/monad_table.h"
#include "verb/core/scalar_cells.h"
#include "verb/math/readers.h"
#include "verb/reduce/typed.h"
#include "verb/scan/scan.h"
#include "verb/scan/typed.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// Product of dimensions, saturating at the largest 64-bit value.
uint64_t product_sat(std::span<const Dim> dims) {
  u128 p = 1;
  for (Dim d : dims) {
    p *= d;
    if (p > UINT64_MAX) p = UINT64_MAX;
    if (d == 0) return 0;
  }
  return static_cast<uint64_t>(p);
}

std::vector<Dim> concat(std::span<const Dim> a, std::span<const Dim> b) {
  std::vector<Dim> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Array empty_shaped(const std::vector<Dim>& s, DType t) { return empty_of(s, t); }

bool kind_is(ErrorKind k, std::initializer_list<ErrorKind> ks) {
  return std::find(ks.begin(), ks.end(), k) != ks.end();
}

// A cell job whose results count against the element ceiling as they are
// made, so that a frame of large cells is refused before it is all built.
template <class Job>
auto counted(CellCeiling& ceiling, Job& job) {
  return [&ceiling, &job](size_t i, Ctx& c) -> Result<Array> {
    Result<Array> r = job(i, c);
    if (r)
      if (auto ok = ceiling.add(*r); !ok) r = fail(std::move(ok).error());
    return r;
  };
}


// The verb that cell i of a cycle runs.
const Verb& cycle_pick(const Verb& u, size_t i) {
  if (const auto* c = u.get_if<Verb::Cycle>(); c && !c->verbs.empty()) return *c->verbs[i % c->verbs.size()];
  return u;
}

// A chain of scalar functions under rank or each as one pass; each encloses
// the result atoms as its cells would.
std::optional<Array> try_chain_cells(const Verb& v, const Array& x, const Array& y, size_t lfl, size_t rfl,
                                     const Agreement& ag, Ctx& ctx, Span span) {
  if (const auto* rk = v.get_if<Verb::Rank>(); rk && rk->u)
    return try_scalar_chain_dyad(*rk->u, x, y, lfl, rfl, ag, ctx, span);
  const auto* e = v.get_if<Verb::Each>();
  if (!e || !e->u) return std::nullopt;
  const bool boxed = e->mode == EncloseMode::Always;
  auto whole = try_scalar_chain_dyad(*e->u, x, y, lfl, rfl, ag, ctx, span, boxed);
  if (whole && boxed) return boxed_elements(*whole);
  return whole;
}

// ---- the empty frame of a ranked dyad

// Whether the scalar function's failure on fill cells is reported (S).
bool report_scalar(ScalarDyad f, const Array& x, const Array& y) {
  const bool xnum = is_numeric(x.dtype()), ynum = is_numeric(y.dtype());
  if ((f == ScalarDyad::Log || f == ScalarDyad::Root) && !xnum && x.count() > 0) return true;
  if (ynum || y.count() == 0) return false;
  if (f == ScalarDyad::MakeComplex || f == ScalarDyad::PolarBy || f == ScalarDyad::Log) return true;
  if (f == ScalarDyad::Root) {
    if (!xnum) return false;
    if (y.dtype() == DType::Box) return !(x.dtype() == DType::Bool || x.dtype() == DType::I64);
    if (y.dtype() == DType::Char || y.dtype() == DType::Symbol) return x.dtype() != DType::Bool;
  }
  return false;
}

// Whether the element types would make the cells' failure count (T).
bool types_report(const Array& x, const Array& y, size_t left_frame_len) {
  if (left_frame_len == 0) return false;
  const bool y_atoms = y.count() > 0;
  std::span<const Dim> xcell(x.shape.begin() + left_frame_len, x.shape.end());
  const bool xcell_scalar_or_atoms = xcell.empty() || product_sat(xcell) > 0;
  if (!is_numeric(y.dtype()) && y_atoms && xcell_scalar_or_atoms) return false;
  const DType xt = x.dtype(), yt = y.dtype();
  if (is_numeric(xt)) return true;
  auto big_number = [](DType t) {
    return t == DType::Ext || t == DType::Rat || t == DType::F64 || t == DType::Complex;
  };
  switch (xt) {
    case DType::Char: return (big_number(yt) || yt == DType::I64) ? true : !y_atoms;
    case DType::Symbol: return !y_atoms;
    case DType::Box: return big_number(yt) ? true : !y_atoms;
    default: return false;
  }
}

Result<void> truth_bits(const Array& a, const Tol& tol, Span span) {
  if (a.count() == 0) return {};
  auto refuse = [&] {
    return fail(ErrorKind::Domain, "m b. below 16 reads two bits, and this value is neither", span);
  };
  if (!is_numeric(a.dtype())) return refuse();
  auto v = a.to_f64_vec();
  if (!v) return refuse();
  for (double d : *v)
    if (d != 0 && !tol_cmp(ScalarDyad::Eq, tol, d, 1.0)) return refuse();
  return {};
}

Result<Array> empty_dyad(const Verb& v, const Array& x, const Array& y, const Agreement& ag, size_t lfl,
                         size_t rfl, Ctx& ctx, Span span) {
  const bool j = !ctx.cfg.is_apl();
  const Prim* self = v.as_prim();
  const Prim* p = v.prim_through_ranks();
  const auto sf = v.scalar_dyad_through_ranks();
  const bool pure = v.tries_on_fill();
  const std::vector<Dim>& frame = ag.frame;

  if (self && self->dyad.is(DyadTag::AnagramFrom) && y.rank() == 0 && x.count() == 0) return y;
  std::optional<Array> rcell = fill_cell(y, rfl, pure);
  std::optional<Array> lcell = fill_cell(x, lfl, pure);

  if (j && self && self->dyad.is(DyadTag::PolyEval)) {
    RR_TRY(Array z, dyad_prim(*self, x, Array::scalar_i64(0), ctx, span));
    if (y.dtype() == DType::Symbol && rcell) RR_CHECK(dyad_prim(*self, x, *rcell, ctx, span));
    std::optional<Array> e;
    if (rcell)
      if (auto r = dyad_prim(*self, x, *rcell, ctx, span)) e = std::move(*r);
    return empty_shaped(frame, e ? e->dtype() : z.dtype());
  }

  if (p && p->dyad.is(DyadTag::TruthTable) && p->dyad.truth_fn() <= 15) {
    RR_CHECK(truth_bits(x, ctx.cfg.tol, span));
    RR_CHECK(truth_bits(y, ctx.cfg.tol, span));
  }

  // The element type of an empty append, whatever the trial gives.
  std::optional<DType> d0;
  if (p && (p->dyad.is(DyadTag::AppendLeading) || p->dyad.is(DyadTag::AppendLast)))
    d0 = promote(x.dtype(), y.dtype());

  if (!lcell || !rcell) return empty_shaped(frame, d0.value_or(y.dtype()));
  // y's cell is made of fill elements when y's own frame is empty.
  const std::span<const Dim> yframe(y.shape.begin(), rfl);
  const bool y_fill = std::find(yframe.begin(), yframe.end(), Dim{0}) != yframe.end();

  auto r = dyad_cell_form(v, *lcell, *rcell, y_fill, ctx, span);
  if (r) {
    DType t = r->type;
    if (d0) t = *d0;
    else if (sf) t = empty_scalar_dtype(*sf, x, y, ctx.cfg.scalar_cfg(), span);
    return empty_shaped(concat(frame, r->shape), t);
  }
  Error e = std::move(r).error();
  if (trial_refused(e)) return fail(std::move(e));
  if (j) {
    const bool s = sf && report_scalar(*sf, x, y);
    const bool t = types_report(x, y, lfl);
    const bool report = s || (!t && self && self->dyad.is(DyadTag::Decode));
    if (report || shape_refusal(e, sf.has_value(), x.count() > 0)) return fail(std::move(e));
    const bool log_root = sf && (*sf == ScalarDyad::Log || *sf == ScalarDyad::Root);
    if (!log_root && !kind_is(e.kind, {ErrorKind::Rank, ErrorKind::Length, ErrorKind::Shape})) {
      Array lc = is_numeric(lcell->dtype()) ? *lcell : numeric_like(*lcell);
      Array rc = is_numeric(rcell->dtype()) ? *rcell : numeric_like(*rcell);
      auto r2 = dyad_cell_form(v, lc, rc, y_fill, ctx, span);
      if (r2) return empty_shaped(concat(frame, r2->shape), d0.value_or(r2->type));
      if (trial_refused(r2.error())) return fail(std::move(r2).error());
      return empty_shaped(frame, d0.value_or(DType::Bool));
    }
  }
  return empty_shaped(frame, d0.value_or(DType::Bool));
}

// APL's open over a frame: cells of different kinds become one mixed array.
Result<Array> mix_opened(std::span<const Dim> frame, std::vector<Array> cells, Ctx& ctx, Span span) {
  bool boxed = false;
  std::optional<int> family;
  bool two = false, any_atoms = false;
  for (const Array& c : cells) {
    if (c.dtype() == DType::Box) boxed = true;
    if (c.count() == 0) continue;
    any_atoms = true;
    int f = is_numeric(c.dtype()) ? 0 : c.dtype() == DType::Char ? 1 : 2;
    if (family && *family != f) two = true;
    family = f;
  }
  if (boxed || (any_atoms && !two)) return assemble(frame, std::move(cells), span);
  if (ctx.cfg.fill) {
    RR_TRY(auto padded, padded_with(std::move(cells), *ctx.cfg.fill, span));
    cells = std::move(padded);
  } else {
    RR_TRY(auto padded, padded_default(std::move(cells), span));
    cells = std::move(padded);
  }
  for (Array& c : cells) c = boxed_elements(c);
  RR_TRY(Array a, assemble(frame, std::move(cells), span));
  return tightened_mixed(a);
}

}  // namespace

// ---- agreement

Error frame_mismatch(std::span<const Dim> left_shape, std::span<const Dim> right_shape,
                     std::span<const Dim> left_frame, std::span<const Dim> right_frame, size_t k, Span span) {
  const bool lists = left_frame.size() == 1 && right_frame.size() == 1;
  Error e(lists ? ErrorKind::Length : ErrorKind::Shape,
          "arguments do not agree: left shape " + show_shape(left_shape) + ", right shape " + show_shape(right_shape),
          span);
  if (k < left_frame.size() && k < right_frame.size()) {
    e.add_note("frames first differ at axis " + std::to_string(k) + ": " + std::to_string(left_frame[k]) + " vs " +
               std::to_string(right_frame[k]));
  } else {
    e.add_note("frames have different numbers of axes: " + std::to_string(left_frame.size()) + " vs " +
               std::to_string(right_frame.size()) + ", diverging at axis " + std::to_string(k));
  }
  return e;
}

Result<Agreement> agree(std::span<const Dim> L, std::span<const Dim> R, std::span<const Dim> left_shape,
                        std::span<const Dim> right_shape, bool strict, Span span) {
  const size_t m = std::min(L.size(), R.size());
  Agreement a;
  if (!strict) {
    for (size_t k = 0; k < m; ++k)
      if (L[k] != R[k]) return fail(frame_mismatch(left_shape, right_shape, L, R, k, span));
    const bool left_longer = L.size() >= R.size();
    std::span<const Dim> longer = left_longer ? L : R;
    a.frame.assign(longer.begin(), longer.end());
    a.cells = product_sat(longer);
    uint64_t surplus = product_sat(longer.subspan(m));
    if (surplus == 0) surplus = 1;
    if (L.size() < R.size()) a.left_repeat = surplus;
    else if (R.size() < L.size()) a.right_repeat = surplus;
    return a;
  }
  if (L.size() == R.size() && std::equal(L.begin(), L.end(), R.begin())) {
    a.frame.assign(L.begin(), L.end());
    a.cells = product_sat(L);
    return a;
  }
  if (product_sat(L) == 1) {
    a.frame.assign(R.begin(), R.end());
    a.cells = product_sat(R);
    a.left_repeat = a.cells == 0 ? 1 : a.cells;
    return a;
  }
  if (product_sat(R) == 1) {
    a.frame.assign(L.begin(), L.end());
    a.cells = product_sat(L);
    a.right_repeat = a.cells == 0 ? 1 : a.cells;
    return a;
  }
  size_t k = 0;
  while (k < m && L[k] == R[k]) ++k;
  return fail(frame_mismatch(left_shape, right_shape, L, R, k, span));
}

Array frame_cell(const Array& y, size_t k, size_t i) {
  if (k != y.rank() || !is_plain(y.dtype()) || y.is_sparse()) return y.cell_at(k, i);
  switch (y.dtype()) {
    case DType::F64: return Array::scalar_f64(y.data.as_span<double>()[i]);
    case DType::I64: return Array::scalar_i64(y.data.as_span<int64_t>()[i]);
    case DType::Bool: return Array::scalar<uint8_t>(y.data.as_span<uint8_t>()[i]);
    default: break;
  }
  return visit_buf(y.data, [&](const auto& b) -> Array {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (std::is_trivially_copyable_v<T>) return Array::make(Shape(), Data::single<T>(b.as_slice()[i]));
    else return y.cell_at(k, i);
  });
}

size_t effective_rank(int64_t r, size_t n) {
  if (r >= 0) return static_cast<uint64_t>(r) < n ? static_cast<size_t>(r) : n;
  uint64_t mag = uint64_t{0} - static_cast<uint64_t>(r);
  return mag <= n ? n - static_cast<size_t>(mag) : 0;
}

// ---- the cell loop

namespace {

// Each's open of frame_cell(y, k, i): a cell of unboxed y is itself.
Array opened_cell(const Array& y, size_t k, size_t i) {
  if (y.dtype() == DType::Box) return open_cell(frame_cell(y, k, i));
  return frame_cell(y, k, i);
}

// Whether a loop of n cells runs as pool jobs (purity asked last).
bool cells_in_parallel(size_t n, uint64_t work, const Purity& pure) {
  return n >= 2 && par::parallel(work, par::worker_count()) && pure();
}

template <class Out>
Result<Out> cells_run(size_t n, uint64_t work, Purity pure, Ctx& ctx, CellFn job) {
  Out out;
  if (cells_in_parallel(n, work, pure)) {
    const EvalCfg cfg = ctx.cfg;
    // Pieces of consecutive cells, each run in order with one context of its
    // own, their results written in place. Once a cell fails the cells not
    // yet started are skipped (none); those before the first failure then
    // run here, so that the error is the one the serial loop would meet first.
    const size_t pieces = std::min<size_t>(n, 16 * par::worker_count());
    const size_t len = n / pieces + (n % pieces != 0);
    const size_t count = (n + len - 1) / len;
    // Millions of empty results take a while to make and to free: made in
    // steps that look at Ctrl-C, and left to be freed aside by one.
    const par::AsideOnUnwind out_aside(out, [](const Out& v) { return v.capacity() * sizeof(Array); });
    out.reserve(n);
    for (size_t at = 0; at < n; at += par::kPollEvery) {
      par::check_interrupt();
      out.resize(std::min(n, at + par::kPollEvery));
    }
    std::vector<uint8_t> done(n, 0);
    std::vector<std::optional<Error>> failure(count);  // a piece's failing cell is the one after its last done
    std::atomic<bool> failed{false};
    par::for_pieces(count, [&](size_t p) {
      if (failed.load(std::memory_order_relaxed)) return;
      JobScope scope;
      Env env;
      Ctx c = Ctx::detached(cfg, env);
      for (size_t i = p * len, end = std::min(n, (p + 1) * len); i < end; ++i) {
        if (failed.load(std::memory_order_relaxed)) break;
        par::check_interrupt();
        Result<Array> r = job(i, c);
        if (!r) {
          failure[p].emplace(std::move(r).error());
          failed.store(true, std::memory_order_relaxed);
          break;
        }
        out[i] = std::move(*r);
        done[i] = 1;
      }
    });
    for (size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      // The first cell of piece p not done is the one that failed there, if any did.
      const size_t p = i / len;
      if (failure[p] && (i == p * len || done[i - 1])) return fail(std::move(*failure[p]));
      Result<Array> r = job(i, ctx);
      if (!r) return fail(std::move(r).error());
      out[i] = std::move(*r);
    }
    return out;
  }
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (par::interrupt_pending()) return fail(ir::interrupt_error());
    Result<Array> a = job(i, ctx);
    if (!a) return fail(std::move(a).error());
    out.push_back(std::move(*a));
  }
  return out;
}

// Results of one shape (at least one atom) and one plain type, their atoms
// gathered as the cells make them.
class CellRun {
 private:
  template <class F>
  decltype(auto) with(F&& f) {
    switch (type_) {
      case DType::Bool: return f(bools_);
      case DType::I64: return f(ints_);
      case DType::F64: return f(floats_);
      default: return f(chars_);
    }
  }

  size_t n_;
  size_t size_ = 0;
  size_t each_ = 0;
  DType type_ = DType::Bool;
  Shape shape_;
  Vec<uint8_t> bools_;
  Vec<int64_t> ints_;
  Vec<double> floats_;
  Vec<char32_t> chars_;

 public:
  // n results are expected: room is taken for them all at the first when
  // `reserve` (their total then checked against the ceiling).
  CellRun(size_t n, bool reserve) : n_(reserve ? n : 0) {}

  // Whether a is a result of the run's shape and type (the first sets them).
  bool accepts(const Array& a) const {
    if (a.is_sparse() || a.layout != Layout::RowMajor) return false;
    if (size_ > 0) return a.dtype() == type_ && a.shape == shape_;
    const DType t = a.dtype();
    return a.count() > 0 && (t == DType::Bool || t == DType::I64 || t == DType::F64 || t == DType::Char);
  }
  // Takes the atoms of a result it accepts.
  void take(const Array& a) {
    if (size_ == 0) {
      type_ = a.dtype();
      shape_ = a.shape;
      each_ = a.count();
      if (n_) with([&](auto& v) { v.reserve(n_ * each_); });
    }
    with([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      if (a.data.form() == BufForm::Inline && each_ == 1) {
        v.push_back(a.data.inline_first<T>());  // an atom held in its handle
        return;
      }
      auto src = a.data.as_span<T>();
      v.insert(v.end(), src.begin(), src.end());
    });
    ++size_;
  }
  size_t size() const { return size_; }
  // Result i as an array of its own.
  Array cell(size_t i) {
    return with([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      Vec<T> out(v.begin() + i * each_, v.begin() + (i + 1) * each_);
      return Array::make(shape_, Data::from_vec<T>(std::move(out)));
    });
  }
  // All of them over the frame.
  Array array(std::span<const Dim> frame) {
    std::vector<Dim> dims(frame.begin(), frame.end());
    dims.insert(dims.end(), shape_.begin(), shape_.end());
    return with([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      return Array::make(Shape::from(std::move(dims)), Data::from_vec<T>(std::move(v)));
    });
  }
};

// The results of job(0) ... job(n-1) assembled over the frame (n at least 1),
// counted against the element ceiling as they are made. Run serially,
// results of the first one's shape and plain type go straight into the
// result's storage, without an array kept a cell; the first other result
// hands them all to the general assembly.
Result<Array> cells_assembled(std::span<const Dim> frame, size_t n, uint64_t work, Purity pure, bool padded,
                              Ctx& ctx, CellFn job, Span span) {
  CellCeiling ceiling(n, padded, span);
  auto checked = counted(ceiling, job);
  if (cells_in_parallel(n, work, pure)) {
    RR_TRY(auto results, each_cell_vec(n, work, pure, ctx, checked));
    // Millions of results are freed aside, also when a Ctrl-C ends their assembly.
    auto bytes = [](const Vec<Array>& v) { return v.capacity() * sizeof(Array); };
    const par::AsideOnUnwind results_aside(results, bytes);
    auto whole = assemble_cells(frame, results, span);
    par::let_go(std::move(results), bytes(results));
    return whole;
  }
  CellRun run(n, padded);
  Vec<Array> results;
  for (size_t i = 0; i < n; ++i) {
    if (par::interrupt_pending()) return fail(ir::interrupt_error());
    RR_TRY(Array a, job(i, ctx));
    if (results.empty() && run.accepts(a)) {
      // Every further result counts as the first did when all are one shape.
      if (run.size() == 0 || !padded) RR_CHECK(ceiling.add(a));
      run.take(a);
      continue;
    }
    if (results.empty()) {
      results.reserve(n);
      for (size_t j = 0; j < run.size(); ++j) results.push_back(run.cell(j));
    }
    RR_CHECK(ceiling.add(a));
    results.push_back(std::move(a));
  }
  if (results.empty()) return run.array(frame);
  return assemble_cells(frame, results, span);
}

}  // namespace

Result<std::vector<Array>> each_cell(size_t n, uint64_t work, Purity pure, Ctx& ctx, CellFn job) {
  return cells_run<std::vector<Array>>(n, work, pure, ctx, job);
}

Result<Vec<Array>> each_cell_vec(size_t n, uint64_t work, Purity pure, Ctx& ctx, CellFn job) {
  return cells_run<Vec<Array>>(n, work, pure, ctx, job);
}

Result<Array> each_results(std::span<const Dim> frame, Vec<Array> results, EncloseMode mode, Span span) {
  auto simple_scalar = [](const Array& a) { return a.rank() == 0 && a.dtype() != DType::Box; };
  if (mode == EncloseMode::Always ||
      (!results.empty() && std::none_of(results.begin(), results.end(), simple_scalar)))
    return Array::from_vec<Array>(std::move(results), Shape(frame));
  std::vector<Array> enclosed;
  enclosed.reserve(results.size());
  for (Array& r : results) enclosed.push_back(enclose(r, mode));
  return assemble_each(frame, std::move(enclosed), span);
}

Result<void> CellCeiling::add(const Array& cell) {
  const uint64_t c = cell.count();
  const u128 n = padded_ ? u128(items_) * c : u128(total_.fetch_add(c, std::memory_order_relaxed)) + c;
  if (n > limits::kCeiling) return fail(limits::too_many(n, std::nullopt, span_));
  // Within the ceiling the whole may still pass the machine's memory: refused
  // before the rest of the cells are made.
  static constexpr auto kSizes = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<size_t, sizeof...(I)>{sizeof(elem_t<static_cast<DType>(I)>)...};
  }(std::make_index_sequence<kDTypes>{});
  const size_t elem = kSizes[static_cast<size_t>(cell.dtype())];
  return check_memory(static_cast<size_t>(n), elem, span_);
}

// ---- ranked application

Result<Array> dyad_ranked(const Verb& v, const Array& x0, const Array& y0, Ctx& ctx, Span span) {
  const RankTriple rk = v.ranks();
  const size_t el = effective_rank(rk[1], x0.rank()), er = effective_rank(rk[2], y0.rank());
  const auto sf = v.scalar_dyad_through_ranks();
  if (el == 0 && er == 0 && sf) return scalar_dyad(*sf, x0, y0, ctx.cfg.scalar_cfg(), span);
  // Cells that are the whole arguments: no frame, nothing to copy.
  if (el == x0.rank() && er == y0.rank() && x0.layout == Layout::RowMajor && y0.layout == Layout::RowMajor)
    return dyad_cell(v, x0, y0, ctx, span);
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t lfl = x.rank() - el, rfl = y.rank() - er;
  std::span<const Dim> lf(x.shape.begin(), lfl), rf(y.shape.begin(), rfl);
  RR_TRY(Agreement ag, agree(lf, rf, x.shape, y.shape, ctx.cfg.strict_frames, span));
  if (ag.frame.empty()) return dyad_cell(v, x, y, ctx, span);
  if (ag.cells == 0) return empty_dyad(v, x, y, ag, lfl, rfl, ctx, span);
  // Not-and and not-or of Boolean atoms: one byte pass over the frame.
  if (el == 0 && er == 0 && x.dtype() == DType::Bool && y.dtype() == DType::Bool && !x.is_sparse() && !y.is_sparse())
    if (const Prim* p = v.prim_through_ranks(); p && p->dyad.is(DyadTag::Boolean)) {
      const BoolLogic op = p->dyad.boolean_kind() == BooleanKind::Nor ? BoolLogic::Nor : BoolLogic::Nand;
      return Array::make(Shape(std::span<const Dim>(ag.frame.data(), ag.frame.size())),
                         bool_logic_data(op, x.data, 0, ag.left_repeat, y.data, ag.right_repeat, ag.cells));
    }
  if (sf)
    if (auto r = try_scalar_frames(*sf, x, y, lfl, rfl, ag, ctx, span)) return std::move(*r);
  if (!sf)  // a scalar primitive's chain is what the frames above declined
    if (auto r = try_chain_cells(v, x, y, lfl, rfl, ag, ctx, span)) return std::move(*r);
  if (auto r = try_cells_dyad(v, x, y, lfl, rfl, ag, ctx, span)) return std::move(*r);

  std::optional<CountHint> hint;
  if (sf) {
    const uint64_t lc = product_sat(std::span<const Dim>(x.shape.begin() + lfl, x.shape.end()));
    const uint64_t rc = product_sat(std::span<const Dim>(y.shape.begin() + rfl, y.shape.end()));
    u128 w = u128(ag.cells) * std::max(lc, rc);
    hint = CountHint{w > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(w), 2};
  }
  auto job = [&](size_t i, Ctx& c) -> Result<Array> {
    Array xc = frame_cell(x, lfl, i / ag.left_repeat);
    Array yc = frame_cell(y, rfl, i / ag.right_repeat);
    std::optional<CountHint> saved = c.cfg.work_hint;
    c.cfg.work_hint = hint;
    auto r = dyad_cell(v, xc, yc, c, span);
    c.cfg.work_hint = saved;
    return r;
  };
  const uint64_t work = std::max<uint64_t>(x.count(), y.count());
  if (const auto* e = v.get_if<Verb::Each>()) {
    // Results kept bare: those each encloses become the boxes of the result
    // directly, which is what assembling their enclosures gives.
    auto bare = [&](size_t i, Ctx& c) -> Result<Array> {
      std::optional<CountHint> saved = std::exchange(c.cfg.work_hint, std::nullopt);
      auto r = e->u->dyad(opened_cell(x, lfl, i / ag.left_repeat), opened_cell(y, rfl, i / ag.right_repeat), c, span);
      c.cfg.work_hint = saved;
      return r;
    };
    RR_TRY(auto results, each_cell_vec(ag.cells, work, Purity(v), ctx, bare));
    return each_results(ag.frame, std::move(results), e->mode, span);
  }
  return cells_assembled(ag.frame, ag.cells, work, Purity(v), !ctx.cfg.is_apl(), ctx, job, span);
}

Result<Array> rank_monad(const Verb& u, int64_t r, Purity pure, const Array& y, Ctx& ctx, Span span) {
  const bool apl = ctx.cfg.is_apl();
  if (const Prim* p = u.as_prim(); p && opens_to_itself(*p, y, apl)) return y;
  const size_t e = effective_rank(r, y.rank());
  const size_t f = y.rank() - e;
  if (f == 0) return u.monad(y, ctx, span);
  std::span<const Dim> frame(y.shape.begin(), f);
  // Cells at least as large as u's own are u applied whole, but over an empty
  // frame the trial on a fill cell decides the result, as the loop below gives.
  const int64_t um = u.ranks()[0];
  if (um >= 0 && static_cast<uint64_t>(e) >= static_cast<uint64_t>(um) && product_sat(frame) >= 1)
    return u.monad(y, ctx, span);
  if (auto whole = try_scalar_chain(u, y, e, ctx, span)) return std::move(*whole);
  if (u.get_if<Verb::Fork>())
    if (auto whole = try_fork_of_folds(u, r, pure(), y, ctx, span)) return std::move(*whole);
  if (auto c = try_cells_monad(u, f, y, ctx, span)) return std::move(*c);

  if (const auto* red = u.get_if<Verb::Reduce>())
    if (auto folded = try_fold_rows(red->u ? red->u->as_prim() : nullptr, y, f)) return std::move(*folded);

  if (u.get_if<Verb::Windowed>()) {
    try {
      RR_TRY(std::optional<Array> scanned, try_scan_cells(u, y, f));
      if (scanned) return std::move(*scanned);
    } catch (const std::bad_alloc&) {
      return fail(ErrorKind::Limit, "not enough memory for this operation", span);
    }
  }

  const uint64_t cells = product_sat(frame);
  if (cells >= 1) {
    auto job = [&](size_t i, Ctx& c) { return cycle_pick(u, i).monad(frame_cell(y, f, i), c, span); };
    return cells_assembled(frame, cells, y.count(), pure, !apl, ctx, job, span);
  }
  std::optional<Array> fill = fill_cell(y, f, pure() || u.tries_on_fill());
  if (!fill) return empty_of(frame, y.dtype());
  const auto* win = u.get_if<Verb::Windowed>();
  auto trial = [&]() -> Result<ArrayForm> {
    if (win) return runs_on_fill(win->u, *fill, win->kind == WindowKind::Suffix, ctx, span);
    RR_TRY(Array a, u.monad(*fill, ctx, span));
    return ArrayForm{a.shape, a.dtype()};
  };
  auto res = trial();
  if (res) return empty_of(concat(frame, res->shape), res->type);
  if (trial_refused(res.error())) return fail(std::move(res).error());
  if (!apl && shape_refusal(res.error(), false, true)) return fail(std::move(res).error());
  return empty_of(frame, DType::Bool);
}

Result<Array> prim_monad_frame(const Prim& p, size_t k, bool pure, const Array& y0, Ctx& ctx, Span span) {
  const Array y = y0.to_row_major();
  const bool apl = ctx.cfg.is_apl();
  std::span<const Dim> frame(y.shape.begin(), k);
  const uint64_t cells = product_sat(frame);
  // The n-th prime of every atom at once: one sieve for the whole frame.
  if (cells >= 1 && p.monad.is(MonadTag::NthPrime) && k == y.rank()) return monad_op(p, y, ctx, span);
  if (cells >= 1) {
    auto job = [&](size_t i, Ctx& c) { return monad_op(p, y.cell_at(k, i), c, span); };
    CellCeiling ceiling(cells, !apl, span);
    auto checked = counted(ceiling, job);
    RR_TRY(auto results, each_cell(cells, y.count(), pure, ctx, checked));
    if (apl && p.monad.is(MonadTag::Open)) return mix_opened(frame, std::move(results), ctx, span);
    return assemble(frame, std::move(results), span);
  }
  if (!apl && p.monad.is(MonadTag::ComplexParts)) {
    std::vector<Dim> s(frame.begin(), frame.end());
    s.push_back(2);
    return empty_of(s, (p.monad.polar() || y.dtype() == DType::Complex) ? DType::F64 : DType::Bool);
  }
  Array result;
  std::optional<Array> fill = fill_cell(y, k, pure);
  if (!fill) {
    result = empty_of(frame, y.dtype());
  } else if (auto r = monad_op(p, *fill, ctx, span)) {
    result = empty_of(concat(frame, r->shape), r->dtype());
  } else {
    Error e = std::move(r).error();
    if (trial_refused(e) || (!apl && shape_refusal(e, false, true))) return fail(std::move(e));
    const bool poly = p.monad.is(MonadTag::PolyRoots) || p.monad.is(MonadTag::PolyDeriv);
    if (!apl && !poly && !kind_is(e.kind, {ErrorKind::Rank, ErrorKind::Length, ErrorKind::Shape})) {
      auto r2 = monad_op(p, numeric_like(*fill), ctx, span);
      if (!r2 && trial_refused(r2.error())) return fail(std::move(r2).error());
      result = r2 ? empty_of(concat(frame, r2->shape), y.dtype()) : empty_of(frame, DType::Bool);
    } else {
      result = empty_of(frame, DType::Bool);
    }
  }
  if (!apl) {
    auto t = empty_monad_type(p.monad.tag(), p.monad.payload_byte(), y.dtype());
    if (t && *t != result.dtype()) result = Array::make(result.shape, Data::empty(*t));
  }
  return result;
}

bool opens_to_itself(const Prim& p, const Array& y, bool apl) {
  return !apl && p.monad.is(MonadTag::Open) && y.dtype() == DType::Box && y.count() == 0;
}

// ---- fills

std::optional<Array> fill_cell(const Array& a, size_t k, bool pure) {
  if (!pure) return std::nullopt;
  std::span<const Dim> frame(a.shape.begin(), k);
  if (std::find(frame.begin(), frame.end(), Dim{0}) == frame.end()) return a.to_row_major().cell_at(k, 0);
  std::span<const Dim> cs(a.shape.begin() + k, a.shape.end());
  u128 n = 1;
  for (Dim d : cs) {
    n *= d;
    if (n > (u128{1} << 20)) return std::nullopt;
  }
  const Array* proto = a.proto();
  Data out = Data::empty(a.dtype());
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    if (proto && a.dtype() == DType::Box) {
      out.push_from(Data::single<Array>(*proto), 0);
    } else if (proto && proto->count() == 1 && proto->dtype() == a.dtype()) {
      out.push_from(proto->densified().to_row_major().data, 0);
    } else {
      out.push_fill();
    }
  }
  return Array::make(Shape(cs), std::move(out));
}

Array numeric_like(const Array& a) {
  return Array::make(a.shape, Data::from_vec<uint8_t>(make_vec<uint8_t>(a.count())));
}

Array empty_of(std::span<const Dim> shape, DType t) { return Array::make(Shape(shape), Data::empty(t)); }

bool trial_refused(const Error& e) { return e.kind == ErrorKind::Limit || ir::is_interrupt(e); }

Result<Array> empty_frame(std::span<const Dim> frame, DType dflt, const std::optional<Array>& cell, bool retry,
                          Ctx& ctx, const Verb& u, Span span) {
  if (!cell) return empty_of(frame, dflt);
  auto r = u.monad(*cell, ctx, span);
  if (r) return empty_of(concat(frame, r->shape), r->dtype());
  if (trial_refused(r.error())) return fail(std::move(r).error());
  if (retry && !kind_is(r.error().kind, {ErrorKind::Rank, ErrorKind::Length, ErrorKind::Shape})) {
    auto r2 = u.monad(numeric_like(*cell), ctx, span);
    if (r2) return empty_of(concat(frame, r2->shape), dflt);
    if (trial_refused(r2.error())) return fail(std::move(r2).error());
  }
  return empty_of(frame, DType::Bool);
}

bool shape_refusal(const Error& e, bool scalar, bool has_atoms) {
  if (scalar && (e.kind == ErrorKind::Length || e.kind == ErrorKind::Shape)) return true;
  if (!has_atoms) return false;
  return e.kind == ErrorKind::Domain && e.msg.starts_with("index ") && e.msg.find("out of range") != std::string::npos;
}

// ---- texts

std::string one_rank(int64_t r) {
  if (r == kInfRank) return "_";
  if (r == kNegInfRank || r == INT64_MIN) return "__";
  if (r >= 0) return std::to_string(r);
  std::string s(1, '_');
  s += std::to_string(uint64_t{0} - static_cast<uint64_t>(r));
  return s;
}

std::string rank_str(const Ranks& ranks) {
  if (ranks.atoms == 1) return one_rank(ranks.r[0]);
  if (ranks.atoms == 2) return one_rank(ranks.r[1]) + " " + one_rank(ranks.r[2]);
  return one_rank(ranks.r[0]) + " " + one_rank(ranks.r[1]) + " " + one_rank(ranks.r[2]);
}

std::string show_shape(std::span<const Dim> dims) {
  if (dims.empty()) return "(scalar)";
  std::string s;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(dims[i]);
  }
  return s;
}

std::vector<uint64_t> strides(std::span<const Dim> dims) {
  std::vector<uint64_t> st(dims.size(), 1);
  for (size_t k = dims.size(); k-- > 1;) st[k - 1] = st[k] * dims[k];
  return st;
}

}  // namespace rarare::verb
