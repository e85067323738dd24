// Argument readers of the mathematical primitives, and the exact carry.
#include "verb/math/readers.h"

#include <cmath>
#include <string>

#include "array/exact.h"

#include <unistd.h>

namespace rarare::verb {

namespace {

Error named(ErrorKind k, std::string_view name, std::string_view tail, Span span) {
  return Error(k, std::string(name) + std::string(tail), span);
}

}  // namespace

Result<int64_t> one_whole(const Array& a, std::string_view name, const NearInt& rule, Span span) {
  auto v = a.to_i64_vec_near(rule);
  if (!v) return fail(named(ErrorKind::Domain, name, " must be a whole number", span));
  if (v->size() != 1) return fail(named(ErrorKind::Rank, name, " must be one number", span));
  return (*v)[0];
}

Result<int64_t> one_form(const Array& a, std::string_view name, const std::optional<NearInt>& rule, Span span) {
  auto v = rule ? a.to_i64_vec_near(*rule) : a.to_i64_vec();
  if (!v) return fail(named(ErrorKind::Domain, name, " is an integer", span));
  if (v->size() != 1) return fail(named(ErrorKind::Rank, name, " is one number", span));
  return (*v)[0];
}

Result<int64_t> one_int(const Array& a, std::string_view name, const NearInt& rule, Span span) {
  auto v = a.to_i64_vec_near(rule);
  if (!v || v->empty()) return fail(named(ErrorKind::Domain, name, " needs an integer", span));
  return (*v)[0];
}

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

Result<void> check_memory(size_t count, size_t elem, Span span) {
  static const unsigned __int128 physical = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<unsigned __int128>(pages) * static_cast<unsigned long>(size)
                                 : ~static_cast<unsigned __int128>(0);
  }();
  if (static_cast<unsigned __int128>(count) * elem > physical)
    return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  return {};
}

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
  return Data::from_vec(Vec<BigInt>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())));
}

Array carry_exact(Array r, DType t) {
  if (t != DType::Ext && t != DType::Rat) return r;
  auto c = r.data.cast(DType::Ext);
  if (!c) return r;
  return Array::make(r.shape, std::move(*c));
}

}  // namespace rarare::verb
