// Determinants: u . v y. -/ . * of a square machine-number matrix of three
// rows or more by pivoted elimination in floats; everything else by the
// expansion along the columns, memoised on the set of rows still in use, up
// to 16 rows. Arguments of rank 3 and more are frames of matrices.
#include "verb/math/inner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/core/assemble.h"
#include "verb/core/rank.h"
#include "verb/math/lu.h"
#include "verb/reduce/insert.h"

namespace rarare::verb {

namespace {

constexpr size_t kMinorRows = 16;

struct Expansion {
  const Verb& u;
  const Verb& v;
  const Array& y;  // row-major
  size_t rows, cols;
  std::unordered_map<uint64_t, Array> memo;
  Ctx& ctx;
  Span span;

  Array at(size_t i, size_t d) const { return atom_of(y.data, i * cols + d); }

  Result<Array> minors(uint64_t mask) {
    if (auto it = memo.find(mask); it != memo.end()) return it->second;
    const size_t left = static_cast<size_t>(std::popcount(mask));
    const size_t d = rows - left;
    Array out;
    if (d >= cols) {
      auto id = reduce_identity(v, 1, ctx.cfg.is_apl());
      if (!id)
        return fail(Error::not_yet("the identity element of " + v.name() + " (a determinant with no columns)", span));
      out = Array::make(Shape(), std::move(*id));
    } else {
      std::vector<Array> terms;
      terms.reserve(left);
      for (size_t i = 0; i < rows; ++i) {
        if (!(mask >> i & 1)) continue;
        if (ctx.interrupted()) return fail(ir::interrupt_error());
        if (d + 1 == cols) {
          terms.push_back(at(i, d));
        } else {
          RR_TRY(Array sub, minors(mask & ~(uint64_t(1) << i)));
          RR_TRY(Array t, v.dyad(at(i, d), sub, ctx, span));
          terms.push_back(std::move(t));
        }
      }
      Array list;
      if (terms.empty()) {
        list = Array::make(Shape::list(0), Data::empty(DType::I64));
      } else {
        Dim k = terms.size();
        RR_TRY(list, assemble(std::span<const Dim>(&k, 1), std::move(terms), span));
      }
      RR_TRY(out, u.monad(list, ctx, span));
    }
    memo.emplace(mask, out);
    return out;
  }
};

}  // namespace

constinit simd::Resolved<decltype(&verb::portable::lu_panel)> g_lu_panel{RR_LEVEL_ENTRIES(rarare::verb, lu_panel)};
constinit simd::Resolved<decltype(&verb::portable::lu_strip)> g_lu_strip{RR_LEVEL_ENTRIES(rarare::verb, lu_strip)};

bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf, uint32_t* piv,
              int64_t* zero, double* det) {
  return g_lu_panel.get()(a, lda, m, w, f, ldf, piv, zero, det);
}

void lu_strip(double* a, size_t lda, size_t n, size_t k0, size_t w, size_t j0, size_t nc, const double* f,
              size_t ldf, const uint32_t* piv, const int64_t* zero, double* buf) {
  g_lu_strip.get()(a, lda, n, k0, w, j0, nc, f, ldf, piv, zero, buf);
}

namespace {

// The panel width: narrow for small matrices, where the panels are most of
// the work; wider for large ones, where each panel's pass over the rest is
// a pass through memory. A multiple of kStripUnit.
size_t panel_width(size_t n) {
  const size_t w = n < 192 ? 16 : n < 768 ? 32 : 48;
  return std::min(n, w);
}
// The smallest pass over the columns right of a panel (its element steps)
// that the pool takes.
constexpr uint64_t kPoolWork = uint64_t{1} << 19;
// The smallest first pass for which the elimination goes to the pool: below
// it, about 270 rows, waking the workers and waiting on each panel costs
// more than they save.
constexpr uint64_t kPoolFirst = uint64_t{1} << 21;
// Doubles of a working copy that takes a kept big block.
constexpr size_t kKeptFrom = (size_t{1} << 19) / sizeof(double);
// Doubles in a cache line.
constexpr size_t kLine = 8;
// The widest strip: its columns stay in the second cache from their copy to
// their steps.
constexpr size_t kWidestStrip = 128;

// A factored panel: its columns below its first row, column-major, with the
// pivot rows and the marks of rows with a zero factor.
struct Panel {
  Vec<double> f;
  Vec<uint32_t> piv;
  Vec<int64_t> zero;
  size_t ldf = 0;
};

// The row stride of the working copy: room for the padding, and never a
// multiple of 2 KiB, so that a tile's rows do not share a few cache sets.
size_t padded_stride(size_t n) {
  size_t ld = (n + 7) / 8 * 8 + kStripPad;
  if (ld % 256 == 0) ld += 8;
  return ld;
}

}  // namespace

