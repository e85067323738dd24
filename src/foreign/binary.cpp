// The binary representation: blocks of little-endian 64-bit words written by
// 3!:1 and read back by 3!:2. The reader reads each offset once, refuses a
// block that contains itself, bounds the nesting depth and lets the distinct
// blocks take no more bytes than there are, so it ends on every input in time
// and memory linear in the bytes it is given.
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "array/bigint.h"
#include "array/limits.h"
#include "array/nodes.h"
#include "array/rat.h"
#include "fmt/numbers.h"
#include "foreign/foreign.h"
#include "par/stack.h"
#include "verb/text/unicode.h"

namespace rarare::foreign {

namespace {

// Turns arrays into nested blocks of words and parses such blocks back. write_block appends a
// header of mark, type code, element count, rank and dimensions, then the elements; boxes and
// exact numbers go through a table of offsets counted from the start of their own block, which
// Reader turns into absolute positions. The writing entry points call within_ceiling first, so an
// oversized result is refused before output is built. Reader::block mirrors write_block type by
// type and shares its maps and byte total across the recursion, so one Reader serves one input. A
// change of layout touches the writers, Reader and within_ceiling together.
constexpr uint64_t kMark = 227;
// The deepest nesting of boxes the reader follows.
constexpr size_t kMaxDepth = 1000;
// The stack one level of boxes takes to read, with room for the leaves.
constexpr size_t kBlockStack = 128 * 1024;

// Digits come out lowest first, so each goes in at the front. The do loop runs once for zero,
// which gives "0" and not an empty string.
std::string hex_lower(uint32_t v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), d[v & 15]);
    v >>= 4;
  } while (v);
  return s;
}

void put_word(std::string& out, uint64_t w) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((w >> (8 * k)) & 0xFF));
}
// Overwrites eight bytes already in out, so at + 8 must not pass its size; write_block uses it to
// fill table slots it has reserved.
void set_word(std::string& out, size_t at, uint64_t w) {
  for (int k = 0; k < 8; ++k) out[at + k] = static_cast<char>((w >> (8 * k)) & 0xFF);
}
// Fills up to the next multiple of eight with at least one zero byte: 5 bytes get 3 more, 8 get 8
// more and none get 8.
void pad_bytes(std::string& out, size_t n) { out.append(8 * (n / 8 + 1) - n, '\0'); }

// These codes are the case labels of Reader::block. The 0 of the default has no case there, so it
// would not read back.
uint64_t type_code_of(DType t) {
  switch (t) {
    case DType::Bool: return 1;
    case DType::Char: return 2;
    case DType::I64: return 4;
    case DType::F64: return 8;
    case DType::Complex: return 16;
    case DType::Box: return 32;
    case DType::Ext: return 64;
    case DType::Rat: return 128;
    default: return 0;
  }
}

// A magnitude is five header words and then its 64-bit digits, least significant first. The fifth
// word is the digit count carrying the sign of the number: ¯5 ends in the words ¯1 and 5, and 2^64
// in 2, 0 and 1. Zero has a count of 0 and no digits.
void write_magnitude(const BigInt& v, std::string& out) {
  std::vector<uint64_t> digits;
  if (!v.is_zero()) {
    digits.resize((mpz_sizeinbase(v.raw(), 2) + 63) / 64);
    size_t count = 0;
    mpz_export(digits.data(), &count, -1, 8, 0, 0, v.raw());
    digits.resize(count);
  }
  const auto k = static_cast<int64_t>(digits.size());
  put_word(out, kMark);
  put_word(out, 2);
  put_word(out, static_cast<uint64_t>(8 * k));
  put_word(out, 1);
  put_word(out, static_cast<uint64_t>(v.sign() < 0 ? -k : k));
  for (uint64_t d : digits) put_word(out, d);
}

