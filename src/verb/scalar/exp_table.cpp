// The constants of the vector exp, computed once from 320-bit GMP floats:
// ln 2 from its series 2 atanh(1/3), 2^(1/256) by eight square roots of 2,
// and 2^(j/256) as its powers. Each step rounds at 2^-320 relative, so every
// value below is good to far past the 2^-110 its double pair can hold.
//
// mpf_get_d truncates toward zero, so a hi part is within one ulp of the
// value and its lo part (the truncated rest) within one ulp of that rest:
// hi + lo is within 2^-103 of 2^(j/256) (below 2), and rel, (value - hi) /
// hi truncated, within 2^-105 of that quotient (below 2^-52).
#include <bit>
#include <cstdint>

#include "verb/scalar/big_float.h"
#include "verb/scalar/drivers.h"

namespace rarare::verb {
namespace {

using big::Mpf;
using big::ln2;
using big::pair;

ExpTable build() {
  ExpTable t{};
  Mpf l, step, x, c, h, r;
  ln2(l.v);
  mpf_div_ui(step.v, l.v, ExpTable::kSize);
  // step_hi: ln 2 / 256 with its low 18 bits cleared (35 bits kept).
  double s = mpf_get_d(step.v);
  t.step_hi = std::bit_cast<double>(std::bit_cast<uint64_t>(s) & ~((uint64_t{1} << 18) - 1));
  mpf_set_d(x.v, t.step_hi);
  mpf_sub(x.v, step.v, x.v);
  t.step_lo = mpf_get_d(x.v);
  mpf_ui_div(x.v, ExpTable::kSize, l.v);
  t.inv_step = mpf_get_d(x.v);
  mpf_set_ui(c.v, 2);
  for (int i = 0; i < 8; ++i) mpf_sqrt(c.v, c.v);  // 2^(1/256)
  mpf_set_ui(x.v, 1);
  for (int j = 0; j < ExpTable::kSize; ++j) {
    pair(x.v, t.hi[j], t.lo[j]);
    mpf_set_d(h.v, t.hi[j]);
    mpf_sub(r.v, x.v, h.v);
    mpf_div(r.v, r.v, h.v);
    t.rel[j] = mpf_get_d(r.v);
    mpf_mul(x.v, x.v, c.v);
  }
  return t;
}

}  // namespace

const ExpTable& exp_table() {
  static const ExpTable t = build();
  return t;
}

}  // namespace rarare::verb
