// Big integers beside 128-bit machine integers: reading a small big integer
// as one, setting one, and a read-only GMP view of one.
#pragma once
#include <gmp.h>

#include <cstdint>

#include "array/bigint.h"

namespace rarare {

static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0, "64-bit limbs without nails");

using i128 = __int128;

// The value of n when |n| < 2^127 (at most two limbs).
inline bool to_i128(const BigInt& n, i128& out) noexcept {
  mpz_srcptr v = n.raw();
  const int s = v->_mp_size;
  const int k = s < 0 ? -s : s;
  if (k > 2) return false;
  unsigned __int128 m = k == 0 ? 0 : v->_mp_d[0];
  if (k == 2) {
    if (v->_mp_d[1] >> 63) return false;
    m |= static_cast<unsigned __int128>(v->_mp_d[1]) << 64;
  }
  out = s < 0 ? -static_cast<i128>(m) : static_cast<i128>(m);
  return true;
}

// Sets n to any 128-bit value; 0 takes no memory.
inline void set_i128(BigInt& n, i128 v) {
  mpz_ptr z = n.raw();
  if (v == 0) {
    mpz_limbs_finish(z, 0);
    return;
  }
  if (v >= INT64_MIN && v <= INT64_MAX) {
    mpz_set_si(z, static_cast<long>(v));
    return;
  }
  const unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  mp_limb_t* d = mpz_limbs_write(z, 2);
  d[0] = static_cast<mp_limb_t>(m);
  d[1] = static_cast<mp_limb_t>(m >> 64);
  mpz_limbs_finish(z, v < 0 ? -2 : 2);
}

inline BigInt big_of_i128(i128 v) {
  BigInt r;
  set_i128(r, v);
  return r;
}

// A read-only GMP view of a 128-bit value, good until the next of() or the
// end of the holder.
class I128View {
 public:
  mpz_srcptr of(i128 v) noexcept {
    const unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    limbs_[0] = static_cast<mp_limb_t>(m);
    limbs_[1] = static_cast<mp_limb_t>(m >> 64);
    return mpz_roinit_n(z_, limbs_, v < 0 ? -2 : 2);
  }

 private:
  mp_limb_t limbs_[2];
  mpz_t z_;
};

}  // namespace rarare