// Appends one block to out and recurses for boxes. On failure out keeps the part written so far,
// so the caller has to drop it, as binary_rep and hex_rep do.
Result<void> write_block(const Array& a0, std::string& out, Span span) {
  if (a0.dtype() == DType::Symbol)
    return fail(Error::not_yet("the binary representation of symbol data", span));
  if (a0.is_sparse()) return fail(Error::not_yet("the binary representation of a sparse array", span));
  const Array a = a0.to_row_major();
  // Offsets in this block's table count from here, not from the start of out, so a block means the
  // same wherever it is placed.
  const size_t s = out.size();
  const size_t n = a.count();
  put_word(out, kMark);
  put_word(out, type_code_of(a.dtype()));
  put_word(out, n);
  put_word(out, a.rank());
  for (Dim d : a.shape) put_word(out, d);
  switch (a.dtype()) {
    case DType::Bool:
      for (uint8_t b : a.elems<uint8_t>()) out.push_back(static_cast<char>(b));
      pad_bytes(out, n);
      break;
    case DType::Char:
      for (char32_t c : a.elems<char32_t>()) {
        if (c > 255)
          return fail(ErrorKind::Domain, "3!:1 writes a literal as bytes, and " + quoted_char(c) + " is wider", span);
        out.push_back(static_cast<char>(c));
      }
      pad_bytes(out, n);
      break;
    case DType::I64:
      for (int64_t v : a.elems<int64_t>()) put_word(out, static_cast<uint64_t>(v));
      break;
    case DType::F64:
      for (double v : a.elems<double>()) {
        uint64_t w;
        // Copies the bit pattern, so negative zero and the payload of a NaN are kept.
        std::memcpy(&w, &v, 8);
        put_word(out, w);
      }
      break;
    case DType::Complex:
      for (const Complex& z : a.elems<Complex>()) {
        uint64_t w;
        std::memcpy(&w, &z.re, 8);
        put_word(out, w);
        std::memcpy(&w, &z.im, 8);
        put_word(out, w);
      }
      break;
    case DType::Box: {
      // Where an element starts is known only once those before it are written, so n slots are
      // reserved and filled in turn. For a list of two boxed integer scalars the header takes 40
      // bytes and the table 16, so the slots hold 56 and 96.
      const size_t table = out.size();
      out.append(8 * n, '\0');
      size_t i = 0;
      for (const Array& e : a.elems<Array>()) {
        set_word(out, table + 8 * i++, out.size() - s);
        RR_CHECK(write_block(e, out, span));
      }
      break;
    }
    case DType::Ext: {
      const size_t table = out.size();
      out.append(8 * n, '\0');
      size_t i = 0;
      for (const BigInt& v : a.elems<BigInt>()) {
        set_word(out, table + 8 * i++, out.size() - s);
        write_magnitude(v, out);
      }
      break;
    }
    case DType::Rat: {
      const size_t table = out.size();
      // Two slots per number, numerator then denominator, so i advances twice per pass and Reader
      // looks at 2i and 2i + 1.
      out.append(16 * n, '\0');
      size_t i = 0;
      for (const Rat& v : a.elems<Rat>()) {
        set_word(out, table + 8 * i++, out.size() - s);
        write_magnitude(v.num, out);
        set_word(out, table + 8 * i++, out.size() - s);
        write_magnitude(v.den, out);
      }
      break;
    }
    default: break;
  }
  return {};
}

// ---- reading

struct Reader {
  // A view and not a copy, so the bytes must outlive the Reader.
  std::string_view bytes;
  Span span;
  // Finished blocks by absolute offset. Boxes that point at one offset share the entry, which is
  // neither read nor counted again.
  std::unordered_map<uint64_t, Array> blocks;
  std::unordered_map<uint64_t, BigInt> magnitudes;
  // Box blocks whose elements are being read right now; meeting one of them again means a cycle.
  std::unordered_set<uint64_t> path;
  uint64_t used = 0;  // bytes taken by the distinct blocks and magnitudes read so far

