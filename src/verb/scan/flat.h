// The flat scan kernels (src/verb/scan/kernels/): n items of count elements
// scanned along the items in one pass, once per processor level. Call only compiler builtins.
//
// Every build runs the same steps in the same order (the vectors run across
// the elements of an item, never along the scan), so the answer does not
// depend on the level, bit for bit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "array/complex.h"
#include "par/simd.h"

namespace rarare::verb {

// The step of a scan. The running value stands left in a prefix scan, the new
// item in a suffix scan. AltSub is the prefix scan of subtraction, item i
// being x0 - (x1 - (... - xi)): the running value minus the odd items and
// plus the even ones.
enum class ScanOp : uint8_t { Add, Sub, Mul, Min, Max, AltSub };

// A kernel's answer: Done; Failed when its test fired (a NaN made by float
// Add, Sub, Mul and AltSub, a signed 64-bit overflow of integer Add, Sub, Mul
// and AltSub, a NaN part made by a complex step while check_nan is set; never
// Min and Max); Bounds when n is 0 or the source holds fewer than n * count
// elements, with nothing read or written.
enum class ScanStatus : uint8_t { Done, Failed, Bounds };

}  // namespace rarare::verb

// Each build scans src (len elements, the first n * count of them read) into
// out (n * count elements, all written unless Bounds), with row (count
// elements; unused when count is 1) as its running row. suffix nonzero runs
// from the last item. Integer results take Bool bytes as their unsigned
// values; float results take I64 elements rounded to the nearest double.
// Complex scans take Add, Sub, Mul and AltSub.
//
// The chain entries scan n elements of a list (one element an item) into out,
// each step as the list scan takes it, from *carry, the running value before
// them (the value after them in a suffix scan; AltSub is a prefix scan, its
// first element odd in the whole list when `odd`), or with carry null from
// their first element. They make no test: their answer is the sticky mark of
// the integer overflows (negative after one), 0 for float results.
RR_DECLARE_LEVELS(rarare::verb,
  ScanStatus scan_flat_f64(const double* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix, ScanOp op,
                           double* out, double* row);
  ScanStatus scan_flat_f64_from_i64(const int64_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                                    ScanOp op, double* out, double* row);
  ScanStatus scan_flat_f64_from_bool(const uint8_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                                     ScanOp op, double* out, double* row);
  ScanStatus scan_flat_i64(const int64_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix, ScanOp op,
                           int64_t* out, int64_t* row);
  ScanStatus scan_flat_i64_from_bool(const uint8_t* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                                     ScanOp op, int64_t* out, int64_t* row);
  ScanStatus scan_flat_cx(const Complex* src, size_t len, uint64_t n, uint64_t count, uint8_t suffix,
                          uint8_t check_nan, ScanOp op, Complex* out, Complex* row);
  int64_t scan_chain_f64(const double* src, size_t n, uint8_t suffix, ScanOp op, const double* carry, uint8_t odd,
                         double* out);
  int64_t scan_chain_f64_from_i64(const int64_t* src, size_t n, uint8_t suffix, ScanOp op, const double* carry,
                                  uint8_t odd, double* out);
  int64_t scan_chain_f64_from_bool(const uint8_t* src, size_t n, uint8_t suffix, ScanOp op, const double* carry,
                                   uint8_t odd, double* out);
  int64_t scan_chain_i64(const int64_t* src, size_t n, uint8_t suffix, ScanOp op, const int64_t* carry, uint8_t odd,
                         int64_t* out);
  int64_t scan_chain_i64_from_bool(const uint8_t* src, size_t n, uint8_t suffix, ScanOp op, const int64_t* carry,
                                   uint8_t odd, int64_t* out);
  int64_t scan_chain_cx(const Complex* src, size_t n, uint8_t suffix, ScanOp op, const Complex* carry, uint8_t odd,
                        Complex* out);
)
