// Typed scans of Add, Sub, Mul, Min and Max: one loop per (source type,
// result type, operator), written once over a step object.
//
//   Bool, I64  exact I64 scans with a sticky overflow flag; on overflow the
//              whole scan is redone by the float scan of the same source
//   F64        the float scan; Add, Sub and Mul give up on a NaN, Min and Max
//              pass over it
//   Complex    Add, Sub, Mul; a NaN in any step gives up
//              (Sub, or items of two or more elements)
//   others     not handled (Ext, Rat, characters, symbols, boxes; DivJ and up)
//
// Items of 16 or more elements are where the level's vector kernels belong;
// none is built yet, so every level runs the portable loops (see pick_loop).
#include "verb/scan/typed.h"

#include <algorithm>

#include "par/interrupt.h"
#include "par/simd.h"

namespace rarare::verb {

namespace {

// Each step combines l, the value standing for the earlier items, with r, the
// later one, and ORs its failure (overflow, NaN) into a sticky flag.
struct IntAdd {
  int64_t operator()(int64_t l, int64_t r, bool& f) const {
    int64_t z;
    f |= __builtin_add_overflow(l, r, &z);
    return z;
  }
};
struct IntSub {
  int64_t operator()(int64_t l, int64_t r, bool& f) const {
    int64_t z;
    f |= __builtin_sub_overflow(l, r, &z);
    return z;
  }
};
struct IntMul {
  int64_t operator()(int64_t l, int64_t r, bool& f) const {
    int64_t z;
    f |= __builtin_mul_overflow(l, r, &z);
    return z;
  }
};
struct IntMin {
  int64_t operator()(int64_t l, int64_t r, bool&) const { return r < l ? r : l; }
};
struct IntMax {
  int64_t operator()(int64_t l, int64_t r, bool&) const { return r > l ? r : l; }
};

struct FltAdd {
  double operator()(double l, double r, bool& f) const { double z = l + r; f |= z != z; return z; }
};
struct FltSub {
  double operator()(double l, double r, bool& f) const { double z = l - r; f |= z != z; return z; }
};
struct FltMul {
  double operator()(double l, double r, bool& f) const { double z = l * r; f |= z != z; return z; }
};
// A NaN operand yields the other one; ties (+0 against -0 too) keep the left.
struct FltMin {
  double operator()(double l, double r, bool&) const { return (r < l || l != l) ? r : l; }
};
struct FltMax {
  double operator()(double l, double r, bool&) const { return (r > l || l != l) ? r : l; }
};

template <bool Check>
bool has_nan(Complex z) {
  if constexpr (Check) return z.re != z.re || z.im != z.im;
  else return false;
}
template <bool Check>
struct CxAdd {
  Complex operator()(Complex l, Complex r, bool& f) const {
    Complex z{l.re + r.re, l.im + r.im};
    f |= has_nan<Check>(z);
    return z;
  }
};
template <bool Check>
struct CxSub {
  Complex operator()(Complex l, Complex r, bool& f) const {
    Complex z{l.re - r.re, l.im - r.im};
    f |= has_nan<Check>(z);
    return z;
  }
};
template <bool Check>
struct CxMul {
  Complex operator()(Complex l, Complex r, bool& f) const {
    using complex::zmul;
    Complex z{zmul(l.re, r.re) - zmul(l.im, r.im), zmul(l.re, r.im) + zmul(l.im, r.re)};
    f |= has_nan<Check>(z);
    return z;
  }
};

// The portable scan: items in scan order, the first converted and stored as
// it is, every later one combined into the running value (one element for a
// list, an accumulator row otherwise) and stored. None when the flag was set.
template <class T, class S, class Step>
std::optional<Vec<T>> scan_loop(const S* src, size_t n, size_t count, bool suffix, Step step) {
  Vec<T> out = make_vec<T>(n * count);
  bool flag = false;
  if (count == 1) {
    if (!suffix) {
      T acc = static_cast<T>(src[0]);
      out[0] = acc;
      for (size_t i = 1; i < n; ++i) {
        if (i % par::kPollEvery == 0) par::check_interrupt();
        out[i] = acc = step(acc, static_cast<T>(src[i]), flag);
      }
    } else {
      T acc = static_cast<T>(src[n - 1]);
      out[n - 1] = acc;
      for (size_t i = n - 1; i-- > 0;) {
        if (i % par::kPollEvery == 0) par::check_interrupt();
        out[i] = acc = step(static_cast<T>(src[i]), acc, flag);
      }
    }
  } else if (count > 0) {
    Vec<T> acc = make_vec<T>(count);
    const size_t first = suffix ? n - 1 : 0;
    const S* row = src + first * count;
    for (size_t j = 0; j < count; ++j) acc[j] = static_cast<T>(row[j]);
    std::copy(acc.begin(), acc.end(), out.begin() + first * count);
    const size_t poll_rows = par::kPollEvery / count + 1;
    for (size_t k = 1; k < n; ++k) {
      if (k % poll_rows == 0) par::check_interrupt();
      const size_t i = suffix ? n - 1 - k : k;
      row = src + i * count;
      if (!suffix)
        for (size_t j = 0; j < count; ++j) acc[j] = step(acc[j], static_cast<T>(row[j]), flag);
      else
        for (size_t j = 0; j < count; ++j) acc[j] = step(static_cast<T>(row[j]), acc[j], flag);
      std::copy(acc.begin(), acc.end(), out.begin() + i * count);
    }
  }
  if (flag) return std::nullopt;
  return out;
}

// The prefix scan of -: item i is x0 - (x1 - (... - xi)), the alternating sum
// x0 - x1 + x2 - ..., formed left to right with add for the even items and
// sub for the odd ones.
template <class T, class S, class AddStep, class SubStep>
std::optional<Vec<T>> alternating_loop(const S* src, size_t n, size_t count, AddStep add, SubStep sub) {
  Vec<T> out = make_vec<T>(n * count);
  bool flag = false;
  if (count > 0) {
    for (size_t j = 0; j < count; ++j) out[j] = static_cast<T>(src[j]);
    const size_t poll_rows = par::kPollEvery / count + 1;
    for (size_t i = 1; i < n; ++i) {
      if (i % poll_rows == 0) par::check_interrupt();
      const S* row = src + i * count;
      T* prev = out.data() + (i - 1) * count;
      T* cur = out.data() + i * count;
      if (i % 2 == 0)
        for (size_t j = 0; j < count; ++j) cur[j] = add(prev[j], static_cast<T>(row[j]), flag);
      else
        for (size_t j = 0; j < count; ++j) cur[j] = sub(prev[j], static_cast<T>(row[j]), flag);
    }
  }
  if (flag) return std::nullopt;
  return out;
}

// The loop for items of `count` elements. The level's vector kernels (v2, v3,
// v4 for levels 1 to 3) slot in here; until they exist every level runs the
// portable loop, which gives the same values in the same order.
template <class Portable>
auto pick_loop(uint64_t count, Portable portable) {
  switch (scan_level(count)) {
    default: return portable();
  }
}

template <class S>
std::optional<Vec<int64_t>> scan_i64(ScalarDyad op, std::span<const S> src, uint64_t n, uint64_t count,
                                     bool suffix) {
  auto run = [&](auto step) {
    return pick_loop(count, [&] { return scan_loop<int64_t>(src.data(), n, count, suffix, step); });
  };
  switch (op) {
    case ScalarDyad::Add: return run(IntAdd{});
    case ScalarDyad::Sub:
      return suffix ? run(IntSub{}) : alternating_loop<int64_t>(src.data(), n, count, IntAdd{}, IntSub{});
    case ScalarDyad::Mul: return run(IntMul{});
    case ScalarDyad::Min: return run(IntMin{});
    case ScalarDyad::Max: return run(IntMax{});
    default: return std::nullopt;
  }
}

template <class S>
std::optional<Vec<double>> scan_f64_of(ScalarDyad op, std::span<const S> src, uint64_t n, uint64_t count,
                                       bool suffix) {
  auto run = [&](auto step) {
    return pick_loop(count, [&] { return scan_loop<double>(src.data(), n, count, suffix, step); });
  };
  switch (op) {
    case ScalarDyad::Add: return run(FltAdd{});
    case ScalarDyad::Sub:
      return suffix ? run(FltSub{}) : alternating_loop<double>(src.data(), n, count, FltAdd{}, FltSub{});
    case ScalarDyad::Mul: return run(FltMul{});
    case ScalarDyad::Min: return run(FltMin{});
    case ScalarDyad::Max: return run(FltMax{});
    default: return std::nullopt;
  }
}

// Integer and Boolean sources: exact, or all floats after an overflow.
template <class S>
std::optional<Data> scan_exact(ScalarDyad op, std::span<const S> src, uint64_t n, uint64_t count, bool suffix) {
  if (auto r = scan_i64(op, src, n, count, suffix)) return Data::from_vec(std::move(*r));
  if (auto f = scan_f64_of(op, src, n, count, suffix)) return Data::from_vec(std::move(*f));
  return std::nullopt;
}

template <bool Check>
std::optional<Vec<Complex>> scan_cx_checked(ScalarDyad op, const Complex* src, uint64_t n, uint64_t count,
                                            bool suffix) {
  auto run = [&](auto step) {
    return pick_loop(count, [&] { return scan_loop<Complex>(src, n, count, suffix, step); });
  };
  switch (op) {
    case ScalarDyad::Add: return run(CxAdd<Check>{});
    case ScalarDyad::Sub:
      return suffix ? run(CxSub<Check>{}) : alternating_loop<Complex>(src, n, count, CxAdd<Check>{}, CxSub<Check>{});
    case ScalarDyad::Mul: return run(CxMul<Check>{});
    default: return std::nullopt;
  }
}

std::optional<Data> scan_complex(ScalarDyad op, std::span<const Complex> src, uint64_t n, uint64_t count,
                                 bool suffix) {
  if (op == ScalarDyad::Min || op == ScalarDyad::Max) return std::nullopt;
  // A NaN declines on every shape, as in the reductions.
  auto r = scan_cx_checked<true>(op, src.data(), n, count, suffix);
  if (!r) return std::nullopt;
  return Data::from_vec(std::move(*r));
}

}  // namespace

uint8_t scan_level(uint64_t count) { return count < 16 ? 0 : simd::level(); }

std::optional<Vec<double>> scan_f64(ScalarDyad op, std::span<const int64_t> src, uint64_t n, uint64_t count,
                                    bool suffix) {
  return scan_f64_of(op, src, n, count, suffix);
}
std::optional<Vec<double>> scan_f64(ScalarDyad op, std::span<const double> src, uint64_t n, uint64_t count,
                                    bool suffix) {
  return scan_f64_of(op, src, n, count, suffix);
}
std::optional<Vec<double>> scan_f64(ScalarDyad op, std::span<const uint8_t> src, uint64_t n, uint64_t count,
                                    bool suffix) {
  return scan_f64_of(op, src, n, count, suffix);
}

std::optional<Data> scan_typed(ScalarDyad op, const Data& data, uint64_t n, uint64_t count, bool suffix) {
  const auto code = static_cast<uint8_t>(op);
  if (code >= 7 || !((0x67u >> code) & 1u)) return std::nullopt;
  if (n == 0 || data.len() != n * count) return std::nullopt;
  switch (data.dtype()) {
    case DType::Bool: return scan_exact(op, data.as_span<uint8_t>(), n, count, suffix);
    case DType::I64: return scan_exact(op, data.as_span<int64_t>(), n, count, suffix);
    case DType::F64:
      if (auto f = scan_f64_of(op, data.as_span<double>(), n, count, suffix)) return Data::from_vec(std::move(*f));
      return std::nullopt;
    case DType::Complex: return scan_complex(op, data.as_span<Complex>(), n, count, suffix);
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
