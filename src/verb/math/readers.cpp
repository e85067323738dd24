// Argument readers of the mathematical primitives, and the exact carry.
#include "verb/math/readers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "array/exact.h"
#include "array/limits.h"

namespace rarare::verb {

namespace {

Error named(ErrorKind k, std::string_view name, std::string_view tail, Span span) {
  return Error(k, std::string(name) + std::string(tail), span);
}

}  // namespace

// Conversion is tested before the count, so a fractional list is a Domain error and a whole-number
// list of the wrong length a Rank error.
Result<int64_t> one_whole(const Array& a, std::string_view name, const NearInt& rule, Span span) {
  auto v = a.to_i64_vec_near(rule);
  if (!v) return fail(named(ErrorKind::Domain, name, " must be a whole number", span));
  if (v->size() != 1) return fail(named(ErrorKind::Rank, name, " must be one number", span));
  return (*v)[0];
}

// Without a rule the conversion is the plain one, with no caller-supplied tolerance.
Result<int64_t> one_form(const Array& a, std::string_view name, const std::optional<NearInt>& rule, Span span) {
  auto v = rule ? a.to_i64_vec_near(*rule) : a.to_i64_vec();
  if (!v) return fail(named(ErrorKind::Domain, name, " is an integer", span));
  if (v->size() != 1) return fail(named(ErrorKind::Rank, name, " is one number", span));
  return (*v)[0];
}

// Takes the first element and ignores the rest, unlike one_whole, though all of them must convert.
Result<int64_t> one_int(const Array& a, std::string_view name, const NearInt& rule, Span span) {
  auto v = a.to_i64_vec_near(rule);
  if (!v || v->empty()) return fail(named(ErrorKind::Domain, name, " needs an integer", span));
  return (*v)[0];
}

// Tries the exact reading first, then 64-bit integers, then doubles one at a time, so large whole
// floats can still become big integers.
Result<std::vector<BigInt>> all_ext(const Array& a, std::string_view name, const NearInt& rule, Span span) {
  std::vector<BigInt> out;
  if (a.dtype() == DType::Ext) {
    auto s = a.data.as_span<BigInt>();
    out.assign(s.begin(), s.end());
    return out;
  }
  if (auto v = a.to_i64_vec_near(rule)) {
    out.reserve(v->size());
    for (int64_t e : *v) out.emplace_back(e);
    return out;
  }
  auto f = a.to_f64_vec();
  if (!f) return fail(named(ErrorKind::Domain, name, " need an integer", span));
  out.reserve(f->size());
  for (double d : *f) {
    double w = d;
    // A near-integer is snapped only when the rule's integer equals the rounded value; otherwise w
    // keeps its fraction for f64_to_ext to judge.
    if (std::isfinite(d) && d != std::trunc(d)) {
      const double r = std::round(d);
      if (std::fabs(r) < 0x1p63)
        if (auto n = rule.round(d); n && static_cast<double>(*n) == r) w = r;
    }
    auto e = exact::f64_to_ext(w);
    if (!e) return fail(named(ErrorKind::Domain, name, " need an integer", span));
    out.push_back(std::move(*e));
  }
  return out;
}

Result<void> check_memory(size_t count, size_t elem, Span span) { return limits::check_memory(count, elem, span); }

Result<Array> encode_radix(const Array& x, const Array& y, uint32_t n, const NearInt& rule, Span span) {
  if (x.rank() > 1)
    return fail(ErrorKind::Rank, "⊤[N] encodes to one repeated radix, and this one is not a single value", span);
  auto rv = x.to_i64_vec_near(rule);
  if (!rv || rv->size() != 1) {
    if (x.count() == 1) return fail(ErrorKind::Domain, "⊤[N] repeats one whole number as its radix", span);
    return fail(ErrorKind::Length,
                "⊤[N] repeats ONE radix, and this one has " + std::to_string(x.count()) + " values", span);
  }
  const int64_t r = (*rv)[0];
  // A given digit count needs nothing from y, so y is not read and the radix size is not checked.
  if (n > 0) return Array::from_i64(Vec<int64_t>(n, r));
  // Negating in unsigned arithmetic gives INT64_MIN its magnitude 2^63 without signed overflow.
  const uint64_t base = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
  if (base < 2) return fail(ErrorKind::Domain, "⊤[0] works its width out, and needs a radix above 1", span);
  auto vs = y.to_i64_vec_near(rule);
  if (!vs) return fail(ErrorKind::Domain, "⊤[0] works its width out from whole numbers", span);
  size_t width = 0;
  for (int64_t v : *vs) {
    const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    size_t k = 0;
    unsigned __int128 pw = 1;  // base^k, past 64 bits counts as exceeding
    // Finds the smallest k with base^k > mag. In base 10, 255 passes 1, 10 and 100 and stops at
    // 1000, so k = 3; 0 needs no digits.
    while (pw <= mag) {
      pw *= base;
      ++k;
      if (pw > UINT64_MAX) break;
    }
    // A negative value gets one more position, so -255 in base 10 takes 4. The widest value sets
    // the width for all, and an empty y gives width 0.
    width = std::max(width, k + (v < 0 ? 1 : 0));
  }
  return Array::from_i64(Vec<int64_t>(width, r));
}

// All or nothing: one value beyond 64 bits makes the whole result Ext, as Data holds a single
// element type.
Data whole_data(std::vector<BigInt> values, DType from) {
  if (from != DType::Ext && from != DType::Rat) {
    Vec<int64_t> v;
    v.reserve(values.size());
    bool fits = true;
    for (const BigInt& b : values) {
      auto i = exact::ext_to_i64(b);
      if (!i) {
        fits = false;
        break;
      }
      v.push_back(*i);
    }
    if (fits) return Data::from_vec(std::move(v));
  }
  // Moving from values is sound here because the loop above read them by const reference.
  return Data::from_vec(Vec<BigInt>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())));
}

// Results for other argument types pass through unchanged, as does r when its elements cannot be
// cast.
Array carry_exact(Array r, DType t) {
  if (t != DType::Ext && t != DType::Rat) return r;
  auto c = r.data.cast(DType::Ext);
  if (!c) return r;
  return Array::make(r.shape, std::move(*c));
}

}  // namespace rarare::verb
