// The typed window driver, the table of windows, and the probe of results
// without windows.
//
// Windows are cut into chunks of consecutive windows for the workers (from
// 65,536 of work); each chunk runs the window fold over its range at the
// processor level (windows of two items of a list as one step each), or for
// - of wider windows the direct fold of each window. Integer windows
// that overflow are redone with float accumulators; a NaN made by + - *
// declines.
#include "verb/window/window.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "array/limits.h"
#include "par/par.h"
#include "verb/core/rank.h"
#include "verb/reduce/insert.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// The level builds of one source and accumulator type.
template <class S, class A>
struct Members;
// The `name` part only builds the kernel names; callers pick a table by its (source, accumulator)
// types. A pair absent from RR_WINDOW_TYPES leaves Members undefined, so using it fails to compile
// rather than reaching a wrong kernel.
#define RR_WINDOW_MEMBERS(name, S, A)                                                                  \
  template <>                                                                                          \
  struct Members<S, A> {                                                                               \
    static constexpr simd::Entries<decltype(&portable::window_fold_range_##name)> range =               \
        RR_LEVEL_ENTRIES(rarare::verb, window_fold_range_##name);                                      \
    static constexpr simd::Entries<decltype(&portable::window_direct_##name)> direct =                  \
        RR_LEVEL_ENTRIES(rarare::verb, window_direct_##name);                                          \
    static constexpr simd::Entries<decltype(&portable::window_pairs_##name)> pairs =                    \
        RR_LEVEL_ENTRIES(rarare::verb, window_pairs_##name);                                           \
    static constexpr simd::Entries<decltype(&portable::window_triples_##name)> triples =                \
        RR_LEVEL_ENTRIES(rarare::verb, window_triples_##name);                                         \
  };
RR_WINDOW_TYPES(RR_WINDOW_MEMBERS)
#undef RR_WINDOW_MEMBERS

constexpr simd::Entries<decltype(&portable::window_block_f64)> kF64 = RR_LEVEL_ENTRIES(rarare::verb, window_block_f64);
constexpr simd::Entries<decltype(&portable::window_block_i64)> kI64 = RR_LEVEL_ENTRIES(rarare::verb, window_block_i64);
constexpr simd::Entries<decltype(&portable::window_block_i64_f64)> kI64F64 =
    RR_LEVEL_ENTRIES(rarare::verb, window_block_i64_f64);
constexpr simd::Entries<decltype(&portable::window_block_bool)> kBool =
    RR_LEVEL_ENTRIES(rarare::verb, window_block_bool);
constexpr simd::Entries<decltype(&portable::window_block_cx)> kCx = RR_LEVEL_ENTRIES(rarare::verb, window_block_cx);

// The block kernel of items of w > 1 atoms; none for Bool items in floats,
// which never overflow in integers.
template <class S, class A>
bool block_kernel(const S* x, size_t n, size_t w, size_t k, size_t a, size_t c, A* out, A* scratch, RowOp op,
                  bool commuted) {
  using F = simd::Family;
  if constexpr (std::is_same_v<S, double>) {
    return simd::dispatch<F::WindowFoldRange>(kF64, x, n, w, k, a, c, out, scratch, op, commuted);
  } else if constexpr (std::is_same_v<S, int64_t> && std::is_same_v<A, int64_t>) {
    return simd::dispatch<F::WindowFoldRange>(kI64, x, n, w, k, a, c, out, scratch, op, commuted);
  } else if constexpr (std::is_same_v<S, int64_t>) {
    return simd::dispatch<F::WindowFoldRange>(kI64F64, x, n, w, k, a, c, out, scratch, op, commuted);
  } else if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<A, int64_t>) {
    return simd::dispatch<F::WindowFoldRange>(kBool, x, n, w, k, a, c, out, scratch, op, commuted);
  } else if constexpr (std::is_same_v<S, uint8_t>) {
    // False reads as a failed piece in windows_of, so the float retry of a table of Bool items
    // ends as nullopt.
    return false;
  } else {
    return simd::dispatch<F::WindowFoldRange>(kCx, x, n, w, k, a, c, out, scratch, op, commuted);
  }
}

// Used for work estimates, where a wrapped product would make a huge job look small: 2^40 by 2^30
// gives UINT64_MAX, not the low 64 bits of 2^70.
uint64_t mul_sat(uint64_t a, uint64_t b) {
  const u128 p = u128(a) * b;
  return p > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(p);
}

// Folds all windows with accumulators of type A, or gives nullopt if any piece fails. It relies on
// 1 <= k <= n, which window_typed checks: otherwise n - k + 1 would wrap or count windows that do
// not exist.
template <class S, class A>
std::optional<Vec<A>> windows_of(const S* x, uint64_t n, uint64_t w, uint64_t k, RowOp op, bool commuted) {
  const uint64_t count = n - k + 1;
  // Items of no atoms give an empty result, not a refusal; returning here also keeps the division
  // by w below from being by zero.
  if (w == 0) return Vec<A>{};
  // With two items per window a single step is the whole fold, so even subtraction can take the
  // pairs kernels. Complex is kept out because those kernels answer false for it, which would turn
  // a foldable list into nullopt.
  const bool pair = w == 1 && k == 2 && !std::is_same_v<A, Complex>;
  const bool direct = op == RowOp::Sub && !pair;
  // The direct fold visits k items per window, the block scheme about three steps per atom
  // whatever k is. For n = 1000, k = 10, w = 2 there are 991 windows: 19,820 of work direct, 5,946
  // by blocks.
  const uint64_t work = direct ? mul_sat(mul_sat(count, k), w) : mul_sat(count, 3 * w);
  // Every kernel writes each element of its piece (or fails, and its piece is dropped).
  auto [out, ok] = par::try_fill_rows<A, true>(count, w, work, [&](size_t first, std::span<A> piece) {
    // A piece holds whole rows of w accumulators, so this is its exact number of windows; they are
    // windows first .. first + c - 1.
    const size_t c = piece.size() / w;
    if (direct)
      return simd::dispatch<simd::Family::WindowFoldRange>(Members<S, A>::direct, x, size_t(w), size_t(k), first, c,
                                                            piece.data(), commuted);
    if (pair)
      return simd::dispatch<simd::Family::WindowFoldRange>(Members<S, A>::pairs, x, uint64_t(first), piece.data(),
                                                            uint64_t(c), op, commuted);
    // The triples kernels are called for double accumulators only. Subtraction never gets here,
    // since with k = 3 it has already gone to the direct fold.
    if constexpr (std::is_same_v<A, double>)
      if (w == 1 && k == 3)
        return simd::dispatch<simd::Family::WindowFoldRange>(Members<S, A>::triples, x, uint64_t(first),
                                                              piece.data(), uint64_t(c), op, commuted);
    // The last window of the piece ends at item first + c + k - 2, at most n - 1, so with N = n
    // every value of the piece is written.
    if (w == 1) return window_fold_range<S, A>(x, n, n, k, first, piece.data(), c, op, commuted);
    // Allocated inside the piece, so workers never share scratch. The size is what the block
    // kernels require: for k = 1000 and c = 10 it is 12 rows of w.
    Vec<A> scratch = make_vec<A>((std::min<uint64_t>(k, c) + 2) * w);
    return block_kernel<S, A>(x, n, w, k, first, c, piece.data(), scratch.data(), op, commuted);
  });
  // One failed piece voids the whole result, so a caller never sees some windows from integers and
  // others missing.
  if (!ok) return std::nullopt;
  return std::move(out);
}

}  // namespace

// For n = 100 and m = 1000, 4096 / 100 gives 40 blocks, the visit limit lowers that to 1000 / 100
// + 3 = 13, and the length is 27 * 100 = 2,700 accumulators. For n above 2^16 one block is folded
// at a time, giving 3 n.
uint64_t window_fold_scratch(uint64_t n, uint64_t m) {
  if (n == 0) return 0;
  // Groups of about 4096 items, and at least four blocks up to windows of
  // 2^16; never more blocks than the call visits.
  uint64_t g = n > (uint64_t{1} << 16) ? 1 : std::max<uint64_t>(4, 4096 / n);
  // The m windows span m + n - 1 consecutive items, which touch at most m / n + 3 blocks wherever
  // the first window starts.
  g = std::min<uint64_t>(g, m / n + 3);
  // Formed in 128 bits because 3 n can itself pass 64 bits; a wrapped length would get past the
  // limit below and allocate too little.
  const u128 len = u128(2 * g + 1) * n;
  if (len > (u128{1} << 58)) throw std::bad_alloc();
  return static_cast<uint64_t>(len);
}

// Checks the limits, allocates the scratch and hands the range to the kernel of the processor's
// level. The checks come first because the block arithmetic below depends on them.
template <class S, class A>
bool window_fold_range(const S* src, uint64_t src_len, uint64_t N, uint64_t n, uint64_t start, A* out, uint64_t m,
                       RowOp op, bool commuted) {
  // Also protects start % n below from a zero divisor; with m = 0 that expression is not
  // evaluated, so n = 0 is then allowed.
  if (m != 0 && n == 0) throw std::logic_error("a window fold of windows of 0 items");
  if (N > src_len) throw std::logic_error("a window fold past the end of its source");
  // Summed in 128 bits so that the test itself cannot wrap; once it holds, positions up to start +
  // m + n fit in 64 bits.
  if (u128(start) + m + n > UINT64_MAX) throw std::logic_error("a window fold past the last position");
  Vec<A> scratch;
  uint64_t len = 0;
  // start - start % n is the first item of the block holding start. If it is at or past N, no
  // source item is left to fold and no scratch is allocated, though the kernel is still called.
  // With N = 10 and n = 4, start = 9 gives 8 and allocates; start = 12 does not.
  if (m != 0 && start - start % n < N) {
    len = window_fold_scratch(n, m);
    scratch = make_vec<A>(len);
  }
  return simd::dispatch<simd::Family::WindowFoldRange>(Members<S, A>::range, src, N, n, start, out, m,
                                                        scratch.data(), len, op, commuted);
}

#define RR_WINDOW_INSTANCE(name, S, A) \
  template bool window_fold_range(const S*, uint64_t, uint64_t, uint64_t, uint64_t, A*, uint64_t, RowOp, bool);
// The template is defined in this source file, so other files can link only to the pairs
// instantiated here.
RR_WINDOW_TYPES(RR_WINDOW_INSTANCE)
#undef RR_WINDOW_INSTANCE

std::optional<Data> pieces_typed(ScalarDyad f, bool commuted, const Data& data, uint64_t n, uint64_t w, uint64_t m) {
  const DType t = data.dtype();
  // The length test ties n and w to the data, so the slices below stay within it.
  if (m < 2 || n == 0 || w == 0 || !folds_typed(f, t) || data.len() != n * w) return std::nullopt;
  // A commuted fold is the plain one only where every step is exact.
  if (commuted && (f == ScalarDyad::Sub || (t != DType::I64 && t != DType::Bool))) return std::nullopt;
  // For n = 10 and m = 4 there are two whole pieces and a tail of 2 items. When m > n, whole is 0
  // and the tail is the only piece.
  const uint64_t whole = n / m, rest = n % m;
  std::optional<Data> out;
  if (whole > 0) {
    // Pieces of a flat list are folded in one call; wider items need a reduction per piece, with
    // slice bounds counted in atoms: for m = 4 and w = 3, piece 1 is atoms 12 up to 24.
    if (w == 1) {
      out = fold_runs_data(f, data.slice(0, whole * m), whole, m);
    } else {
      for (uint64_t p = 0; p < whole; ++p) {
        auto d = reduce_typed(f, data.slice(p * m * w, (p + 1) * m * w), m, w);
        if (!d) return std::nullopt;
        if (!out) out = std::move(*d);
        else out->extend_from(*d);
      }
    }
    if (!out) return std::nullopt;
  }
  if (rest > 0) {
    // A piece of one item is that item, in its own type.
    const Data tail = data.slice(whole * m * w, n * w);
    std::optional<Data> r = rest == 1 ? std::optional<Data>(tail) : reduce_typed(f, tail, rest, w);
    if (!r) return std::nullopt;
    if (!out) return r;
    // The tail can come back in another type than the whole pieces, above all a lone item that was
    // never folded, so it is cast before joining; a cast that fails declines the whole call.
    if (r->dtype() != out->dtype()) r = r->cast(out->dtype());
    if (!r || !out->extend_from(*r)) return std::nullopt;
  }
  return out;
}

std::optional<Data> window_typed(ScalarDyad f, bool commuted, const Data& data, uint64_t n, uint64_t w,
                                 uint64_t k) {
  if (k == 0 || k > n || !folds_typed(f, data.dtype()) || data.len() != n * w) return std::nullopt;
  // The dereference relies on folds_typed having accepted f above.
  const RowOp op = *row_op(f);
  switch (data.dtype()) {
    case DType::Bool: {
      const uint8_t* x = data.as_span<uint8_t>().data();
      if (auto v = windows_of<uint8_t, int64_t>(x, n, w, k, op, commuted)) return bool_result(op, std::move(*v));
      if (auto v = windows_of<uint8_t, double>(x, n, w, k, op, commuted)) return Data::from_vec(std::move(*v));
      return std::nullopt;
    }
    // An overflow in any window discards the integer attempt, and every window is folded again
    // from the source in doubles. Two neighbours of 2^62 under + reach 2^63, past int64_t, so the
    // whole result becomes F64.
    case DType::I64: {
      const int64_t* x = data.as_span<int64_t>().data();
      if (auto v = windows_of<int64_t, int64_t>(x, n, w, k, op, commuted)) return Data::from_vec(std::move(*v));
      if (auto v = windows_of<int64_t, double>(x, n, w, k, op, commuted)) return Data::from_vec(std::move(*v));
      return std::nullopt;
    }
    // There is no wider type to retry in, so a refusal goes straight to the caller.
    case DType::F64: {
      auto v = windows_of<double, double>(data.as_span<double>().data(), n, w, k, op, commuted);
      if (!v) return std::nullopt;
      return Data::from_vec(std::move(*v));
    }
    case DType::Complex: {
      auto v = windows_of<Complex, Complex>(data.as_span<Complex>().data(), n, w, k, op, commuted);
      if (!v) return std::nullopt;
      return Data::from_vec(std::move(*v));
    }
    default: return std::nullopt;
  }
}

// Peels the reduction, then at most one commute; what remains must be a primitive with a scalar
// dyad. The returned flag tells the folds to swap the operands of each step.
std::optional<std::pair<ScalarDyad, bool>> window_operand(const Verb& v) {
  const auto* red = v.get_if<Verb::Reduce>();
  if (!red || !red->u) return std::nullopt;
  const Verb* u = red->u.get();
  bool commuted = false;
  if (const auto* c = u->get_if<Verb::Commute>()) {
    if (!c->u) return std::nullopt;
    u = c->u.get();
    commuted = true;
  }
  const Prim* p = u->as_prim();
  if (!p || !p->dyad.is(DyadTag::Scalar)) return std::nullopt;
  return std::pair{p->dyad.scalar_fn(), commuted};
}

std::optional<Array> window_table(const Array& y, uint64_t k, bool ravel, Span span) {
  // The rank is tested here because shape[0] is read before the next line turns rank 0 away.
  const uint64_t n = y.rank() == 0 ? 1 : y.shape[0];
  if (k == 0 || k > n || y.is_sparse() || y.layout != Layout::RowMajor || y.rank() == 0) return std::nullopt;
  // count * k * a is formed in 128 bits so the ceiling test sees the true size; only after it
  // passes is k * a known to fit for a nonempty table.
  const uint64_t a = y.item_size(), count = n - k + 1;
  const u128 total = u128(count) * k * a;
  if (total > limits::kCeiling) return std::nullopt;  // the window loop says so
  const uint64_t m = k * a;
  std::optional<Data> d = visit_buf(y.data, [&](const auto& b) -> std::optional<Data> {
    using T = typename std::decay_t<decltype(b)>::value_type;
    if (!limits::check_memory(total, sizeof(T), span)) return std::nullopt;
    const T* in = b.as_slice().data();
    // Row r is the m atoms from item r on.
    auto rows = [&](size_t first, std::span<T> block) {
      T* o = block.data();
      // Source rows start one item apart while output rows are m atoms apart, so neighbouring
      // windows copy overlapping atoms. With a = 2 and k = 3, row 1 copies atoms 2 .. 7 to output
      // places 6 .. 11.
      const T* src = in + first * a;
      // Items of no atoms make m zero; dividing by 1 then gives c = 0 and the loops do nothing.
      const size_t c = block.size() / (m ? m : 1);
      if constexpr (has_one_form<T>) {
        // For rows this short a plain loop spares a memcpy call per row.
        if (m <= 4) {
          for (size_t r = 0; r < c; ++r, o += m, src += a)
            for (size_t j = 0; j < m; ++j) o[j] = src[j];
          return;
        }
        for (size_t r = 0; r < c; ++r, o += m, src += a) std::memcpy(static_cast<void*>(o), src, m * sizeof(T));
      } else {
        for (size_t r = 0; r < c; ++r, o += m, src += a) std::copy(src, src + m, o);
      }
    };
    Vec<T> out;
    // Types with has_one_form are filled in parallel, and the success flag is dropped since the
    // lambda always returns true. The others are built first by make_vec, then assigned in one
    // serial pass.
    if constexpr (has_one_form<T>) {
      out = par::try_fill_rows<T, true>(count, m, count * m, [&](size_t first, std::span<T> block) {
              rows(first, block);
              return true;
            }).first;
    } else {
      out = make_vec<T>(static_cast<size_t>(total));
      if (m) rows(0, std::span<T>(out.data(), out.size()));
    }
    return Data::from_vec<T>(std::move(out));
  });
  if (!d) return std::nullopt;
  // For y of shape 5 3 and k = 2 the result is 4 2 3, or 4 6 with ravel. A list gives 4 2 either
  // way, its windows being lists already.
  std::vector<Dim> shape{count};
  if (ravel && y.rank() > 1) {
    shape.push_back(m);
  } else {
    shape.push_back(k);
    shape.insert(shape.end(), y.shape.begin() + 1, y.shape.end());
  }
  return Array::make(Shape::from(std::move(shape)), std::move(*d));
}

std::optional<Array> window_fork(const Verb& u, const Array& y, uint64_t k, Ctx& ctx, Span span) {
  if (const Prim* p = u.as_prim(); p && p->ranks == kWholeRanks && !ctx.cfg.is_apl()) {
    if (p->monad.is(MonadTag::Same)) return window_table(y, k, false, span);
    if (p->monad.is(MonadTag::Ravel)) return window_table(y, k, true, span);
    return std::nullopt;
  }
  const auto* fork = u.get_if<Verb::Fork>();
  if (!fork || !fork->f || !fork->g || !fork->h) return std::nullopt;
  const Prim* g = fork->g->as_prim();
  const Prim* h = fork->h->as_prim();
  if (!g || !g->dyad.is(DyadTag::Scalar) || !h || !h->monad.is(MonadTag::Tally)) return std::nullopt;
  const auto op = window_operand(*fork->f);
  const uint64_t n = y.shape[0];
  if (!op || k == 0 || k > n || !is_numeric(y.dtype()) || y.is_sparse()) return std::nullopt;
  auto d = window_typed(op->first, op->second, y.data, n, y.item_size(), k);
  if (!d) return std::nullopt;
  Shape shape = y.shape;
  shape.set(0, n - k + 1);
  // Every window has the same tally, so one scalar k serves as the right operand for all. For the
  // moving mean of 1 2 3 4 with k = 2, the sums 3 5 7 divided by 2 give 1.5 2.5 3.5.
  auto r = scalar_dyad(g->dyad.scalar_fn(), Array::make(std::move(shape), std::move(*d)),
                       Array::scalar_i64(static_cast<int64_t>(k)), ctx.cfg.scalar_cfg(), span);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<Array> window_pairs(ScalarDyad f, bool swap, const Array& y, Ctx& ctx, Span span) {
  const DType t = y.dtype();
  const bool plain = t == DType::Bool || t == DType::I64 || t == DType::F64 || t == DType::Complex || t == DType::Char;
  // Empty items are typed by the window loop's trial.
  if (!plain || y.rank() == 0 || y.shape[0] < 2 || y.item_size() == 0 || y.is_sparse() ||
      y.layout != Layout::RowMajor)
    return std::nullopt;
  // Where one real window can be complex, the call works all of them in
  // complex numbers, and the real ones can differ in the last bit.
  const bool to_complex = f == ScalarDyad::Pow || f == ScalarDyad::Root || f == ScalarDyad::Log ||
                          f == ScalarDyad::Circle;
  if (to_complex && t != DType::Complex) return std::nullopt;
  // A NaN meets rules that count the elements of a call (whether it wins a
  // product or an extremum, whether it matches itself): one window's call has one.
  if ((t == DType::F64 || t == DType::Complex) && data_holds_nan(y.data)) return std::nullopt;
  const uint64_t n = y.shape[0];
  // Pairing the two sections item by item makes each window one step of a single call. For y = 3 5
  // 9, a is 3 5 and b is 5 9: subtraction gives _2 _4, and 2 4 when swapped.
  const Array a = section(y, 0, n - 1), b = section(y, 1, n);
  auto r = swap ? scalar_dyad(f, b, a, ctx.cfg.scalar_cfg(), span) : scalar_dyad(f, a, b, ctx.cfg.scalar_cfg(), span);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<Array> empty_window_folds(const Verb& fold, const Array& y, bool apl) {
  // The operand is needed only as a filter here; its commuted flag is unused because no step is
  // ever applied to an empty window.
  if (!window_operand(fold) || y.rank() == 0) return std::nullopt;
  const uint64_t count = uint64_t{y.shape[0]} + 1;
  auto id = reduce_identity(fold, count * y.item_size(), apl);
  if (!id) return std::nullopt;
  Shape shape = y.shape;
  shape.set(0, count);
  return Array::make(std::move(shape), std::move(*id));
}

Result<std::optional<Array>> probe_windows(const Verb& v, const Array& y, uint64_t s, Ctx& ctx, Span span) {
  // The trial is an extra application of v, which an impure verb could make visible.
  if (!v.is_pure()) return std::optional<Array>();
  const u128 atoms = u128(s) * y.item_size();
  // Bounds both the fill loop below, which appends one atom at a time, and the size of the trial.
  if (atoms > (u128{1} << 20)) return std::optional<Array>();
  Shape shape = y.shape;
  shape.set(0, s);
  Data d = Data::empty(y.dtype());
  for (size_t i = 0; i < static_cast<size_t>(atoms); ++i) d.push_fill();
  auto r = v.monad(Array::make(std::move(shape), std::move(d)), ctx, span);
  // Tested before the general failure below, which would otherwise swallow a refusal as an
  // ordinary "no answer".
  if (!r && trial_refused(r.error())) return fail(std::move(r).error());
  if (!r) return std::optional<Array>();
  // The leading 0 is the window count; the trial supplies only the cell's shape and type. A trial
  // result of shape 2 3 gives an empty array of shape 0 2 3.
  std::vector<Dim> out{0};
  out.insert(out.end(), r->shape.begin(), r->shape.end());
  return std::optional<Array>(empty_of(out, r->dtype()));
}

}  // namespace rarare::verb