// Pivoted elimination in panels of a few columns. A panel is factored on
// its own (its columns only, below its first row); the columns to its right
// then take its exchanges and steps strip by strip. The next panel's
// columns go first, and that panel is factored while the other strips take
// the current steps, on the pool when the work is large. Every element
// takes the same steps in the same order as in elimination step by step,
// so the bits are those of that method at any thread count. Columns left
// of a panel and the finished rows above it are never read again, so they
// are neither exchanged nor written; the first panel reads the argument
// and the first strips copy their columns of it as they start.
double determinant_lu(std::span<const double> src, size_t n) {
  const size_t w = panel_width(n);
  // The pass after the first panel is the largest: when the pool takes it,
  // the whole elimination runs on a worker, which takes part in every pass.
  const uint64_t first = static_cast<uint64_t>(n) * w * (n - w);
  if (first >= kPoolFirst && par::worker_count() >= 2 && !par::on_worker())
    return par::enter([&] { return determinant_lu(src, n); });
  const uint64_t workers = par::worker_count();
  const size_t ld = padded_stride(n);
  // From half a megabyte, at least a kept big block's size, so that a run of
  // determinants takes no fresh pages after the first.
  size_t len = n * ld + kLine;
  if (len >= kKeptFrom) len = std::max(len, big_block::kThreshold / sizeof(double));
  Vec<double> store = make_vec_for_overwrite<double>(len);
  // Rows from a cache line's start, so that strips share no line.
  double* const a = store.data() + (kLine - reinterpret_cast<uintptr_t>(store.data()) / sizeof(double) % kLine) % kLine;
  for (size_t r = 0; r < n; ++r) std::fill(&a[r * ld + n], &a[r * ld + ld], 0.0);
  Panel cur, next;
  for (Panel* p : {&cur, &next}) {
    p->f = make_vec_for_overwrite<double>(n * w);
    p->piv = make_vec_for_overwrite<uint32_t>(w);
    p->zero = make_vec_for_overwrite<int64_t>(n);
  }
  double det = 1.0;
  cur.ldf = n;
  if (!lu_panel(src.data(), n, n, w, cur.f.data(), cur.ldf, cur.piv.data(), cur.zero.data(), &det)) return 0.0;
  Vec<double> buf = make_vec_for_overwrite<double>(w * (n + (n / kStripUnit + 3) * kStripPad));
  for (size_t k0 = 0; k0 + w < n; k0 += w) {
    const size_t k1 = k0 + w, k2 = std::min(n, k1 + w), rest = n - k2;
    const uint64_t work = static_cast<uint64_t>(n - k0) * w * (n - k1);
    const bool wide = work >= kPoolWork && par::parallel(work, workers);
    size_t strip = wide ? (rest + 3 * workers - 1) / (3 * workers) : rest;
    strip = std::clamp<size_t>((strip + kStripUnit - 1) / kStripUnit * kStripUnit, kStripUnit, kWidestStrip);
    const size_t strips = (rest + strip - 1) / strip;
    next.ldf = n - k1;
    bool found = true;
    // Columns j0 .. j0 + nc - 1 through the current panel's steps.
    auto columns = [&](size_t j0, size_t nc, double* own) {
      if (k0 == 0)
        for (size_t r = 0; r < n; ++r) std::memcpy(&a[r * ld + j0], &src[r * n + j0], nc * sizeof(double));
      lu_strip(a, ld, n, k0, w, j0, nc, cur.f.data(), cur.ldf, cur.piv.data(), cur.zero.data(), own);
    };
    auto piece = [&](size_t s) {
      if (s == 0) {
        columns(k1, k2 - k1, buf.data());
        found = lu_panel(&a[k1 * ld + k1], ld, n - k1, k2 - k1, next.f.data(), next.ldf, next.piv.data(),
                         next.zero.data(), &det);
        return;
      }
      const size_t j0 = k2 + (s - 1) * strip;
      columns(j0, std::min(strip, n - j0), buf.data() + w * (k2 - k1 + kStripPad + (s - 1) * (strip + kStripPad)));
    };
    if (wide) {
      par::for_pieces(strips + 1, piece);
    } else {
      for (size_t s = 0; s <= strips; ++s) piece(s);
    }
    if (!found) return 0.0;
    std::swap(cur, next);
    par::check_interrupt();
  }
  return det;
}

Result<Array> determinant(const VerbPtr& u, const VerbPtr& v, bool apl, const Array& y0, Ctx& ctx, Span span) {
  if (apl) return fail(ErrorKind::Domain, "an inner product has no monadic meaning in APL", span);
  const Array y = y0.to_row_major();
  if (y.rank() >= 3) {
    const size_t k = y.rank() - 2;
    std::span<const Dim> frame(y.shape.begin(), k);
    size_t cells = 1;
    for (Dim d : frame) cells *= d;
    auto job = [&](size_t i, Ctx& c) { return determinant(u, v, false, y.cell_at(k, i), c, span); };
    RR_TRY(auto results, each_cell(cells, y.count(), u->is_pure() && v->is_pure(), ctx, job));
    return assemble(frame, std::move(results), span);
  }
  const size_t rows = y.rank() == 0 ? 1 : y.shape[0];
  const size_t cols = y.rank() == 2 ? y.shape[1] : 1;
  const DType t = y.dtype();
  if (reduce_over(*u, ScalarDyad::Sub) && scalar_prim(*v, ScalarDyad::Mul) && rows >= 3 && cols == rows &&
      (t == DType::Bool || t == DType::I64 || t == DType::F64)) {
    if (t == DType::F64) return Array::scalar_f64(determinant_lu(y.data.as_span<double>(), rows));
    auto a = y.to_f64_vec();
    if (a) return Array::scalar_f64(determinant_lu(*a, rows));
  }
  if (rows > kMinorRows)
    return fail(Error::not_yet("a determinant of more than " + std::to_string(kMinorRows) +
                                   " rows by minors (only -/ . * over machine numbers has a direct method)",
                               span));
  Expansion e{*u, *v, y, rows, cols, {}, ctx, span};
  return e.minors((uint64_t(1) << rows) - 1);
}

}  // namespace rarare::verb