  Error short_error() const {
    return Error(ErrorKind::Length, "3!:2 was given fewer bytes than a binary representation has", span);
  }
  Error bad(std::string_view what) const {
    return Error(ErrorKind::Domain, "3!:2 was not given a binary representation: " + std::string(what), span);
  }
  // Whether count items of `size` bytes lie from `at` on.
  bool fits(uint64_t at, uint64_t count, uint64_t size) const {
    if (at > bytes.size()) return false;
    const uint64_t left = bytes.size() - at;
    // Dividing what is left avoids count * size, which could wrap for a count taken from the
    // input. size must not be zero; a count of 0 fits even at the very end.
    return count <= left / size;
  }
  Result<uint64_t> word(uint64_t at) const {
    if (!fits(at, 1, 8)) return fail(short_error());
    uint64_t w = 0;
    for (int k = 7; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(bytes[at + k]);
    return w;
  }
  // The caller must first have shown with fits that the eight bytes are there. The unsigned cast
  // matters where char is signed: a byte of 128 or more would otherwise set all the higher bits of
  // w.
  uint64_t word_unchecked(uint64_t at) const {
    uint64_t w = 0;
    for (int k = 7; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(bytes[at + k]);
    return w;
  }
  // Counts the bytes of one distinct block or magnitude against the total.
  Result<void> take(uint64_t n) {
    // Blocks that do not overlap cannot add up to more than the input: two of 40 bytes within 64
    // must share some. Callers run fits first, so n is itself no larger than the input.
    used += n;
    if (used > bytes.size()) return fail(bad("its blocks overlap"));
    return {};
  }

  // Reads the mark and the signed digit count in the fifth word, then the digits from at + 40. The
  // result is kept by offset, so a magnitude that several numbers point to is counted once.
  Result<BigInt> magnitude(uint64_t at) {
    if (auto it = magnitudes.find(at); it != magnitudes.end()) return it->second;
    RR_TRY(uint64_t mark, word(at));
    if (mark != kMark) return fail(bad("a magnitude does not begin as one"));
    if (at > UINT64_MAX - 40) return fail(short_error());
    RR_TRY(uint64_t hw, word(at + 32));
    const auto h = static_cast<int64_t>(hw);
    // Negating in unsigned arithmetic is defined even for the lowest int64_t, which becomes 2^63
    // and then fails fits.
    const uint64_t k = h < 0 ? uint64_t(0) - hw : hw;
    if (!fits(at + 40, k, 8)) return fail(short_error());
    RR_CHECK(take(40 + 8 * k));
    BigInt v;
    if (k) mpz_import(v.raw(), k, -1, 8, 0, 0, bytes.data() + at + 40);
    if (h < 0) v = -v;
    magnitudes.emplace(at, v);
    return v;
  }

  // b is an absolute offset and depth the number of boxes being read around it. The header is
  // checked before the types are told apart, and need runs before storage for the elements is
  // taken, so a huge count in a short input costs no memory.
  Result<Array> block(uint64_t b, size_t depth) {
    if (auto it = blocks.find(b); it != blocks.end()) return it->second;
    if (path.contains(b)) return fail(bad("a block contains itself"));
    if (depth > kMaxDepth) return fail(bad("its boxes nest deeper than " + std::to_string(kMaxDepth) + " levels"));
    // The depth bound alone does not protect the stack: 1000 levels at 128 KiB each come to 125
    // MiB, more than a thread may have.
    if (par::stack_short(kBlockStack))
      return fail(ErrorKind::Limit, "this value nests too deeply for this thread's stack", span);
    RR_TRY(uint64_t mark, word(b));
    if (mark != kMark) return fail(bad("it does not begin as one"));
    if (b > UINT64_MAX - 32) return fail(short_error());
    RR_TRY(uint64_t t, word(b + 8));
    RR_TRY(uint64_t n, word(b + 16));
    RR_TRY(uint64_t r, word(b + 24));
    if (!fits(b + 32, r, 8)) return fail(short_error());
    std::vector<Dim> dims(r);
    limits::u128 product = 1;
    bool over = false;
    for (uint64_t i = 0; i < r; ++i) {
      dims[i] = word_unchecked(b + 32 + 8 * i);
      product *= dims[i];
      // Holding an excess at 2^64 keeps the next product within 128 bits. A later 0 clears it,
      // since the array is then empty: dimensions 2^63, 4 and 0 go to 2^63, the held 2^64 and 0,
      // which matches a count of 0.
      if (product > UINT64_MAX) over = true, product = limits::u128(UINT64_MAX) + 1;
      if (dims[i] == 0) product = 0, over = false;
    }
    if (over || product != n) return fail(bad("its shape and its element count disagree"));
    const uint64_t d = b + 32 + 8 * r;
    Shape shape = Shape::from(std::move(dims));
    // Shows that the elements, or their table of offsets, lie within the input and counts the
    // block. It has to come before word_unchecked reads from d and before a vector is sized by n.
    // Padding after byte elements is not asked for.
    auto need = [&](uint64_t count, uint64_t size) -> Result<void> {
      if (!fits(d, count, size)) return fail(short_error());
      return take(32 + 8 * r + count * size);
    };
    // Offsets count from this block's start, so 40 in a block at 96 leads to 136. The test keeps
    // the sum from wrapping to a low position.
    auto offset_at = [&](uint64_t i) -> Result<uint64_t> {
      const uint64_t o = word_unchecked(d + 8 * i);
      if (o > UINT64_MAX - b) return fail(short_error());
      return b + o;
    };
    Array out;
    switch (t) {
      case 1:
      case 2: {
        RR_CHECK(need(n, 1));
        if (t == 1) {
          Vec<uint8_t> v(n);
          for (uint64_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[d + i]);
            if (byte > 1) return fail(bad("a boolean element cannot be " + std::to_string(byte)));
            v[i] = byte;
          }
          out = Array::from_vec<uint8_t>(std::move(v), std::move(shape));
        } else {
          Vec<char32_t> v(n);
          for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(bytes[d + i]);
          out = Array::from_vec<char32_t>(std::move(v), std::move(shape));
        }
        break;
      }
      case 4:
      case 8: {
        RR_CHECK(need(n, 8));
        if (t == 4) {
          Vec<int64_t> v(n);
          for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<int64_t>(word_unchecked(d + 8 * i));
          out = Array::from_vec<int64_t>(std::move(v), std::move(shape));
        } else {
          Vec<double> v(n);
          for (uint64_t i = 0; i < n; ++i) {
            const uint64_t w = word_unchecked(d + 8 * i);
            std::memcpy(&v[i], &w, 8);
          }
          out = Array::from_vec<double>(std::move(v), std::move(shape));
        }
        break;
      }
      case 16: {
        // 2 * n would wrap: a count of 2^63 would ask need for 0 items and pass, and the vector
        // would still be sized for 2^63.
        if (n > UINT64_MAX / 2) return fail(short_error());
        RR_CHECK(need(2 * n, 8));
        Vec<Complex> v(n);
        for (uint64_t i = 0; i < n; ++i) {
          const uint64_t re = word_unchecked(d + 16 * i), im = word_unchecked(d + 16 * i + 8);
          std::memcpy(&v[i].re, &re, 8);
          std::memcpy(&v[i].im, &im, 8);
        }
        out = Array::from_vec<Complex>(std::move(v), std::move(shape));
        break;
      }
      case 32: {
        RR_CHECK(need(n, 8));
        // An offset of 0 leads straight back to b. path has to hold b before the elements are read
        // for such a loop to be caught at once.
        path.insert(b);
        Vec<Array> v;
        v.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
          RR_TRY(uint64_t at, offset_at(i));
          auto e = block(at, depth + 1);
          if (!e) {
            path.erase(b);
            return fail(std::move(e).error());
          }
          v.push_back(std::move(*e));
        }
        path.erase(b);
        out = Array::from_vec<Array>(std::move(v), std::move(shape));
        break;
      }
      case 64: {
        RR_CHECK(need(n, 8));
        Vec<BigInt> v;
        v.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
          RR_TRY(uint64_t at, offset_at(i));
          RR_TRY(BigInt m, magnitude(at));
          v.push_back(std::move(m));
        }
        out = Array::from_vec<BigInt>(std::move(v), std::move(shape));
        break;
      }
      case 128: {
        if (n > UINT64_MAX / 2) return fail(short_error());
        RR_CHECK(need(2 * n, 8));
        Vec<Rat> v;
        v.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
          RR_TRY(uint64_t an, offset_at(2 * i));
          RR_TRY(BigInt num, magnitude(an));
          RR_TRY(uint64_t ad, offset_at(2 * i + 1));
          RR_TRY(BigInt den, magnitude(ad));
          auto q = Rat::make(std::move(num), std::move(den));
          if (!q) return fail(bad("a rational with no numerator and no denominator"));
          v.push_back(std::move(*q));
        }
        out = Array::from_vec<Rat>(std::move(v), std::move(shape));
        break;
      }
      default:
        return fail(Error::not_yet("the value a binary representation of type " + std::to_string(t) + " stands for",
                                   span));
    }
    // Stored only when complete, so a lookup cannot return a half-read block.
    blocks.emplace(b, out);
    return out;
  }
};

}  // namespace

