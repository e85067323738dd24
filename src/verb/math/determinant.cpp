// Determinants: u . v y. -/ . * of a square machine-number matrix of three
// rows or more by pivoted elimination in floats; everything else by the
// expansion along the columns, memoised on the set of rows still in use, up
// to 16 rows. Arguments of rank 3 and more are frames of matrices.
#include "verb/math/inner.h"

#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/core/assemble.h"
#include "verb/core/rank.h"
#include "verb/math/matmul.h"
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

// Pivoted elimination in panels of kPanel columns. Within a panel each step
// reduces only the panel's columns and keeps its factors below the pivot;
// the rows' other columns then take the panel's steps together (the panel's
// own rows first, in order, as later ones read them). Every element sees the
// same differences in the same order as step-by-step elimination, so the
// bits are those of that method.
double determinant_lu(Vec<double> a, size_t n) {
  constexpr size_t kPanel = 32;
  const uint64_t workers = par::worker_count();
  double det = 1.0;
  for (size_t k0 = 0; k0 < n; k0 += kPanel) {
    const size_t k1 = std::min(n, k0 + kPanel);
    for (size_t i = k0; i < k1; ++i) {
      size_t p = i;
      double best = std::fabs(a[i * n + i]);
      for (size_t r = i + 1; r < n; ++r) {
        const double m = std::fabs(a[r * n + i]);
        if (m > best) best = m, p = r;
      }
      if (a[p * n + i] == 0.0) return 0.0;
      if (p != i) {
        for (size_t j = 0; j < n; ++j) std::swap(a[i * n + j], a[p * n + j]);
        det = -det;
      }
      const double piv = a[i * n + i];
      det = det * piv;
      if (i + 1 == n) return det;
      for (size_t r = i + 1; r < n; ++r) {
        const double f = a[r * n + i] / piv;
        a[r * n + i] = f;
        if (f != 0.0 && i + 1 < k1) eliminate_row(a.data() + r * n + i + 1, a.data() + i * n + i + 1, f, k1 - i - 1);
      }
    }
    if (k1 == n) break;
    par::check_interrupt();
    const size_t nk = k1 - k0, nc = n - k1;
    double* f = a.data() + k0;
    double* top = a.data() + k0 * n + k1;
    for (size_t r = k0 + 1; r < k1; ++r) eliminate_block(a.data() + r * n + k1, f + r * n, top, n, 1, r - k0, nc);
    const size_t below = n - k1;
    auto rows = [&](size_t lo, size_t hi) {
      eliminate_block(a.data() + lo * n + k1, f + lo * n, top, n, hi - lo, nk, nc);
    };
    if (par::parallel(static_cast<uint64_t>(below) * nc * nk, workers) && below >= 2 * workers) {
      const size_t per = (below + 4 * workers - 1) / (4 * workers);
      par::for_pieces((below + per - 1) / per, [&](size_t q) {
        rows(k1 + q * per, std::min(n, k1 + (q + 1) * per));
      });
    } else {
      rows(k1, n);
    }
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
    auto a = y.to_f64_vec();
    if (a) return Array::scalar_f64(determinant_lu(std::move(*a), rows));
  }
  if (rows > kMinorRows)
    return fail(Error::not_yet("a determinant of more than " + std::to_string(kMinorRows) +
                                   " rows by minors (only -/ . * over machine numbers has a direct method)",
                               span));
  Expansion e{*u, *v, y, rows, cols, {}, ctx, span};
  return e.minors((uint64_t(1) << rows) - 1);
}

}  // namespace rarare::verb
