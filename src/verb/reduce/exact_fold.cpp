// Folds of big integers by + - * <. >. in 128-bit arithmetic where the
// values allow, GMP elsewhere.
#include "verb/reduce/exact_fold.h"

#include <algorithm>
#include <vector>

#include "array/wide_int.h"
#include "par/interrupt.h"
#include "par/par.h"

namespace rarare::verb {
namespace {

using SD = ScalarDyad;

// Elements between two polls for Ctrl-C.
constexpr uint64_t kPoll = 1024;

// A sum in two parts, a 128-bit one that takes the small terms until it
// would overflow and a big one.
struct Sum {
  i128 lo = 0;
  BigInt hi;
  I128View held;
  void add(const BigInt& v, bool negate) {
    i128 s;
    if (to_i128(v, s)) {
      if (negate) s = -s;
      i128 t;
      if (!__builtin_add_overflow(lo, s, &t)) {
        lo = t;
        return;
      }
      mpz_add(hi.raw(), hi.raw(), held.of(lo));
      lo = s;
      return;
    }
    if (negate) mpz_sub(hi.raw(), hi.raw(), v.raw());
    else mpz_add(hi.raw(), hi.raw(), v.raw());
  }
  BigInt done() {
    mpz_add(hi.raw(), hi.raw(), held.of(lo));
    return std::move(hi);
  }
  // The sum so far into r.
  void value(BigInt& r) {
    if (hi.is_zero()) set_i128(r, lo);
    else mpz_add(r.raw(), hi.raw(), held.of(lo));
  }
};

// The product of the factors as a balanced tree: each product near the
// size of the other, so that GMP's fast multiplications apply.
BigInt product_tree(std::vector<BigInt>& f) {
  if (f.empty()) return BigInt(1);
  while (f.size() > 1) {
    size_t k = 0;
    for (size_t i = 0; i + 1 < f.size(); i += 2) {
      par::check_interrupt();
      BigInt::mul(f[k].raw(), f[i].raw(), f[i + 1].raw());
      ++k;
    }
    if (f.size() % 2 != 0) f[k++] = std::move(f.back());
    f.resize(k);
  }
  return std::move(f[0]);
}

// A product: small factors multiplied in 128 bits until that would
// overflow, each such partial product and each big factor kept for the tree.
struct Product {
  i128 lo = 1;
  std::vector<BigInt> parts;
  void mul(const BigInt& v) {
    i128 s;
    if (to_i128(v, s)) {
      i128 t;
      if (!__builtin_mul_overflow(lo, s, &t)) {
        lo = t;
        return;
      }
      parts.push_back(big_of_i128(lo));
      lo = s;
      return;
    }
    parts.push_back(v);
  }
  BigInt done() {
    parts.push_back(big_of_i128(lo));
    return product_tree(parts);
  }
};

// The least or greatest element seen.
struct Extreme {
  bool max;
  const BigInt* best = nullptr;
  void see(const BigInt& v) {
    if (!best || (max ? mpz_cmp(v.raw(), best->raw()) > 0 : mpz_cmp(v.raw(), best->raw()) < 0)) best = &v;
  }
  BigInt done() const { return *best; }
};

// The partial folds of rows [r0, r1): one big integer for each of the w columns.
std::vector<BigInt> fold_rows(SD op, const BigInt* d, uint64_t w, uint64_t r0, uint64_t r1) {
  std::vector<BigInt> out;
  out.reserve(w);
  uint64_t seen = 0;
  auto poll = [&] {
    if (++seen % kPoll == 0) par::check_interrupt();
  };
  for (uint64_t k = 0; k < w; ++k) {
    const BigInt* col = d + k;
    switch (op) {
      case SD::Add:
      case SD::Sub: {
        Sum s;
        for (uint64_t i = r0; i < r1; ++i) {
          poll();
          s.add(col[i * w], op == SD::Sub && i % 2 != 0);
        }
        out.push_back(s.done());
        break;
      }
      case SD::Mul: {
        Product p;
        for (uint64_t i = r0; i < r1; ++i) {
          poll();
          p.mul(col[i * w]);
        }
        out.push_back(p.done());
        break;
      }
      default: {
        Extreme e{op == SD::Max};
        for (uint64_t i = r0; i < r1; ++i) e.see(col[i * w]);
        out.push_back(e.done());
        break;
      }
    }
  }
  return out;
}

// Partial b of a sum or an extreme folded into a (a the earlier rows).
void merge(SD op, BigInt& a, BigInt& b) {
  switch (op) {
    case SD::Add:
    case SD::Sub: a += b; return;
    case SD::Max:
      if (mpz_cmp(b.raw(), a.raw()) > 0) a = std::move(b);
      return;
    default:
      if (mpz_cmp(b.raw(), a.raw()) < 0) a = std::move(b);
      return;
  }
}

}  // namespace

std::optional<Data> fold_ext(ScalarDyad op, const Data& data, uint64_t n, uint64_t w) {
  if (data.dtype() != DType::Ext || n < 2 || w == 0) return std::nullopt;
  if (op != SD::Add && op != SD::Sub && op != SD::Mul && op != SD::Min && op != SD::Max) return std::nullopt;
  const BigInt* d = data.as_span<BigInt>().data();
  std::vector<BigInt> acc;
  if (!par::parallel(n * w, par::worker_count()) || n < 2 * par::kMinChunk) {
    acc = fold_rows(op, d, w, 0, n);
  } else {
    const uint64_t len = par::chunk_len(n, par::worker_count());
    const size_t pieces = n / len + (n % len != 0);
    std::vector<std::vector<BigInt>> parts(pieces);
    par::enter([&] {
      par::for_pieces(pieces, [&](size_t p) { parts[p] = fold_rows(op, d, w, p * len, std::min(n, (p + 1) * len)); });
    });
    acc = std::move(parts[0]);
    if (op == SD::Mul) {
      for (uint64_t k = 0; k < w; ++k) {
        std::vector<BigInt> f;
        f.reserve(pieces);
        for (size_t p = 0; p < pieces; ++p) f.push_back(std::move(p == 0 ? acc[k] : parts[p][k]));
        acc[k] = product_tree(f);
      }
    } else {
      for (size_t p = 1; p < pieces; ++p) {
        par::check_interrupt();
        for (uint64_t k = 0; k < w; ++k) merge(op, acc[k], parts[p][k]);
      }
    }
  }
  Vec<BigInt> out;
  out.reserve(w);
  for (BigInt& v : acc) out.push_back(std::move(v));
  return Data::from_vec<BigInt>(std::move(out));
}

std::optional<Data> scan_ext(ScalarDyad op, const Data& data, uint64_t n, uint64_t w) {
  if (data.dtype() != DType::Ext || n == 0 || w == 0) return std::nullopt;
  if (op != SD::Add && op != SD::Sub && op != SD::Mul && op != SD::Min && op != SD::Max) return std::nullopt;
  const BigInt* d = data.as_span<BigInt>().data();
  Vec<BigInt> out = make_vec<BigInt>(n * w);
  for (uint64_t k = 0; k < w; ++k) {
    const BigInt* col = d + k;
    BigInt* to = out.data() + k;
    switch (op) {
      case SD::Add:
      case SD::Sub: {
        Sum s;
        for (uint64_t i = 0; i < n; ++i) {
          if (i % kPoll == kPoll - 1) par::check_interrupt();
          s.add(col[i * w], op == SD::Sub && i % 2 != 0);
          s.value(to[i * w]);
        }
        break;
      }
      case SD::Mul: {
        to[0] = col[0];
        for (uint64_t i = 1; i < n; ++i) {
          par::check_interrupt();
          to[i * w] = to[(i - 1) * w] * col[i * w];
        }
        break;
      }
      default: {
        Extreme e{op == SD::Max};
        for (uint64_t i = 0; i < n; ++i) {
          if (i % kPoll == kPoll - 1) par::check_interrupt();
          e.see(col[i * w]);
          to[i * w] = *e.best;
        }
        break;
      }
    }
  }
  return Data::from_vec<BigInt>(std::move(out));
}

}  // namespace rarare::verb