std::string quoted_char(char32_t c) {
  using unicode::Category;
  std::string body;
  switch (c) {
    case U'\'': body = "\\'"; break;
    case U'\\': body = "\\\\"; break;
    case U'\t': body = "\\t"; break;
    case U'\r': body = "\\r"; break;
    case U'\n': body = "\\n"; break;
    case 0: body = "\\0"; break;
    default: {
      const Category k = unicode::category(c);
      const bool silent = k == Category::Cc || k == Category::Cf || k == Category::Zl || k == Category::Zp ||
                          k == Category::Co || k == Category::Cn || k == Category::Cs || k == Category::Mn ||
                          k == Category::Mc || k == Category::Me || (k == Category::Zs && c != U' ');
      if (silent) body = "\\u{" + hex_lower(static_cast<uint32_t>(c)) + "}";
      else fmt::push_utf8(body, c);
    }
  }
  return "'" + body + "'";
}

Array chars_of_bytes(std::string_view bytes) {
  Vec<char32_t> v(bytes.size());
  // Goes through unsigned char so that byte 233 becomes character 233 and not a negative value
  // turned into a huge one.
  for (size_t i = 0; i < bytes.size(); ++i) v[i] = static_cast<unsigned char>(bytes[i]);
  return Array::from_chars(std::move(v));
}

