// Dense matrix products of machine numbers and their per-level loops (kernels/).
// Calls array, par and the level builds of kernels/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "array/array.h"
#include "array/vec.h"
#include "par/simd.h"

// band (whole rows of n, zeroed by the caller, first row row0) += a (m by k)
// times b (k by n), every element's terms added in increasing inner order.
RR_DECLARE_LEVELS(rarare::verb,
                  void matmul_f64(const double* a, size_t na, const double* b, size_t nb, size_t k, size_t n,
                                  size_t row0, double* band, size_t nband);
                  void matmul_i64(const int64_t* a, size_t na, const int64_t* b, size_t nb, size_t k, size_t n,
                                  size_t row0, int64_t* band, size_t nband);
                  // The elements of b (k by n) packed in the level's panels.
                  size_t matmul_packed_len(size_t k, size_t n);
                  // Packs inner block `block` (128 rows of b) into its place.
                  void matmul_pack_f64(const double* b, size_t k, size_t n, size_t block, double* packed);
                  void matmul_pack_i64(const int64_t* b, size_t k, size_t n, size_t block, int64_t* packed);
                  // matmul_f64 and matmul_i64 over a packed b.
                  void matmul_packed_f64(const double* a, const double* packed, size_t k, size_t n, size_t row0,
                                         double* band, size_t nband);
                  void matmul_packed_i64(const int64_t* a, const int64_t* packed, size_t k, size_t n, size_t row0,
                                         int64_t* band, size_t nband);
                  // One reflection of kReflectLanes columns stored row by row (see the kernel).
                  void reflect_block(double* block, const double* v, double f, size_t u, size_t m);
                  // Reflections q < nq in order on nb consecutive blocks (see the kernel).
                  void reflect_panel(double* blocks, size_t nb, const double* const* v, const double* f,
                                     const size_t* u, size_t nq, size_t m);
                  // Back substitution by the triangle r on nc columns of x (see the kernel).
                  void substitute_back(double* x, size_t ldx, const double* r, size_t n, size_t nc);)

namespace rarare::verb {

// The level's builds behind one resolved pointer each.
void matmul_f64(const double* a, size_t na, const double* b, size_t nb, size_t k, size_t n, size_t row0,
                double* band, size_t nband);
void matmul_i64(const int64_t* a, size_t na, const int64_t* b, size_t nb, size_t k, size_t n, size_t row0,
                int64_t* band, size_t nband);

// The columns of a reflect_block block.
inline constexpr size_t kReflectLanes = 8;

// The level's reflection and substitution loops.
void reflect_panel(double* blocks, size_t nb, const double* const* v, const double* f, const size_t* u, size_t nq,
                   size_t m);
void substitute_back(double* x, size_t ldx, const double* r, size_t n, size_t nc);

// The m by p integer product of x (m by n) and y (n by p), or none when some
// dot product leaves 64-bit range.
std::optional<Vec<int64_t>> matmul_whole(std::span<const int64_t> x, std::span<const int64_t> y, size_t m, size_t n,
                                         size_t p);
// The float product, in parallel over bands of rows.
Vec<double> matmul_float(std::span<const double> x, std::span<const double> y, size_t m, size_t n, size_t p);

// x +/ . * y over machine numbers (x's last axis equal to y's first): the
// result with shape (x's axes but the last, y's axes but the first); none
// for other element types or a result past the element ceiling.
std::optional<Array> matrix_product(const Array& x, const Array& y);
// x +./ . *. y over Booleans: none for other element types.
std::optional<Array> boolean_product(const Array& x, const Array& y);

}  // namespace rarare::verb
