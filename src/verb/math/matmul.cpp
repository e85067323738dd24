// Dense matrix products: the integer product under a safety bound computed
// in 128 bits (an overflow-tested serial pass past it), the float product
// through the level kernels, and the Boolean or-and product by rows.
#include "verb/math/matmul.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "array/limits.h"
#include "par/par.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

constinit simd::Resolved<decltype(&verb::portable::matmul_f64)> g_f64{RR_LEVEL_ENTRIES(rarare::verb, matmul_f64)};
constinit simd::Resolved<decltype(&verb::portable::matmul_i64)> g_i64{RR_LEVEL_ENTRIES(rarare::verb, matmul_i64)};
// The packing and the band loops over a packed right matrix: one level for all three.
constinit simd::Resolved<decltype(&verb::portable::matmul_packed_len)> g_len{
    RR_LEVEL_ENTRIES(rarare::verb, matmul_packed_len)};
constinit simd::Resolved<decltype(&verb::portable::matmul_pack_f64)> g_pack_f64{
    RR_LEVEL_ENTRIES(rarare::verb, matmul_pack_f64)};
constinit simd::Resolved<decltype(&verb::portable::matmul_pack_i64)> g_pack_i64{
    RR_LEVEL_ENTRIES(rarare::verb, matmul_pack_i64)};
constinit simd::Resolved<decltype(&verb::portable::matmul_packed_f64)> g_packed_f64{
    RR_LEVEL_ENTRIES(rarare::verb, matmul_packed_f64)};
constinit simd::Resolved<decltype(&verb::portable::matmul_packed_i64)> g_packed_i64{
    RR_LEVEL_ENTRIES(rarare::verb, matmul_packed_i64)};

// The inner block of the level kernels (their kKC): the unit of packing.
constexpr size_t kInnerBlock = 128;

constinit simd::Resolved<decltype(&verb::portable::reflect_panel)> g_reflect_panel{
    RR_LEVEL_ENTRIES(rarare::verb, reflect_panel)};
constinit simd::Resolved<decltype(&verb::portable::substitute_back)> g_substitute_back{
    RR_LEVEL_ENTRIES(rarare::verb, substitute_back)};

// Rows of a band: a multiple of every level's tile height.
constexpr size_t kRows = 24;
// Multiply-adds of a serial band between two looks at Ctrl-C.
constexpr uint64_t kPollWork = uint64_t{1} << 26;

// x (m by n) times y (n by p) into zeros. In parallel, y is packed once and
// bands of rows (a multiple of every level's tile height) are handed out
// as pieces, so that a slow worker holds up no fixed share of the rows.
template <class T, class Whole, class Pack, class Band>
Vec<T> dense_fill(std::span<const T> x, std::span<const T> y, size_t m, size_t n, size_t p, Whole whole, Pack pack,
                  Band band) {
  const uint64_t work = static_cast<uint64_t>(std::min<u128>(u128(m) * n * p, UINT64_MAX));
  const uint64_t workers = par::worker_count();
  Vec<T> out = make_vec<T>(m * p);
  if (m == 0 || n == 0 || p == 0) return out;
  const bool serial = !par::parallel(work, workers) || m < 2;
  if (serial && (work <= kPollWork || m < 2 * kRows)) {
    whole(x.data(), x.size(), y.data(), y.size(), n, p, 0, out.data(), out.size());
    return out;
  }
  Vec<T> packed = make_vec<T>(g_len.get()(n, p));
  const size_t blocks = (n + kInnerBlock - 1) / kInnerBlock;
  if (serial) {
    // Bands over y packed once, one after another, with Ctrl-C looked for
    // between them.
    for (size_t b = 0; b < blocks; ++b) pack(y.data(), n, p, b, packed.data());
    const size_t per = std::max<uint64_t>(kRows, kPollWork / (uint64_t(n) * p) / kRows * kRows);
    for (size_t r0 = 0; r0 < m; r0 += per) {
      par::check_interrupt();
      const size_t rows = std::min(per, m - r0);
      band(x.data(), packed.data(), n, p, r0, out.data() + r0 * p, rows * p);
    }
    return out;
  }
  par::for_pieces(blocks, [&](size_t b) { pack(y.data(), n, p, b, packed.data()); });
  size_t per = (m / (6 * workers) + kRows - 1) / kRows * kRows;
  per = std::max(per, kRows);
  const size_t pieces = (m + per - 1) / per;
  par::for_pieces(pieces, [&](size_t i) {
    const size_t r0 = i * per, rows = std::min(per, m - r0);
    band(x.data(), packed.data(), n, p, r0, out.data() + r0 * p, rows * p);
  });
  return out;
}

u128 largest(std::span<const int64_t> v) {
  uint64_t m = 0;
  for (int64_t e : v) {
    const uint64_t a = e < 0 ? 0 - static_cast<uint64_t>(e) : static_cast<uint64_t>(e);
    m = std::max(m, a);
  }
  return m;
}

// Whether max|x| * max|y| * n is at most 2^63 - 1, exactly.
bool within_bound(std::span<const int64_t> x, std::span<const int64_t> y, size_t n) {
  const u128 ab = largest(x) * largest(y);  // at most 2^126
  u128 total;
  if (__builtin_mul_overflow(ab, u128(n), &total)) return false;
  return total <= u128(INT64_MAX);
}

// The shape of x . y: x's axes but the last, y's axes but the first.
std::vector<Dim> product_shape(const Array& x, const Array& y) {
  std::vector<Dim> s(x.shape.begin(), x.shape.end() - 1);
  s.insert(s.end(), y.shape.begin() + 1, y.shape.end());
  return s;
}

