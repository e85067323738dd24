// Data as a whole: length, slices, appending, joining, interleaving, widening.
#include "array/data.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "array/array.h"
#include "array/exact.h"
#include "array/limb_block.h"
#include "par/aside.h"
#include "par/fill.h"
#include "par/interrupt.h"

namespace rarare {

namespace {

// Implements the operations of Data that must look at the element type: each one visits the buffer
// held and runs the same generic code for whichever type it finds. Operations on several parts let
// the first part choose the type and refuse the whole request when another part differs or is too
// short. Interleaving has a parallel path for elements of one form and a serial path for those
// that own storage. Casting goes through widens, which decides at compile time whether a pair of
// types is allowed, and widen_all, which converts the elements through widen_elem.
template <class T>
Data typed_empty() { return Data(Buf<T>()); }

// Appends the debug text of one element.
void fmt_elem(std::string& out, uint8_t x) { out += x ? "1" : "0"; }
void fmt_elem(std::string& out, int64_t x) { out += std::to_string(x); }
void fmt_elem(std::string& out, const BigInt& x) { out += x.to_decimal(); }
void fmt_elem(std::string& out, const Rat& x) { x.fmt(out); }
// The shortest text that reads back to the same double fits easily in 64 bytes, so the error code
// of to_chars is not looked at. to_chars writes no terminating zero, hence the append up to r.ptr.
// A whole value has no point: 1.0 gives 1.
void fmt_elem(std::string& out, double x) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, x);
  out.append(b, r.ptr);
}
// A negative imaginary part brings its own minus, so a plus is added only when the sign bit is
// clear. Testing signbit rather than z.im < 0 keeps a negative zero right: 1 with -0.0 prints
// 1-0i, not 1+-0i.
void fmt_elem(std::string& out, Complex z) {
  fmt_elem(out, z.re);
  if (!std::signbit(z.im)) out += '+';
  fmt_elem(out, z.im);
  out += 'i';
}
// Printable ASCII, the space included, appears between single quotes; the rest appears as a code
// point of at least four hex digits, so a newline gives U+000A and 0x1F600 gives U+1F600.
void fmt_elem(std::string& out, char32_t c) {
  if (c >= 0x20 && c < 0x7f) {
    out += '\'';
    out += static_cast<char>(c);
    out += '\'';
  } else {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(c));
    out += b;
  }
}
void fmt_elem(std::string& out, Symbol s) { out += '#'; out += std::to_string(static_cast<uint32_t>(s)); }
// A box element recurses: Array::debug supplies the text of the nested array.
void fmt_elem(std::string& out, const Array& a) { out += a.debug(); }

// One stretch of output [a, a + m) of the weave of k parts.
template <class T>
void weave(std::span<const std::span<const T>> ps, size_t a, std::span<T> out) {
  // Output index i is row i / k of part i % k, so a stretch can start anywhere without knowing
  // about the others. With k = 3, a = 4 and m = 7, row and p are both 1: the head writes parts 1
  // and 2 of row 1, the body writes row 2 whole, and the tail writes parts 0 and 1 of row 3. k
  // must not be 0, and every part needs enough rows for the stretch.
  const size_t k = ps.size();
  const size_t m = out.size();
  size_t row = a / k;
  size_t p = a % k;
  size_t o = 0;
  // Head: finish the row that index a falls in.
  size_t head = std::min(m, (k - p) % k);
  for (; o < head; ++o) out[o] = ps[p + o][row];
  // When the stretch ends inside its first row, this step goes one row too far, but o already
  // equals m and nothing more is read.
  if (head) ++row;
  // Body: whole rows.
  for (; m - o >= k; o += k, ++row) {
    T* dst = out.data() + o;
    for (size_t q = 0; q < k; ++q) dst[q] = ps[q][row];
  }
  // Tail: the start of the next row.
  for (size_t q = 0; o < m; ++o, ++q) out[o] = ps[q][row];
}

