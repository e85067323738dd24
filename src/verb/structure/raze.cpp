// Raze by blocks: the boxes' contents copied into one allocation of the
// total, a box at a time, when no piece needs padding.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "array/limits.h"
#include "par/fill.h"
#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/structure/structure.h"

namespace rarare::verb {

namespace {

using u128 = unsigned __int128;

// Element x of one plain numeric type as another, as widening does.
template <class To, class From>
To widened(From x) {
  if constexpr (std::is_same_v<To, From>) {
    return x;
  } else if constexpr (std::is_same_v<To, Complex>) {
    if constexpr (std::is_same_v<From, uint8_t>) return Complex{x ? 1.0 : 0.0, 0.0};
    else return Complex{static_cast<double>(x), 0.0};
  } else if constexpr (std::is_same_v<To, double> && std::is_same_v<From, uint8_t>) {
    return x ? 1.0 : 0.0;
  } else if constexpr (std::is_arithmetic_v<From> && std::is_arithmetic_v<To>) {
    return static_cast<To>(x);
  } else {
    return To{};  // not reached: the caller admits only widening pairs
  }
}

// out[0, n) from src read at offset `at` (a scalar is spread).
template <class To>
void copy_run(const Data& src, bool spread, size_t at, std::span<To> out) {
  visit_buf(src, [&](const auto& b) {
    using From = typename std::decay_t<decltype(b)>::value_type;
    if constexpr (std::is_same_v<From, To>) {
      const To* s = b.as_slice().data();
      if (spread) std::fill(out.begin(), out.end(), s[0]);
      else std::memcpy(out.data(), s + at, out.size() * sizeof(To));
    } else if constexpr ((std::is_same_v<From, uint8_t> || std::is_same_v<From, int64_t> ||
                          std::is_same_v<From, double>) &&
                         (std::is_same_v<To, int64_t> || std::is_same_v<To, double> ||
                          std::is_same_v<To, Complex>)) {
      const From* s = b.as_slice().data();
      if (spread) std::fill(out.begin(), out.end(), widened<To>(s[0]));
      else
        for (size_t i = 0; i < out.size(); ++i) out[i] = widened<To>(s[at + i]);
    }
  });
}

template <class To>
Array copy_blocks(std::span<const Array> boxes, std::span<const uint64_t> ends, std::vector<Dim> shape, size_t total) {
  auto [out, ok] = par::fill_overwrite<To>(total, [&](size_t first, std::span<To> chunk) {
    // The first box whose output reaches past `first`.
    size_t b = std::upper_bound(ends.begin(), ends.end(), uint64_t(first)) - ends.begin();
    size_t pos = first;
    const size_t stop = first + chunk.size();
    while (pos < stop) {
      const size_t lo = b == 0 ? 0 : size_t(ends[b - 1]), hi = size_t(ends[b]);
      const size_t n = std::min(hi, stop) - pos;
      if (n) copy_run<To>(boxes[b].data, boxes[b].rank() == 0, pos - lo, chunk.subspan(pos - first, n));
      pos += n;
      ++b;
    }
  });
  (void)ok;
  return Array::make(Shape(std::span<const Dim>(shape)), Data::from_vec<To>(std::move(out)));
}

}  // namespace

std::vector<Dim> item_shape(std::span<const Array> boxes) {
  size_t w = 0;
  for (const Array& o : boxes)
    if (o.rank() >= 1) w = std::max(w, o.rank() - 1);
  std::vector<Dim> item(w, 0);
  for (const Array& o : boxes) {
    if (o.rank() == 0) continue;
    const size_t lead = w - (o.rank() - 1);
    for (size_t k = 0; k < w; ++k) item[k] = std::max(item[k], k < lead ? Dim{1} : o.shape[1 + k - lead]);
  }
  return item;
}

namespace {

enum class Scan { Fits, Misfit, Deeper };

// Checks that every box's pieces have exactly the item shape (no padding)
// and that no box widens the item shape, combining the pieces' types and
// recording where each box's atoms end in the result.
struct Scanned {
  std::vector<uint64_t> ends;  // saturated where the total passes the ceiling
  u128 pieces = 0, total = 0;
  std::optional<DType> type;
};

Scan scan(std::span<const Array> boxes, std::span<const Dim> item, u128 atoms, Scanned& out) {
  const size_t w = item.size();
  out.pieces = out.total = 0;
  out.type.reset();
  out.ends.clear();
  out.ends.reserve(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Array& o = boxes[i];
    if (o.dtype() == DType::Box || o.layout != Layout::RowMajor || o.is_sparse()) return Scan::Misfit;
    const size_t r = o.rank();
    u128 p = 1;
    if (r > w + 1) return Scan::Deeper;
    if (r == w + 1) {
      p = o.shape[0];
      auto items = o.shape.begin() + 1;
      if (p ? !std::equal(item.begin(), item.end(), items)
            : !std::equal(item.begin(), item.end(), items, [](Dim a, Dim b) { return b <= a; }))
        return Scan::Misfit;
    } else if (r != 0) {
      const size_t lead = w - r;
      if (!std::all_of(item.begin(), item.begin() + lead, [](Dim d) { return d == 1; }) ||
          !std::equal(o.shape.begin(), o.shape.end(), item.begin() + lead))
        return Scan::Misfit;
    }
    if (p) {
      if (!is_plain(o.dtype())) return Scan::Misfit;  // exact numbers widen through the general route
      if (!out.type) out.type = o.dtype();
      else if (auto t = promote(*out.type, o.dtype())) out.type = *t;
      else return Scan::Misfit;
      if (r != 0 && o.data.len() < o.count()) return Scan::Misfit;
    }
    out.pieces += p;
    out.total = std::min<u128>(out.total + p * atoms, u128{1} << 100);  // saturates far past the ceiling
    out.ends.push_back(uint64_t(std::min<u128>(out.total, u128{1} << 40)));
  }
  return Scan::Fits;
}

}  // namespace

std::optional<Result<Array>> try_raze_blocks(const Array& value, Span span) {
  if (value.is_sparse() || value.layout != Layout::RowMajor || value.count() == 0) return std::nullopt;
  if (value.dtype() != DType::Box) {
    // Every atom is its own piece: the atoms as a list, sharing the buffer.
    const size_t n = value.count();
    return Array::make(Shape::list(n), n == value.data.len() ? value.data : value.data.slice(0, n));
  }
  std::span<const Array> boxes = value.elems<Array>();
  // The item shape guessed from the first box, found in full only when a
  // later box has a higher rank.
  const Array& first = boxes[0];
  std::vector<Dim> item;
  if (first.rank() >= 1) item.assign(first.shape.begin() + 1, first.shape.end());
  Scanned sc;
  for (int pass = 0;; ++pass) {
    u128 atoms = 1;
    for (Dim d : item) {
      atoms *= d;  // exact: the product so far is within the ceiling
      if (atoms > limits::kCeiling) return std::nullopt;
    }
    if (atoms == 0) return std::nullopt;
    const Scan got = scan(boxes, item, atoms, sc);
    if (got == Scan::Fits) break;
    if (got == Scan::Misfit || pass == 1) return std::nullopt;
    item = item_shape(boxes);
  }
  if (!sc.type || !is_plain(*sc.type)) return std::nullopt;
  if (sc.total > limits::kCeiling) return fail(limits::too_many(sc.total, std::nullopt, span));
  // Pieces of other plain types are widened; a number never meets a
  // character or a symbol here (promote refused it).
  std::vector<Dim> shape{Dim(sc.pieces)};
  shape.insert(shape.end(), item.begin(), item.end());
  const size_t n = size_t(sc.total);
  const std::span<const uint64_t> ends(sc.ends);
  switch (*sc.type) {
    case DType::Bool: RR_CHECK(limits::check_memory(n, 1, span)); return copy_blocks<uint8_t>(boxes, ends, shape, n);
    case DType::I64: RR_CHECK(limits::check_memory(n, 8, span)); return copy_blocks<int64_t>(boxes, ends, shape, n);
    case DType::F64: RR_CHECK(limits::check_memory(n, 8, span)); return copy_blocks<double>(boxes, ends, shape, n);
    case DType::Complex:
      RR_CHECK(limits::check_memory(n, 16, span));
      return copy_blocks<Complex>(boxes, ends, shape, n);
    case DType::Char: RR_CHECK(limits::check_memory(n, 4, span)); return copy_blocks<char32_t>(boxes, ends, shape, n);
    case DType::Symbol: RR_CHECK(limits::check_memory(n, 4, span)); return copy_blocks<Symbol>(boxes, ends, shape, n);
    default: return std::nullopt;
  }
}

// APL ,/ and ⍪/ of a list of boxes holding simple scalars and lists: every
// step joins the opened items, so the fold is their raze, enclosed. Empty
// items, and anything the block raze declines, take the fold.
std::optional<Result<Array>> try_join_boxed_list(const Verb& u, const Array& y, Span span) {
  const Prim* p = u.as_prim();
  if (!p || !(p->dyad.is(DyadTag::AppendLeading) || p->dyad.is(DyadTag::AppendLast))) return std::nullopt;
  if (y.rank() != 1 || y.dtype() != DType::Box || y.is_sparse() || y.layout != Layout::RowMajor || y.count() < 2)
    return std::nullopt;
  for (const Array& b : y.elems<Array>())
    if (b.rank() > 1 || b.count() == 0 || b.dtype() == DType::Box) return std::nullopt;
  auto r = try_raze_blocks(y, span);
  if (!r || !*r) return r;
  std::vector<Array> one;
  one.push_back(enclose(**r, EncloseMode::ExceptSimpleScalar));
  return assemble_items({}, std::move(one), span);
}

}  // namespace rarare::verb
