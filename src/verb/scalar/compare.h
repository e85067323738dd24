// The comparison driver and kernels of the scalar dyads, and symbol Min/Max.
#pragma once
#include <cstddef>
#include <cstdint>

#include "array/array.h"
#include "array/error.h"
#include "array/tol.h"
#include "par/simd.h"
#include "verb/scalar/drivers.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// One of Eq..Ge over two windows of any element types: result k compares
// x[xstart + k/xrep] with y[k/yrep]. `total_order` is set for APL programs
// whose order_domain is "total". Bool data of n elements, or the type and
// order errors of comparison.
Result<Data> compare_data(ScalarDyad op, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep,
                          size_t n, const Tol& tol, bool apl, bool total_order, Span span);

// compare_data's numeric paths on the calling thread: x and y hold Bool, I64
// or F64 data (x read from its start), the n answers written to out. False,
// with out unspecified, when a side holds fewer elements than the outputs read.
bool compare_numeric_into(ScalarDyad op, const Data& x, size_t xrep, const Data& y, size_t yrep, size_t n,
                          const Tol& tol, uint8_t* out);

// Min (is_min) or Max of two symbol windows, ordered by name.
Data symbol_min_max(bool is_min, const Data& x, size_t xstart, size_t xrep, const Data& y, size_t yrep,
                    size_t n);

// The NaN mode the float kernels apply when nan_equal is absent.
NanEqual default_nan_mode(const Tol& tol, DType xt, DType yt, size_t n);

// Tolerant complex equality: equal parts, or the magnitude of the difference
// below ct times the smaller magnitude (the larger when not by_smaller).
bool cx_equal(const Tol& t, Complex a, Complex b);

// The float rule: p and q equal, or tolerantly equal (|q| as the scale when |p| is NaN).
bool parts_close(double p, double q, const Tol& tol);

// Read-only state of one numeric comparison's chunk kernels: output k
// compares x[x.off + k / x.rep] with y[k / y.rep] (y.off is 0). Lanes are
// Bool, I64 or F64; the float kernels take at least one F64 side, the
// complex kernel at least one Cx side.
struct CmpArgs {
  ScalarDyad op = ScalarDyad::Eq;
  Lane lt = Lane::F64;
  Lane rt = Lane::F64;
  KSide x, y;
  double ct = 0;
  bool by_smaller = false;
  uint8_t nan_answer = 0;  // the answer for a pair holding a NaN, by the NaN mode
};

}  // namespace rarare::verb

// The level builds of the comparison kernels: each writes out[0 .. n) for
// output positions first .. first + n - 1, or answers false, writing
// nothing, when a side holds fewer elements than the chunk reads.
// The complex kernel serves = and ~: (a complex side or both; the other of
// any numeric lane). The magnitude kernel writes cx_magnitude of each element.
RR_DECLARE_LEVELS(rarare::verb, bool compare_f64_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n);
                  bool compare_i64_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n);
                  bool compare_cx_chunk(const CmpArgs& a, size_t first, uint8_t* out, size_t n);
                  void cx_abs_chunk(const Complex* z, double* out, size_t n);)

namespace rarare::verb {
// The comparison kernels of the processor's level, resolved once per process.
extern simd::Resolved<decltype(&portable::compare_f64_chunk)> g_cmp_f64;
extern simd::Resolved<decltype(&portable::compare_i64_chunk)> g_cmp_i64;
extern simd::Resolved<decltype(&portable::compare_cx_chunk)> g_cmp_cx;
extern simd::Resolved<decltype(&portable::cx_abs_chunk)> g_cx_abs;
}  // namespace rarare::verb