bool machine(DType t) { return t == DType::Bool || t == DType::I64 || t == DType::F64; }

}  // namespace

void matmul_f64(const double* a, size_t na, const double* b, size_t nb, size_t k, size_t n, size_t row0,
                double* band, size_t nband) {
  g_f64.get()(a, na, b, nb, k, n, row0, band, nband);
}

void matmul_i64(const int64_t* a, size_t na, const int64_t* b, size_t nb, size_t k, size_t n, size_t row0,
                int64_t* band, size_t nband) {
  g_i64.get()(a, na, b, nb, k, n, row0, band, nband);
}

void reflect_panel(double* blocks, size_t nb, const double* const* v, const double* f, const size_t* u, size_t nq,
                   size_t m) {
  g_reflect_panel.get()(blocks, nb, v, f, u, nq, m);
}
void substitute_back(double* x, size_t ldx, const double* r, size_t n, size_t nc) {
  g_substitute_back.get()(x, ldx, r, n, nc);
}

std::optional<Vec<int64_t>> matmul_whole(std::span<const int64_t> x, std::span<const int64_t> y, size_t m, size_t n,
                                         size_t p) {
  const uint64_t work = static_cast<uint64_t>(std::min<u128>(u128(m) * n * p, UINT64_MAX));
  if (within_bound(x, y, n))
    return dense_fill<int64_t>(x, y, m, n, p, g_i64.get(), g_pack_i64.get(), g_packed_i64.get());
  // Past the bound: every product and sum tested, rows in parallel.
  auto [out, ok] = par::try_fill_rows<int64_t>(m, p, work, [&](size_t row0, std::span<int64_t> band) {
    const size_t rows = p == 0 ? 0 : band.size() / p;
    for (size_t r = 0; r < rows; ++r) {
      int64_t* c = band.data() + r * p;
      for (size_t j = 0; j < n; ++j) {
        const int64_t a = x[(row0 + r) * n + j];
        const int64_t* b = y.data() + j * p;
        for (size_t k = 0; k < p; ++k) {
          int64_t t;
          if (__builtin_mul_overflow(a, b[k], &t) || __builtin_add_overflow(c[k], t, &c[k])) return false;
        }
      }
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return std::move(out);
}

Vec<double> matmul_float(std::span<const double> x, std::span<const double> y, size_t m, size_t n, size_t p) {
  return dense_fill<double>(x, y, m, n, p, g_f64.get(), g_pack_f64.get(), g_packed_f64.get());
}

std::optional<Array> matrix_product(const Array& x0, const Array& y0) {
  if (x0.rank() < 1 || y0.rank() < 1 || x0.shape[x0.rank() - 1] != y0.shape[0]) return std::nullopt;
  if (!machine(x0.dtype()) || !machine(y0.dtype())) return std::nullopt;
  const std::vector<Dim> shape = product_shape(x0, y0);
  if (!limits::elements(shape, Span{})) return std::nullopt;
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t n = y.shape[0];
  size_t mm = 1, pp = 1;
  for (size_t i = 0; i + 1 < x.rank(); ++i) mm *= x.shape[i];
  for (size_t i = 1; i < y.rank(); ++i) pp *= y.shape[i];
  const bool whole = x.dtype() != DType::F64 && y.dtype() != DType::F64;
  if (whole) {
    Vec<int64_t> sx, sy;
    auto xi = borrow_i64(x.data, sx), yi = borrow_i64(y.data, sy);
    if (auto r = matmul_whole(xi, yi, mm, n, pp))
      return Array::make(Shape::from_vec(shape), Data::from_vec(std::move(*r)));
  }
  Vec<double> sx, sy;
  auto xf = borrow_f64(x.data, sx), yf = borrow_f64(y.data, sy);
  return Array::make(Shape::from_vec(shape), Data::from_vec(matmul_float(xf, yf, mm, n, pp)));
}

std::optional<Array> boolean_product(const Array& x0, const Array& y0) {
  if (x0.rank() < 1 || y0.rank() < 1 || x0.shape[x0.rank() - 1] != y0.shape[0]) return std::nullopt;
  if (x0.dtype() != DType::Bool || y0.dtype() != DType::Bool || y0.shape[0] == 0) return std::nullopt;
  const std::vector<Dim> shape = product_shape(x0, y0);
  if (!limits::elements(shape, Span{})) return std::nullopt;
  const Array x = x0.to_row_major(), y = y0.to_row_major();
  const size_t n = y.shape[0];
  size_t m = 1, p = 1;
  for (size_t i = 0; i + 1 < x.rank(); ++i) m *= x.shape[i];
  for (size_t i = 1; i < y.rank(); ++i) p *= y.shape[i];
  auto xs = x.data.as_span<uint8_t>(), ys = y.data.as_span<uint8_t>();
  const uint64_t work = static_cast<uint64_t>(std::min<u128>(u128(m) * n * p, UINT64_MAX));
  Vec<uint8_t> out = par::fill_rows<uint8_t>(m, p, work, [&](size_t row0, std::span<uint8_t> band) {
    const size_t rows = p == 0 ? 0 : band.size() / p;
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* c = band.data() + r * p;
      for (size_t j = 0; j < n; ++j) {
        if (!xs[(row0 + r) * n + j]) continue;
        const uint8_t* b = ys.data() + j * p;
        for (size_t k = 0; k < p; ++k) c[k] |= b[k];
      }
    }
  });
  return Array::make(Shape::from_vec(shape), Data::from_vec(std::move(out)));
}

}  // namespace rarare::verb