// The serial weave of elements that own storage: copied one by one.
template <class T>
Vec<T> weave_cloned(std::span<const std::span<const T>> ps, size_t n) {
  // Walks row by row, so the order matches weave: element 0 of each part, then element 1 of each.
  // The reserve keeps push_back from moving elements already built.
  const size_t k = ps.size();
  Vec<T> out;
  out.reserve(k * n);
  for (size_t j = 0; j < n; ++j)
    for (size_t q = 0; q < k; ++q) out.push_back(ps[q][j]);
  return out;
}

}  // namespace

Data Data::empty(DType t) {
  switch (t) {
    case DType::Bool: return typed_empty<uint8_t>();
    case DType::I64: return typed_empty<int64_t>();
    case DType::Ext: return typed_empty<BigInt>();
    case DType::Rat: return typed_empty<Rat>();
    case DType::F64: return typed_empty<double>();
    case DType::Complex: return typed_empty<Complex>();
    case DType::Char: return typed_empty<char32_t>();
    case DType::Symbol: return typed_empty<Symbol>();
    case DType::Box: return typed_empty<Array>();
  }
  // Reached only by a code outside the enumerators; the answer is then an empty Bool buffer.
  return Data();
}

// Must agree with push_fill, which appends the same values one at a time: a new element type with
// a special fill needs a case in both.
Data Data::fill_of(DType t) {
  switch (t) {
    case DType::Bool: return single<uint8_t>(0);
    case DType::I64: return single<int64_t>(0);
    case DType::Ext: return single<BigInt>(BigInt());
    case DType::Rat: return single<Rat>(Rat());
    case DType::F64: return single<double>(0.0);
    case DType::Complex: return single<Complex>(Complex{});
    case DType::Char: return single<char32_t>(U' ');
    case DType::Symbol: return single<Symbol>(Symbol{0});
    case DType::Box: return single<Array>(Array::empty(DType::Bool));
  }
  return Data();
}

size_t Data::len() const noexcept {
  return visit_buf(*this, [](const auto& b) noexcept { return b.len(); });
}

ForeignOwner* Data::owner() const noexcept {
  return visit_buf(*this, [](const auto& b) noexcept { return b.owner(); });
}

Data Data::slice(size_t start, size_t end) const {
  return visit_buf(*this, [&](const auto& b) { return Data(b.slice(start, end)); });
}

void Data::push_fill() {
  visit_buf(*this, [](auto& b) {
    using T = typename std::decay_t<decltype(b)>::value_type;
    // Value initialisation would give U+0000 for a character, while the fill is a space; a box
    // likewise names its fill, the empty Bool list. The other types take T{}, which is their zero.
    if constexpr (std::is_same_v<T, char32_t>) {
      b.push(U' ');
    } else if constexpr (std::is_same_v<T, Array>) {
      b.push(Array::empty(DType::Bool));
    } else {
      b.push(T{});
    }
  });
}

void Data::push_from(const Data& other, size_t i) {
  visit_buf(*this, [&](auto& b) {
    using B = std::decay_t<decltype(b)>;
    // A type mismatch leaves this data as it was and reports nothing, so a caller that needs to
    // know must compare types first. The index i is not checked against the length.
    const B* src = std::get_if<B>(&other);
    if (!src) return;
    // Copy first: other may be this very data, whose storage to_mut may move.
    typename B::value_type x = src->as_slice()[i];
    b.push(std::move(x));
  });
}

bool Data::extend_from(const Data& other) {
  return visit_buf(*this, [&](auto& b) {
    using B = std::decay_t<decltype(b)>;
    const B* src = std::get_if<B>(&other);
    if (!src) return false;
    // Holding the source handle keeps its elements alive and unshared with
    // the vector to_mut hands out, even when other is this very data.
    B keep = *src;
    auto s = keep.as_slice();
    auto& v = b.to_mut();
    v.insert(v.end(), s.begin(), s.end());
    return true;
  });
}

