// 320-bit GMP floats for the constants of the vector exp and log, built once
// on first use: ln 2 and the split of a value into a double pair.
#pragma once
#include <gmp.h>

namespace rarare::verb::big {

constexpr mp_bitcnt_t kPrec = 320;

struct Mpf {
  mpf_t v;
  Mpf() { mpf_init2(v, kPrec); }
  ~Mpf() { mpf_clear(v); }
  Mpf(const Mpf&) = delete;
  Mpf& operator=(const Mpf&) = delete;
};

// ln 2 = 2 * sum over k >= 0 of 3^-(2k+1) / (2k+1); 3^-211 < 2^-330.
inline void ln2(mpf_t out) {
  Mpf term, part;
  mpf_set_ui(term.v, 1);
  mpf_div_ui(term.v, term.v, 3);
  mpf_set_ui(out, 0);
  for (unsigned long k = 1; k <= 211; k += 2) {
    mpf_div_ui(part.v, term.v, k);
    mpf_add(out, out, part.v);
    mpf_div_ui(term.v, term.v, 9);
  }
  mpf_mul_ui(out, out, 2);
}

// hi + lo of v: hi its truncation to a double, lo the truncation of the rest.
inline void pair(const mpf_t v, double& hi, double& lo) {
  Mpf rest;
  hi = mpf_get_d(v);
  mpf_set_d(rest.v, hi);
  mpf_sub(rest.v, v, rest.v);
  lo = mpf_get_d(rest.v);
}

}  // namespace rarare::verb::big
