// The constants of the vector log, computed once from 320-bit GMP floats:
// log y = 2 atanh((y - 1) / (y + 1)) by its series, |(y - 1) / (y + 1)| <
// 0.18 for the y here, so 70 terms leave less than 2^-330. A hi part is the
// value truncated to a multiple of 2^-43 and its lo part the truncation of
// the rest to a double: the pair is within 2^-94 of the value.
#include <bit>
#include <cstdint>

#include "verb/scalar/big_float.h"
#include "verb/scalar/drivers.h"

namespace rarare::verb {
namespace {

using big::Mpf;

void log_of(double y, mpf_t out) {
  Mpf u, u2, term, part;
  mpf_set_d(u.v, y - 1);  // exact: y is within a factor 2 of 1
  mpf_set_d(part.v, y);
  mpf_add_ui(part.v, part.v, 1);
  mpf_div(u.v, u.v, part.v);
  mpf_mul(u2.v, u.v, u.v);
  mpf_set(term.v, u.v);
  mpf_set_ui(out, 0);
  for (unsigned long k = 1; k <= 141; k += 2) {
    mpf_div_ui(part.v, term.v, k);
    mpf_add(out, out, part.v);
    mpf_mul(term.v, term.v, u2.v);
  }
  mpf_mul_ui(out, out, 2);
}

// hi: v truncated to a multiple of 2^-43; lo: the rest as a double.
void split43(const mpf_t v, double& hi, double& lo) {
  Mpf h;
  mpf_mul_2exp(h.v, v, 43);
  mpf_trunc(h.v, h.v);
  mpf_div_2exp(h.v, h.v, 43);
  hi = mpf_get_d(h.v);  // exact: below 2^10 with 53 bits
  mpf_sub(h.v, v, h.v);
  lo = mpf_get_d(h.v);
}

LogTable build() {
  LogTable t{};
  Mpf l, x;
  big::ln2(l.v);
  split43(l.v, t.ln2_hi, t.ln2_lo);
  for (int i = 0; i < LogTable::kSize; ++i) {
    double c = std::bit_cast<double>(LogTable::kOffset + (uint64_t(i) << 45) + (uint64_t{1} << 44));
    // 1/c with its low 29 bits cleared: 24 significant bits.
    mpf_set_d(x.v, c);
    mpf_ui_div(x.v, 1, x.v);
    double inv = mpf_get_d(x.v);
    t.inv[i] = std::bit_cast<double>(std::bit_cast<uint64_t>(inv) & ~((uint64_t{1} << 29) - 1));
    log_of(t.inv[i], x.v);
    mpf_neg(x.v, x.v);
    split43(x.v, t.hi[i], t.lo[i]);
  }
  return t;
}

}  // namespace

const LogTable& log_table() {
  static const LogTable t = build();
  return t;
}

}  // namespace rarare::verb