std::optional<Data> Data::join(std::span<const Data> parts, size_t n) {
  // With no parts there is no first buffer to take the element type from.
  if (parts.empty()) return std::nullopt;
  return visit_buf(parts[0], [&](const auto& first) -> std::optional<Data> {
    using B = std::decay_t<decltype(first)>;
    std::vector<B> chunks;
    chunks.reserve(parts.size());
    for (const Data& p : parts) {
      const B* b = std::get_if<B>(&p);
      // The first part is tested again along with the others, since its length also has to reach
      // n. With n = 3, parts of 5 and 3 elements give a slice of the first and the whole second, 6
      // elements in all; a part of 2 makes the entire join none.
      if (!b || b->len() < n) return std::nullopt;
      chunks.push_back(b->len() == n ? *b : b->slice(0, n));
    }
    return Data(B::joined(std::move(chunks)));
  });
}

std::optional<Data> Data::interleave(std::span<const Data> parts, size_t n) {
  if (parts.empty()) return std::nullopt;
  return visit_buf(parts[0], [&](const auto& first) -> std::optional<Data> {
    using B = std::decay_t<decltype(first)>;
    using T = typename B::value_type;
    const size_t k = parts.size();
    std::vector<std::span<const T>> ps;
    ps.reserve(k);
    for (const Data& p : parts) {
      const B* b = std::get_if<B>(&p);
      if (!b || b->len() < n) return std::nullopt;
    }
    // Spans are taken in a second pass, after every part has passed: as_slice joins a chunk list,
    // and a refused request should not pay for that.
    for (const Data& p : parts) ps.push_back(std::get<B>(p).as_slice());
    // Elements of one form are written straight into their places, so chunks can be filled
    // independently by weave. Other elements are copied one by one in order.
    if constexpr (has_one_form<T>) {
      std::span<const std::span<const T>> all(ps);
      auto [out, ok] = par::fill<T>(k * n, [all](size_t a, std::span<T> chunk) { weave<T>(all, a, chunk); });
      (void)ok;
      return Data(B::from_vec(std::move(out)));
    } else {
      return Data(B::from_vec(weave_cloned<T>(ps, n)));
    }
  });
}

