// BigInt: GMP's memory functions and text conversions (decimal and hexadecimal).
//
// GMP cannot report a failed allocation: its default functions end the
// process. Ours throw std::bad_alloc instead, which unwinds out of GMP to the
// module boundary (or the pool, which hands it to the caller) and becomes the
// Limit error there. Requests of one or two limbs take limb blocks, all else
// the heap.
#include "array/bigint.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "array/gmp_aside.h"
#include "array/limb_block.h"
#include "array/limit_exceeded.h"
#include "par/interrupt.h"

namespace rarare {
namespace {

void* gmp_allocate(size_t n) {
  void* p = n <= limb_block::kSlot ? limb_block::take() : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}

// A slot keeps any size up to its own; a number that outgrows it moves to
// the heap. Heap blocks stay on the heap whatever their size.
void* gmp_reallocate(void* p, size_t old, size_t n) {
  if (limb_block::owns(p)) {
    if (n <= limb_block::kSlot) return p;
    void* q = std::malloc(n);
    if (!q) throw std::bad_alloc();
    std::memcpy(q, p, std::min(old, limb_block::kSlot));
    limb_block::give(p);
    return q;
  }
  void* q = std::realloc(p, n);
  if (!q) throw std::bad_alloc();
  return q;
}

void gmp_free(void* p, size_t) {
  if (limb_block::owns(p)) limb_block::give(p);
  else std::free(p);
}

[[maybe_unused]] const bool kGmpMemory = (mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free), true);

// Reads [-]digits in the given base into out; false when malformed.
bool parse_digits(std::string_view s, int base, mpz_ptr out) {
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    char c = s[j];
    bool ok = (c >= '0' && c <= '9') ||
              (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  std::string z(s);  // mpz_set_str needs a terminated string
  return mpz_set_str(out, z.c_str(), base) == 0;
}

std::string to_base(mpz_srcptr v, int base) {
  std::string s(mpz_sizeinbase(v, base) + 2, '\0');
  mpz_get_str(s.data(), base, v);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Decimal digits of a large magnitude by halves: split by 10^(L·2^k), the
// high part first, the low part padded to its full width; leaves of at most
// L digits by GMP. Looks at Ctrl-C between the divisions, which one GMP call
// over the whole number would not; a number of millions of bits is written
// aside, since one division of it is already long. Dividing by 10^m is a
// shift by m and a division by 5^m, a third shorter.
constexpr size_t kLeafDigits = size_t{1} << 15;
constexpr size_t kSplitBits = size_t{1} << 18;

void decimal_halves(std::string& out, mpz_srcptr v, const std::vector<BigInt>& pow5, int k, bool pad,
                    const par::AsideJob& job) {
  if (k < 0) {
    const size_t at = out.size();
    out.resize(at + kLeafDigits + 2);
    mpz_get_str(out.data() + at, 10, v);
    const size_t len = std::strlen(out.c_str() + at);
    out.resize(at + len);
    if (pad) out.insert(at, kLeafDigits - len, '0');
    return;
  }
  job.stop_here();
  const mp_bitcnt_t m = kLeafDigits << k;
  BigInt q, r, low;
  mpz_tdiv_q_2exp(q.raw(), v, m);
  mpz_tdiv_r_2exp(low.raw(), v, m);
  mpz_tdiv_qr(q.raw(), r.raw(), q.raw(), pow5[static_cast<size_t>(k)].raw());
  mpz_mul_2exp(r.raw(), r.raw(), m);
  mpz_ior(r.raw(), r.raw(), low.raw());
  if (pad || q.sign() != 0) {
    decimal_halves(out, q.raw(), pow5, k - 1, pad, job);
    decimal_halves(out, r.raw(), pow5, k - 1, true, job);
  } else {
    decimal_halves(out, r.raw(), pow5, k - 1, false, job);
  }
}

std::string to_decimal_text(mpz_srcptr v) {
  const size_t bits = mpz_sizeinbase(v, 2);
  if (bits < kSplitBits) return to_base(v, 10);
  // The work owns its magnitude and its text.
  struct Work {
    BigInt m;
    std::string out;
  };
  auto work = std::make_shared<Work>();
  mpz_abs(work->m.raw(), v);
  if (mpz_sgn(v) < 0) work->out += '-';
  gmp_aside::run(bits, [work](const par::AsideJob& job) {
    // The least k with v below 10^(L·2^(k+1)), and 5^(L·2^j) for j ≤ k.
    const size_t digits = mpz_sizeinbase(work->m.raw(), 10);
    int k = 0;
    while ((kLeafDigits << (k + 1)) < digits) ++k;
    std::vector<BigInt> pow5(static_cast<size_t>(k) + 1);
    mpz_ui_pow_ui(pow5[0].raw(), 5, kLeafDigits);
    for (size_t j = 1; j < pow5.size(); ++j) {
      job.stop_here();
      mpz_mul(pow5[j].raw(), pow5[j - 1].raw(), pow5[j - 1].raw());
    }
    work->out.reserve(digits + 1);
    decimal_halves(work->out, work->m.raw(), pow5, k, false, job);
  });
  return std::move(work->out);
}

// d = s, its limbs copied in steps that look at Ctrl-C between them.
void copy_polled(mpz_ptr d, mpz_srcptr s) {
  constexpr size_t kStep = size_t{1} << 20;  // limbs
  const size_t n = mpz_size(s);
  const mp_limb_t* from = mpz_limbs_read(s);
  mp_limb_t* to = mpz_limbs_write(d, n);
  for (size_t i = 0; i < n; i += kStep) {
    par::check_interrupt();
    std::memcpy(to + i, from + i, std::min(kStep, n - i) * sizeof(mp_limb_t));
  }
  const auto len = static_cast<mp_size_t>(n);
  mpz_limbs_finish(d, mpz_sgn(s) < 0 ? -len : len);
}

}  // namespace

void BigInt::mul(mpz_ptr r, mpz_srcptr a, mpz_srcptr b) {
  check_product(a, b);
  const uint64_t bits = (mpz_size(a) + mpz_size(b)) * uint64_t{GMP_NUMB_BITS};
  if (bits < gmp_aside::kBits) return mpz_mul(r, a, b);
  struct Work {
    BigInt a, b, r;
    bool square = false;
  };
  auto work = std::make_shared<Work>();
  work->square = a == b;
  copy_polled(work->a.raw(), a);
  if (!work->square) copy_polled(work->b.raw(), b);
  gmp_aside::run(bits, [work](const par::AsideJob&) {
    Work& w = *work;
    mpz_mul(w.r.raw(), w.a.raw(), w.square ? w.a.raw() : w.b.raw());
  });
  mpz_swap(r, work->r.raw());
}

void BigInt::product_too_large() {
  throw LimitExceeded("a product of big integers needs more than " + std::to_string(kProductBitsMax) + " bits");
}

std::optional<BigInt> BigInt::from_decimal(std::string_view s) {
  BigInt r;
  if (!parse_digits(s, 10, r.v_)) return std::nullopt;
  return r;
}

std::string BigInt::to_decimal() const {
  if (fits_i64()) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, to_i64()).ptr);
  }
  return to_decimal_text(v_);
}

std::string BigInt::to_hex() const { return to_base(v_, 16); }

std::optional<BigInt> BigInt::from_hex(std::string_view s) {
  BigInt r;
  if (!parse_digits(s, 16, r.v_)) return std::nullopt;
  return r;
}

}  // namespace rarare
