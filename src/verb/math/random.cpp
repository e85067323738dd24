// Roll and deal: every check before the first draw, then one job on the
// chosen generator (the fixed seed, the thread's link or the shared one).
#include "verb/math/random.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "array/limits.h"
#include "par/aside.h"
#include "par/interrupt.h"
#include "verb/core/ctx.h"
#include "rng/rng.h"
#include "verb/math/readers.h"

namespace rarare::verb {

namespace {

// Draws between two polls for Ctrl-C.
constexpr size_t kDrawsPerPoll = size_t{1} << 16;

bool non_numeric(DType t) { return t == DType::Char || t == DType::Symbol || t == DType::Box; }

Array empty_bool(const Array& y) { return Array::make(y.shape, Data::empty(DType::Bool)); }

// Calls run(first, count, n) for each run of equal ranges in order, so that
// a run's draws take the generator's outputs in the order single draws would.
// Ctrl-C is looked at every kDrawsPerPoll draws.
template <class F>
void draw_runs(std::span<const int64_t> ns, F&& run) {
  size_t since = 0;
  for (size_t i = 0; i < ns.size();) {
    size_t j = i + 1;
    while (j < ns.size() && j - i < kDrawsPerPoll && ns[j] == ns[i]) ++j;
    run(i, j - i, ns[i]);
    since += j - i;
    if (since >= kDrawsPerPoll) {
      par::check_interrupt();
      since = 0;
    }
    i = j;
  }
}

}  // namespace

Result<Array> roll(const Array& y0, int64_t origin, bool fixed, bool float_at_zero, const NearInt& rule, Span span) {
  const Array y = y0.to_row_major();
  if (y.count() == 0 && non_numeric(y.dtype())) return empty_bool(y);
  // Integer ranges are read in place; others are converted first.
  std::optional<Vec<int64_t>> v;
  std::span<const int64_t> ns;
  if (y.dtype() == DType::I64 && !y.is_sparse()) {
    ns = y.data.as_span<int64_t>();
  } else {
    v = y.to_i64_vec_near(rule);
    if (!v) return fail(ErrorKind::Domain, "roll needs whole numbers", span);
    ns = *v;
  }
  bool zero = false;
  for (int64_t n : ns) {
    if (n < 0) return fail(ErrorKind::Domain, "roll needs non-negative numbers", span);
    zero = zero || n == 0;
  }
  if (!float_at_zero && zero) return fail(ErrorKind::Domain, "? 0 has no value: the range is empty", span);
  if (float_at_zero && y.count() == 0) return empty_bool(y);
  const bool floats = zero || (float_at_zero && y.dtype() == DType::Bool);
  if (floats) {
    Vec<double> out = rng::with(fixed, [&](rng::Mt19937& g) {
      Vec<double> r = make_vec_for_overwrite<double>(ns.size());
      draw_runs(ns, [&](size_t i, size_t m, int64_t n) {
        if (n == 0) return g.unit_each(r.data() + i, m);
        uint64_t drawn[512];
        for (size_t at = i; at < i + m; at += 512) {
          const size_t c = std::min<size_t>(512, i + m - at);
          g.below_each(static_cast<uint64_t>(n), drawn, c);
          for (size_t k = 0; k < c; ++k) r[at + k] = static_cast<double>(origin + static_cast<int64_t>(drawn[k]));
        }
      });
      return r;
    });
    return Array::make(y.shape, Data::from_vec(std::move(out)));
  }
  Vec<int64_t> out = rng::with(fixed, [&](rng::Mt19937& g) {
    Vec<int64_t> r = make_vec_for_overwrite<int64_t>(ns.size());
    draw_runs(ns, [&](size_t i, size_t m, int64_t n) {
      g.below_each(static_cast<uint64_t>(n), reinterpret_cast<uint64_t*>(r.data() + i), m);
      if (origin != 0)
        for (size_t k = i; k < i + m; ++k) r[k] += origin;
    });
    return r;
  });
  return Array::make(y.shape, Data::from_vec(std::move(out)));
}

Result<Array> deal(const Array& x, const Array& y, int64_t origin, bool fixed, const NearInt& rule, Span span) {
  RR_TRY(int64_t count, one_whole(x, "the count dealt", rule, span));
  RR_TRY(int64_t range, one_whole(y, "the range dealt from", rule, span));
  if (count < 0 || range < 0) return fail(ErrorKind::Domain, "deal needs non-negative numbers", span);
  if (count > range)
    return fail(ErrorKind::Domain,
                "cannot deal " + std::to_string(count) + " distinct value(s) from " + std::to_string(range), span);
  if (count == 0) return Array::from_i64({});
  RR_TRY(size_t n, limits::count(static_cast<unsigned __int128>(count), span));
  // The result and the displaced positions: a whole array of the range when
  // the count is a good part of it, else a table of up to four slots of two
  // words a draw.
  const bool dense = static_cast<uint64_t>(range) <= 4 * static_cast<uint64_t>(count);
  RR_CHECK(dense ? check_memory(n + static_cast<size_t>(range), sizeof(uint64_t), span)
                 : check_memory(n, 10 * sizeof(uint64_t), span));
  std::vector<uint64_t> drawn = rng::with(
      fixed, [&](rng::Mt19937& g) { return g.deal(n, static_cast<uint64_t>(range), &par::check_interrupt); });
  Vec<int64_t> out = make_vec_for_overwrite<int64_t>(drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (i % par::kPollEvery == par::kPollEvery - 1 && par::interrupt_pending()) {
      par::let_go(std::move(drawn), drawn.capacity() * sizeof(uint64_t));
      par::let_go(std::move(out), out.capacity() * sizeof(int64_t));
      return fail(ir::interrupt_error());
    }
    out[i] = origin + static_cast<int64_t>(drawn[i]);
  }
  return Array::from_i64(std::move(out));
}

}  // namespace rarare::verb