Result<std::string> byte_string(const Array& a0, std::string_view name, Span span) {
  if (a0.rank() >= 2)
    return fail(ErrorKind::Rank,
                std::string(name) + " reads a list of bytes, not an array of rank " + std::to_string(a0.rank()), span);
  // Comes before the type test, so an empty list of any type stands for no bytes, while an empty
  // matrix has been refused already.
  if (a0.count() == 0) return std::string();
  if (a0.dtype() != DType::Char)
    return fail(ErrorKind::Domain, std::string(name) + " reads bytes, so it takes a literal", span);
  const Array a = a0.densified();
  std::string out;
  out.reserve(a.count());
  for (char32_t c : a.elems<char32_t>()) {
    if (c > 255)
      return fail(ErrorKind::Domain, std::string(name) + " takes bytes, and " + quoted_char(c) + " is wider", span);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The bytes write_block gives for the value, counted through every path of
// shared boxes (exact numbers at their least): `scale` bytes of result each
// are refused past the ceiling before any is written.
Result<void> within_ceiling(const Array& y, nodes::u128 scale, Span span) {
  using nodes::u128;
  auto header = [](const Array& a) { return u128(8) * (4 + a.rank()); };
  const u128 bytes = nodes::fold<u128>(
      y,
      [&](const Array& a) -> u128 {
        const u128 n = a.count();
        switch (a.dtype()) {
          case DType::Bool:
          case DType::Char: return header(a) + 8 * (n / 8 + 1);
          case DType::Complex: return header(a) + 16 * n;
          // 48 is a table slot of 8 and a magnitude header of 40, which is all a zero takes. A
          // rational has two of each, so 96.
          case DType::Ext: return header(a) + 48 * n;
          case DType::Rat: return header(a) + 96 * n;
          default: return header(a) + 8 * n;
        }
      },
      [&](const Array& a, std::span<const u128> parts) {
        u128 total = header(a) + u128(8) * a.count();
        // A shared box counts once per path, so the total can double with each level of nesting;
        // hence the capped addition.
        for (u128 p : parts) total = nodes::add_capped(total, p);
        return total;
      });
  if (bytes * scale > limits::kCeiling) return fail(limits::too_many(bytes * scale, std::nullopt, span));
  return {};
}

Result<Array> binary_rep(const Array& y, Span span) {
  RR_CHECK(within_ceiling(y, 1, span));
  std::string out;
  RR_CHECK(write_block(y.densified(), out, span));
  return chars_of_bytes(out);
}

Result<Array> from_binary_rep(const Array& y, Span span) {
  RR_TRY(std::string bytes, byte_string(y, "3!:2", span));
  // The braces fill the fields in the order Reader declares them, so reordering those breaks this
  // line.
  Reader r{bytes, span, {}, {}, {}, 0};
  return r.block(0, 0);
}

Result<Array> hex_rep(const Array& y, Span span) {
  RR_CHECK(within_ceiling(y, 2, span));
  std::string out;
  RR_CHECK(write_block(y.densified(), out, span));
  static const char* digits = "0123456789abcdef";
  Vec<char32_t> v;
  v.reserve(out.size() * 2);
  for (char b : out) {
    const auto u = static_cast<unsigned char>(b);
    v.push_back(static_cast<char32_t>(digits[u >> 4]));
    v.push_back(static_cast<char32_t>(digits[u & 15]));
  }
  // write_block appends whole words, so the size divides by 8 and each word makes a row of 16
  // digits, low byte first. An integer scalar takes 40 bytes and gives 5 rows, the first being
  // e300000000000000.
  return Array::from_vec<char32_t>(std::move(v), Shape{out.size() / 8, 16});
}

}  // namespace rarare::foreign