namespace {

// Exactly one branch is compiled for each pair of types. A pair that does not go up the numeric
// order yields none, and widens has to refuse the same pairs, because widen_all dereferences the
// result unchecked.
template <class To, class From>
std::optional<To> widen_elem(const From& x) {
  if constexpr (std::is_same_v<From, uint8_t>) {
    if constexpr (std::is_same_v<To, int64_t>) return static_cast<int64_t>(x);
    else if constexpr (std::is_same_v<To, BigInt>) return BigInt(static_cast<int64_t>(x));
    else if constexpr (std::is_same_v<To, Rat>) return Rat::from_int(BigInt(static_cast<int64_t>(x)));
    else if constexpr (std::is_same_v<To, double>) return x ? 1.0 : 0.0;
    else if constexpr (std::is_same_v<To, Complex>) return Complex{x ? 1.0 : 0.0, 0.0};
    else return std::nullopt;
  } else if constexpr (std::is_same_v<From, int64_t>) {
    // static_cast rounds to nearest, ties to even.
    if constexpr (std::is_same_v<To, BigInt>) return BigInt(x);
    else if constexpr (std::is_same_v<To, Rat>) return Rat::from_int(BigInt(x));
    else if constexpr (std::is_same_v<To, double>) return static_cast<double>(x);
    else if constexpr (std::is_same_v<To, Complex>) return Complex{static_cast<double>(x), 0.0};
    else return std::nullopt;
  } else if constexpr (std::is_same_v<From, BigInt>) {
    if constexpr (std::is_same_v<To, Rat>) return Rat::from_int(x);
    else if constexpr (std::is_same_v<To, double>) return exact::ext_to_f64(x);
    else if constexpr (std::is_same_v<To, Complex>) return Complex{exact::ext_to_f64(x), 0.0};
    else return std::nullopt;
  } else if constexpr (std::is_same_v<From, Rat>) {
    // The quotient is formed from numerator and denominator together; converting each to a double
    // first would round twice more and could overflow.
    if constexpr (std::is_same_v<To, double>) return exact::ratio_to_f64(x.num, x.den);
    else if constexpr (std::is_same_v<To, Complex>) return Complex{exact::ratio_to_f64(x.num, x.den), 0.0};
    else return std::nullopt;
  } else if constexpr (std::is_same_v<From, double>) {
    if constexpr (std::is_same_v<To, Complex>) return Complex{x, 0.0};
    else return std::nullopt;
  } else {
    return std::nullopt;
  }
}

// Whether From widens to To (the same type aside).
template <class From, class To>
constexpr bool widens() {
  constexpr DType f = dtype_of<From>;
  constexpr DType t = dtype_of<To>;
  // Type codes rise with the numeric order, so a strict comparison is enough: I64 (1) to Rat (3)
  // widens, Rat to I64 does not. The numeric test keeps out Char, Symbol and Box, whose codes are
  // higher still.
  if (!is_numeric(f) || !is_numeric(t) || t == DType::Bool) return false;
  return static_cast<uint8_t>(f) < static_cast<uint8_t>(t);
}

// Instantiate only for pairs that widens accepts. The source buffer is left alone, and the new
// vector is reserved at full length, then taken over by the result.
template <class From, class To>
Data widen_all(const Buf<From>& b) {
  std::span<const From> s = b.as_slice();
  Vec<To> out;
  out.reserve(s.size());
  if constexpr (std::is_same_v<To, BigInt> || std::is_same_v<To, Rat>) {
    // Each exact element allocates: a long list looks at Ctrl-C as it goes,
    // and what a Ctrl-C leaves is freed aside (each number holds a limb slot).
    const par::AsideOnUnwind out_aside(
        out, [](const Vec<To>& v) { return v.capacity() * sizeof(To) + v.size() * limb_block::kSlot; });
    for (size_t i = 0; i < s.size(); ++i) {
      // The first look comes at index 4095, so a list of fewer than 4096 elements is converted
      // without one.
      if (i % 4096 == 4095) par::check_interrupt();
      out.push_back(*widen_elem<To, From>(s[i]));
    }
  } else {
    for (const From& x : s) out.push_back(*widen_elem<To, From>(x));
  }
  return Data(Buf<To>::from_vec(std::move(out)));
}

}  // namespace

// A cast to the present type returns another handle to the same data. Widening may still round:
// the I64 value 9007199254740993 becomes 9007199254740992 as F64.
std::optional<Data> Data::cast(DType target) const {
  if (target == dtype()) return *this;
  return visit_buf(*this, [&](const auto& b) -> std::optional<Data> {
    using From = typename std::decay_t<decltype(b)>::value_type;
    // The test is made at compile time so that widen_all is never instantiated for a pair without
    // a conversion.
    auto to = [&]<class To>() -> std::optional<Data> {
      if constexpr (widens<From, To>()) return widen_all<From, To>(b);
      else return std::nullopt;
    };
    switch (target) {
      case DType::I64: return to.template operator()<int64_t>();
      case DType::Ext: return to.template operator()<BigInt>();
      case DType::Rat: return to.template operator()<Rat>();
      case DType::F64: return to.template operator()<double>();
      case DType::Complex: return to.template operator()<Complex>();
      default: return std::nullopt;
    }
  });
}

std::string Data::debug() const {
  std::string out(dtype_name(dtype()));
  out += "([";
  visit_buf(*this, [&](const auto& b) {
    bool first = true;
    for (const auto& x : b.as_slice()) {
      if (!first) out += ", ";
      first = false;
      fmt_elem(out, x);
    }
  });
  out += "])";
  return out;
}

}  // namespace rarare
