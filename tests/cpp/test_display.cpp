// Display text of arrays in both languages: numbers, simple layouts, sparse,
// nested boxes, and the default format's character tables.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "array/array.h"
#include "array/symbol.h"
#include "fmt/display.h"
#include "fmt/numbers.h"

namespace rarare {
namespace {

using fmt::PrintOptions;
using namespace std::string_literals;

// J and A live at namespace scope because the case tables below store pointers to them. The tests
// leave them unchanged: where another precision is needed, a copy is made, as with_pp and J3 do.
const PrintOptions J = fmt::j_options();
const PrintOptions A = fmt::apl_options();
const PrintOptions J3 = [] { PrintOptions o = fmt::j_options(); o.precision = 3; return o; }();
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

PrintOptions with_pp(PrintOptions o, uint8_t p) {
  o.precision = p;
  return o;
}

// ---- array builders

Array ints(std::vector<int64_t> v, Shape s) {
  return Array::from_vec<int64_t>(Vec<int64_t>(v.begin(), v.end()), std::move(s));
}
Array ints(std::vector<int64_t> v) {
  const Dim n = v.size();
  return ints(std::move(v), Shape{n});
}
// Shape{2, 2, 3} gives the values 0 to 11, so an element's value is its row-major position. The
// shape is read for its count first and moved only in the last call.
Array iota(Shape s) {
  std::vector<int64_t> v(s.count());
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int64_t>(i);
  return ints(std::move(v), std::move(s));
}
Array floats(std::vector<double> v) {
  const Dim n = v.size();
  return Array::from_vec<double>(Vec<double>(v.begin(), v.end()), Shape{n});
}
Array chars(std::u32string s, Shape shape) {
  return Array::from_vec<char32_t>(Vec<char32_t>(s.begin(), s.end()), std::move(shape));
}
Array chars(std::u32string s) {
  const Dim n = s.size();
  return chars(std::move(s), Shape{n});
}
Array ch(char32_t c) { return Array::scalar_char(c); }
Array num(int64_t x) { return Array::scalar_i64(x); }
Array box(Array a) { return Array::boxed(std::move(a)); }
Array boxes(std::vector<Array> v, Shape s) {
  return Array::from_vec<Array>(Vec<Array>(v.begin(), v.end()), std::move(s));
}
Array boxes(std::vector<Array> v) {
  const Dim n = v.size();
  return boxes(std::move(v), Shape{n});
}
Array syms(std::vector<std::string> names, Shape s) {
  Vec<Symbol> v;
  for (const auto& n : names) v.push_back(symbol::intern(n));
  return Array::from_vec<Symbol>(std::move(v), std::move(s));
}
BigInt big(const char* s) { return *BigInt::from_decimal(s); }
// The result is dereferenced without a test, so make must accept the pair. It does accept a
// denominator of 0: rat(1, 0) shows as _ in J.
Rat rat(int64_t n, int64_t d) { return *Rat::make(BigInt(n), BigInt(d)); }

// ---- number texts

struct FloatCase {
  double x;
  const char* j;
  const char* apl;
};

// Six significant digits decide both texts, but the styles leave plain notation at different
// sizes. 1234567.89 rounds to 1.23457e6, which J prints as it is and APL fills out to 1234570. APL
// stays plain for 123457000000 and turns to an exponent at 1e12; for small values J turns at
// 0.00001 and APL at 0.000001. Rounding can carry, so 9.9999996 becomes 10, and -0.0 loses its
// sign.
TEST(Numbers, FloatsAtDefaultPrecision) {
  const FloatCase cases[] = {
      {0.5, "0.5", "0.5"},
      {3.14159265, "3.14159", "3.14159"},
      {100.0, "100", "100"},
      {123456.7, "123457", "123457"},
      {1e6, "1e6", "1000000"},
      {1234567.89, "1.23457e6", "1234570"},
      {123456789012.0, "1.23457e11", "123457000000"},
      {1e12, "1e12", "1e12"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e_5", "0.00001"},
      {0.000001, "1e_6", "1e\u00AF6"},
      {-0.00001, "_1e_5", "\u00AF0.00001"},
      {-2.5, "_2.5", "\u00AF2.5"},
      {1.5e-7, "1.5e_7", "1.5e\u00AF7"},
      {5e-324, "4.94066e_324", "4.94066e\u00AF324"},
      {0.0, "0", "0"},
      {-0.0, "0", "0"},
      {kNaN, "_.", "\u00AF."},
      {kInf, "_", "\u221E"},
      {-kInf, "__", "\u00AF\u221E"},
      {9.9999996, "10", "10"},
      {-123.456e20, "_1.23456e22", "\u00AF1.23456e22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format_f64(c.x, J), c.j) << c.x;
    EXPECT_EQ(fmt::format_f64(c.x, A), c.apl) << c.x;
  }
}

// J turns to an exponent when the rounded value's power of ten reaches the precision. At 5 digits
// 99999.5 rounds up to 100000, power 5, so J gives 1e5 while APL gives 100000; at 10 digits 1e6
// stays 1000000. The exact double is what gets rounded: 0.125 at 2 digits is a true tie and goes
// to the even 0.12.
TEST(Numbers, FloatsAtOtherPrecisions) {
  struct Case {
    double x;
    uint8_t pp;
    const PrintOptions* o;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 1, &J, "2"},  // ties to even
      {-2.5, 1, &J, "_2"},
      {3.5, 1, &J, "4"},
      {0.125, 1, &J, "0.1"},
      {0.125, 2, &J, "0.12"},
      {1e308, 1, &J, "1e308"},
      {1234567.89, 10, &J, "1234567.89"},
      {1e6, 10, &J, "1000000"},
      {0.00001, 10, &J, "1e_5"},
      {1.0 / 3, 0, &J, "0.3"},  // 0 reads as 1
      {0.1, 200, &J, "0.10000000000000001"},  // above 17 reads as 17
      {0.1, 17, &A, "0.10000000000000001"},
      {3.14159, 3, &J, "3.14"},
      {99999.5, 5, &A, "100000"},
      {99999.5, 5, &J, "1e5"},
      {123.0, 2, &J, "1.2e2"},
      {123.0, 2, &A, "120"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format_f64(c.x, with_pp(*c.o, c.pp)), c.text) << c.x;
}

// The smallest int64 is here because its magnitude, 9223372036854775808, does not fit in an int64,
// so negating it cannot give the text. A complex number whose imaginary part is 0 or -0.0 shows
// its real part alone, and rat(4, 2) shows in lowest terms.
TEST(Numbers, AtomsOfEveryType) {
  struct Case {
    Array a;
    const char* j;
    const char* apl;
  };
  const Case cases[] = {
      {Array::scalar_bool(true), "1", "1"},
      {Array::scalar_bool(false), "0", "0"},
      {num(-7), "_7", "\u00AF7"},
      {num(std::numeric_limits<int64_t>::min()), "_9223372036854775808", "\u00AF9223372036854775808"},
      {Array::scalar(big("-123456789012345678901234567890")), "_123456789012345678901234567890",
       "\u00AF123456789012345678901234567890"},
      {Array::scalar(big("98765432109876543210")), "98765432109876543210", "98765432109876543210"},
      {Array::scalar(rat(1, 2)), "1r2", "1r2"},
      {Array::scalar(rat(-3, 4)), "_3r4", "\u00AF3r4"},
      {Array::scalar(rat(4, 2)), "2", "2"},
      {Array::scalar(rat(1, 0)), "_", "\u221E"},
      {Array::scalar(rat(-1, 0)), "__", "\u00AF\u221E"},
      {Array::scalar(Complex{3, 0}), "3", "3"},
      {Array::scalar(Complex{3, -0.0}), "3", "3"},
      {Array::scalar(Complex{0, 1}), "0j1", "0J1"},
      {Array::scalar(Complex{3, -4}), "3j_4", "3J\u00AF4"},
      {Array::scalar(Complex{1, kNaN}), "1j_.", "1J\u00AF."},
      {Array::scalar(Complex{-1.5, kInf}), "_1.5j_", "\u00AF1.5J\u221E"},
      {ch(U'x'), "x", "x"},
      {ch(U'\u2375'), "\u2375", "\u2375"},
      {Array::scalar(symbol::intern("abc")), "`abc", "`abc"},
      {Array::scalar(Symbol{0xFFFFFFF0u}), "`", "`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format_atom(c.a.data, 0, J), c.j) << c.a.debug();
    EXPECT_EQ(fmt::format_atom(c.a.data, 0, A), c.apl) << c.a.debug();
    EXPECT_EQ(fmt::format_array(c.a, J), c.j);
  }
}

// trim_fraction drops zeros only after a decimal point, and the point too when nothing is left
// behind it: 2.0 gives 2, but 1000 stays. format_complex_parts keeps a zero imaginary part, which
// format_atom leaves out.
TEST(Numbers, TextHelpers) {
  EXPECT_EQ(fmt::trim_fraction("100.00"), "100");
  EXPECT_EQ(fmt::trim_fraction("0.500"), "0.5");
  EXPECT_EQ(fmt::trim_fraction("2.0"), "2");
  EXPECT_EQ(fmt::trim_fraction("1000"), "1000");
  EXPECT_EQ(fmt::trim_fraction(""), "");
  EXPECT_EQ(fmt::with_sign("5", U'\u00AF'), "\u00AF5");
  EXPECT_EQ(fmt::with_sign("5", U'\U0001F600'), "\U0001F6005");
  EXPECT_EQ(fmt::format_i64(0, J), "0");
  EXPECT_EQ(fmt::format_complex_parts(Complex{2, 0}, J), "2j0");
}

// ---- simple layouts

struct Shown {
  const char* what;
  Array a;
  const PrintOptions* o;
  // A std::string and not a const char*, since one case expects a NUL in the middle of its text
  // and a C string would end there.
  std::string text;
};

void expect_shown(std::span<const Shown> cases) {
  for (const auto& c : cases) EXPECT_EQ(fmt::format_array(c.a, *c.o), c.text) << c.what;
}

// Numbers in tables are right-aligned with one width per column, taken over all planes: in the 2 2
// 3 case the first plane spreads out because 10 and 11 stand in the second. One blank line parts
// two planes and each further axis adds one more, so rank 4 has two blank lines between its halves
// and rank 5 three.
TEST(Display, SimpleArrays) {
  // Under J, characters that form UTF-8 bytes are joined, so C3 A9 prints as one letter, and bytes
  // that form none print as U+FFFD, with the cut-off E2 82 giving a single one. Under A they stay
  // separate characters. Symbols in a column are padded on the right, unlike numbers. The
  // column-major case stores 0 3 1 4 2 5 yet must print in row order.
  const Shown cases[] = {
      {"list", ints({1, 22, 333}), &J, "1 22 333"},
      {"column", ints({1, 22, 333}, Shape{3, 1}), &J, "  1\n 22\n333"},
      {"matrix", ints({1, -2, 30, 4}, Shape{2, 2}), &J, " 1 _2\n30  4"},
      {"matrix apl", ints({1, -2, 30, 4}, Shape{2, 2}), &A, " 1 \u00AF2\n30  4"},
      {"rank 3", iota(Shape{2, 2, 3}), &J, "0  1  2\n3  4  5\n\n6  7  8\n9 10 11"},
      {"rank 4", iota(Shape{2, 2, 1, 1}), &J, "0\n\n1\n\n\n2\n\n3"},
      {"rank 5", iota(Shape{2, 1, 2, 1, 1}), &J, "0\n\n1\n\n\n\n2\n\n3"},
      {"scalar", num(42), &J, "42"},
      {"booleans", Array::from_vec<uint8_t>(Vec<uint8_t>{1, 0, 1}), &J, "1 0 1"},
      {"floats", floats({0.5, -2.5, 1e6, 3}), &J, "0.5 _2.5 1e6 3"},
      {"floats apl", floats({0.5, -2.5, 1e6, 3}), &A, "0.5 \u00AF2.5 1000000 3"},
      {"float column", Array::from_vec<double>(Vec<double>{1.5, -kInf, 100, kNaN}, Shape{4, 1}), &J,
       "1.5\n __\n100\n _."},
      {"infinities apl", floats({kInf, -kInf}), &A, "\u221E \u00AF\u221E"},
      {"complex", Array::from_vec<Complex>(Vec<Complex>{{3, -4}, {0, 1}, {3, 0}}), &J, "3j_4 0j1 3"},
      {"complex table apl", Array::from_vec<Complex>(Vec<Complex>{{3, -4}, {0, 1}}, Shape{2, 1}), &A,
       "3J\u00AF4\n 0J1"},
      {"big and rat", Array::from_vec<Rat>(Vec<Rat>{rat(1, 2), rat(-10, 1), rat(7, 3)}, Shape{3, 1}), &J,
       "1r2\n_10\n7r3"},
      {"ext list", Array::from_vec<BigInt>(Vec<BigInt>{big("-1"), big("100000000000000000000")}), &A,
       "\u00AF1 100000000000000000000"},
      {"char list", chars(U"hello world"), &J, "hello world"},
      {"char matrix", chars(U"abcdef", Shape{2, 3}), &J, "abc\ndef"},
      {"char rank 3", chars(U"abcd", Shape{2, 2, 1}), &J, "a\nb\n\nc\nd"},
      {"char rank 4", chars(U"abcd", Shape{2, 2, 1, 1}), &A, "a\n\nb\n\n\nc\n\nd"},
      {"char scalar", ch(U'z'), &A, "z"},
      {"newline in chars", chars(U"a\nb"), &J, "a\nb"},
      {"nul dropped in J", chars(U"a\0b"s), &J, "ab"},
      {"nul kept in APL", chars(U"a\0b"s), &A, std::string("a\0b", 3)},
      {"byte text", chars(U"\u00C3\u00A9"), &J, "\u00E9"},
      {"byte text off", chars(U"\u00C3\u00A9"), &A, "\u00C3\u00A9"},
      {"invalid bytes", chars(U"a\u00FF\u00E2\u0082b"), &J, "a\uFFFD\uFFFDb"},
      {"symbols column", syms({"a", "bcd"}, Shape{2, 1}), &J, "`a  \n`bcd"},
      {"symbols table", syms({"a", "bcd", "ef", "g"}, Shape{2, 2}), &A, "`a  `bcd\n`ef `g  "},
      {"symbol list", syms({"x", "yy"}, Shape{2}), &J, "`x `yy"},
      {"column major", Array::col_major(Shape{2, 3}, Data::from_vec<int64_t>(Vec<int64_t>{0, 3, 1, 4, 2, 5})),
       &J, "0 1 2\n3 4 5"},
  };
  expect_shown(cases);
}

// One axis of 0 is enough for empty text: 3 0 does not print three blank lines. Inside a box, or
// through format_chars, the same shape keeps its three rows.
TEST(Display, EmptyArraysShowNothing) {
  const Array empties[] = {
      Array::empty(DType::I64), Array::empty(DType::Char), Array::empty(DType::Box),
      ints({}, Shape{3, 0}), ints({}, Shape{0, 3}), ints({}, Shape{2, 0, 4}),
      boxes({}, Shape{0, 2}),
  };
  for (const auto& a : empties) {
    EXPECT_EQ(fmt::format_array(a, J), "") << a.debug();
    EXPECT_EQ(fmt::format_array(a, A), "") << a.debug();
  }
}

TEST(Display, WidthAndPlaneBreaks) {
  EXPECT_EQ(fmt::width("abc", J), 3u);
  EXPECT_EQ(fmt::width("\u00C3\u00A9", J), 1u);  // byte text: the continuation byte is not counted
  EXPECT_EQ(fmt::width("\u00C3\u00A9", A), 2u);
  EXPECT_EQ(fmt::width("\u2375\u00AF1", A), 3u);
  const Dim lead[] = {2, 2, 2};
  // The result is the number of newlines before plane r: 2 as a rule, and one more for each axis
  // that r completes, counted from the last. So 2 fills one axis and gives 3, 4 fills two and
  // gives 4, and 6 fills only one again.
  EXPECT_EQ(fmt::plane_break(lead, 1), 2u);
  EXPECT_EQ(fmt::plane_break(lead, 2), 3u);
  EXPECT_EQ(fmt::plane_break(lead, 4), 4u);
  EXPECT_EQ(fmt::plane_break(lead, 6), 3u);
  const char32_t bytes[] = {0xC3, 0xA9, 0x263A};
  EXPECT_EQ(fmt::text_of(bytes, true), "\u00E9\u263A");
  EXPECT_EQ(fmt::text_of(bytes, false), "\u00C3\u00A9\u263A");
  // The cut-off start E2 82 becomes one replacement character, while C0 AF and ED A0 80 get one
  // per byte. The literal is split before b and c because those letters are hex digits and would
  // be read as part of the escape.
  EXPECT_EQ(fmt::utf8_lossy("a\xE2\x82" "b\xC0\xAF" "c\xED\xA0\x80"), "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD");
}

// ---- sparse

Array sparse_of(Shape shape, std::vector<int64_t> vals, std::vector<uint64_t> axes,
                std::vector<uint64_t> idx, uint64_t entries) {
  // indices holds one row per entry with a number for each sparse axis, laid end to end, and vals
  // holds each entry's whole cell over the remaining axes. With Shape{3, 2}, axes {0} and idx {0,
  // 2}, the values {1, 2, 30, 4} are rows 0 and 2; row 1 is not stored.
  Sparse s;
  s.axes = std::move(axes);
  s.indices = std::move(idx);
  s.fill = Data::fill_of(DType::I64);
  s.entries = entries;
  return Array::sparse(std::move(shape), Data::from_vec<int64_t>(Vec<int64_t>(vals.begin(), vals.end())),
                       std::move(s));
}

// Only stored cells are printed, each after its indices and a bar. Widths are shared across
// entries, so -70 makes 5 take three places. A cell of rank 2 shows its index on its first line
// alone, and the blank line between two cells still carries the bar.
TEST(Display, Sparse) {
  const Shown cases[] = {
      {"both axes sparse", sparse_of(Shape{3, 4}, {5, 7}, {0, 1}, {0, 1, 2, 3}, 2), &J, "0 1 | 5\n2 3 | 7"},
      {"index widths", sparse_of(Shape{12, 4}, {5, -70}, {0, 1}, {1, 1, 10, 3}, 2), &J,
       " 1 1 |   5\n10 3 | _70"},
      {"rows sparse", sparse_of(Shape{3, 2}, {1, 2, 30, 4}, {0}, {0, 2}, 2), &J, "0 |  1 2\n2 | 30 4"},
      {"planes sparse", sparse_of(Shape{5, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {0}, {1, 4}, 2), &J,
       "1 | 1 2\n  | 3 4\n  |    \n4 | 5 6\n  | 7 8"},
      {"no stored cells", sparse_of(Shape{3, 4}, {}, {0, 1}, {}, 0), &J, ""},
  };
  expect_shown(cases);
}

// ---- nested arrays, J

TEST(Display, BoxesJ) {
  const Array m2 = ints({1, 2, 3, 4}, Shape{2, 2});
  // Items sit at the top left of their cells; a column is as wide as its widest item and a row as
  // tall as its tallest. Empty items keep their extent: 3 0 takes no columns but three lines, so 7
  // gets two blank lines below it, while 0 3 takes three columns and no lines. A control character
  // becomes one blank, which keeps a newline from breaking the frame.
  const Shown cases[] = {
      {"boxed list", box(ints({1, 2, 3})), &J, "+-----+\n|1 2 3|\n+-----+"},
      {"number and text", boxes({num(1), chars(U"ab")}), &J, "+-+--+\n|1|ab|\n+-+--+"},
      {"matrix beside number", boxes({m2, num(5)}), &J, "+---+-+\n|1 2|5|\n|3 4| |\n+---+-+"},
      {"2 by 2", boxes({num(1), num(22), chars(U"abc"), num(4)}, Shape{2, 2}), &J,
       "+---+--+\n|1  |22|\n+---+--+\n|abc|4 |\n+---+--+"},
      {"two deep", box(box(num(1))), &J, "+---+\n|+-+|\n||1||\n|+-+|\n+---+"},
      {"three deep", box(box(box(num(1)))), &J,
       "+-----+\n|+---+|\n||+-+||\n|||1|||\n||+-+||\n|+---+|\n+-----+"},
      {"mixed depth list", boxes({num(1), box(chars(U"xy"))}), &J,
       "+-+----+\n|1|+--+|\n| ||xy||\n| |+--+|\n+-+----+"},
      {"empty 3 0", boxes({ints({}, Shape{3, 0}), num(7)}), &J, "++-+\n||7|\n|| |\n|| |\n++-+"},
      {"empty 0 3", boxes({ints({}, Shape{0, 3}), ints({}, Shape{0, 3})}), &J, "+---+---+\n+---+---+"},
      {"empty list", box(Array::empty(DType::I64)), &J, "++\n||\n++"},
      {"rank 3", boxes({num(1), num(2), num(3), num(4)}, Shape{2, 1, 2}), &J,
       "+-+-+\n|1|2|\n+-+-+\n\n+-+-+\n|3|4|\n+-+-+"},
      {"controls blanked", boxes({chars(U"a\tb\nc\rd\0e\bf"s)}), &J,
       "+-----------+\n|a b c d e f|\n+-----------+"},
      {"byte text", box(chars(U"\u00C3\u00A9")), &J, "+-+\n|\u00E9|\n+-+"},
      {"nested matrix", box(chars(U"abcd", Shape{2, 2})), &J, "+--+\n|ab|\n|cd|\n+--+"},
      {"symbols", boxes({syms({"a"}, Shape{}), syms({"bb", "c"}, Shape{2})}), &J,
       "+--+------+\n|`a|`bb `c|\n+--+------+"},
      {"negative numbers", box(floats({-1.5, 2})), &J, "+------+\n|_1.5 2|\n+------+"},
  };
  expect_shown(cases);
}

// Runs f on a thread with a 256 KiB stack.
void on_small_stack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // With 600 levels to print, one stack frame per level would have to stay below about 436 bytes
  // to fit in 256 KiB.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // pthread_create takes a plain function pointer, and a lambda without captures converts to one.
  // The address of f stays valid because the join below comes before the return.
  auto body = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Display, DeepNestingNeedsNoDeepStack) {
  const size_t depth = 600;
  Array chain = num(1);
  Array list = num(1);
  // chain becomes 1 boxed 600 times, and list a pair of the previous list and 2. Both are built on
  // the normal stack; only the formatting runs on the small one.
  for (size_t i = 0; i < depth; ++i) {
    chain = box(chain);
    list = boxes({list, num(2)});
  }
  std::string j, apl_chain, apl_list;
  on_small_stack([&] {
    j = fmt::format_array(chain, J);
    apl_chain = fmt::format_array(chain, A);
    apl_list = fmt::format_array(list, A);
  });
  const auto lines = fmt::split_lines(j);
  // Each level adds a line above and one below the number's own line: 2 * 600 + 1 = 1201. The
  // count is asserted because the next check indexes the middle line.
  ASSERT_EQ(lines.size(), 2 * depth + 1);
  EXPECT_EQ(lines[depth], std::string(depth, '|') + "1" + std::string(depth, '|'));
  EXPECT_EQ(lines[0], "+" + std::string(2 * depth - 1, '-') + "+");
  EXPECT_EQ(apl_chain, "1");
  // Each level: a margin, the inner vector, two blanks, 2 and a margin.
  std::string want = "1 2";
  // The loop starts at 1 because the innermost pair holds two simple scalars and prints without
  // margins. The next level gives " 1 2  2 ".
  for (size_t i = 1; i < depth; ++i) want = " " + want + "  2 ";
  EXPECT_EQ(apl_list, want);
}

// ---- nested arrays, APL

TEST(Display, NestedApl) {
  const Array m2 = ints({1, 2, 3, 4}, Shape{2, 2});
  // A simple array keeps plain spacing, and neighbouring characters touch: 1 ab 2. Once an item is
  // itself an array, the line gets a blank at both ends and a numeric vector brings one on each
  // side, so 1 (2 3) 4 prints as " 1  2 3  4 ". Numbers beside a matrix stand on its first line.
  // Control characters are kept in a simple line but become blanks in a nested one.
  const Shown cases[] = {
      {"simple scalars", boxes({num(1), ch(U'a'), ch(U'b'), num(2)}), &A, "1 ab 2"},
      {"simple matrix", boxes({num(1), ch(U'a'), num(22), ch(U'b')}, Shape{2, 2}), &A, " 1 a\n22 b"},
      {"two vectors", boxes({ints({1, 2}), ints({3, 4})}), &A, " 1 2  3 4 "},
      {"number vector number", boxes({num(1), ints({2, 3}), num(4)}), &A, " 1  2 3  4 "},
      {"two strings", boxes({chars(U"ab"), chars(U"cd")}), &A, " ab cd "},
      {"string and char", boxes({chars(U"ab"), ch(U'c')}), &A, " ab c "},
      {"negative", boxes({ints({-1, 2}), floats({-0.5})}), &A, " \u00AF1 2  \u00AF0.5 "},
      {"matrix item", boxes({num(1), m2}), &A, " 1   1 2 \n     3 4 "},
      {"enclosed first", boxes({box(box(ints({1, 2}))), num(3)}), &A, "  1 2  3 "},
      {"enclosed last", boxes({num(3), box(ints({1, 2}))}), &A, " 3  1 2 "},
      {"enclosed scalar", box(ints({1, 2})), &A, " 1 2 "},
      {"simple enclosed", box(num(5)), &A, "5"},
      {"deep", boxes({num(1), boxes({num(2), ints({3, 4})})}), &A, " 1   2  3 4  "},
      {"matrix of vectors", boxes({ints({1, 2}), num(3), ints({4, 5, 6}), num(7)}, Shape{2, 2}), &A,
       " 1 2   3 \n 4 5 6 7 "},
      {"rank 3", boxes({ints({1, 2}), num(3), num(4), num(5)}, Shape{2, 1, 2}), &A, " 1 2 3 \n\n 4   5 "},
      {"controls in simple line", boxes({ch(U'a'), ch(U'\n'), ch(U'b')}), &A, "a\nb"},
      {"controls in nested line", boxes({chars(U"a\tb"), ints({1, 2})}), &A, " a b  1 2 "},
      {"empty item", boxes({Array::empty(DType::I64), num(1)}), &A, "   1 "},
  };
  expect_shown(cases);
}

// ---- the default format

struct Table {
  const char* what;
  Array a;
  const PrintOptions* o;
  Shape shape;
  std::u32string rows;  // row-major, padded
};

// The result is a character array and not a string with newlines: its last axis is the line width,
// and shorter lines are padded to it. The 2 2 matrix gives shape 2 5 with the rows " 1 _2" and "30
// 4". Leading axes stay axes, so no blank lines part the planes. In the byte text row the frame is
// drawn three wide, as the two bytes count as one, but the middle line has four elements, so the
// frame is padded.
TEST(FormatChars, Tables) {
  const Table cases[] = {
      {"number", num(5), &J, Shape{1}, U"5"},
      {"list", ints({1, 2, 3}), &J, Shape{5}, U"1 2 3"},
      {"matrix", ints({1, -2, 30, 4}, Shape{2, 2}), &J, Shape{2, 5}, U" 1 _230  4"},
      {"rank 3", iota(Shape{2, 2, 2}), &J, Shape{2, 2, 3}, U"0 12 34 56 7"},
      {"empty 3 0", ints({}, Shape{3, 0}), &J, Shape{3, 0}, U""},
      {"empty 0 3", ints({}, Shape{0, 3}), &J, Shape{0, 3}, U""},
      {"boxed scalar", box(num(1)), &J, Shape{3, 3}, U"+-+|1|+-+"},
      {"2 by 2 boxes", boxes({num(1), num(2), num(3), num(4)}, Shape{2, 2}), &J, Shape{5, 5},
       U"+-+-+|1|2|+-+-+|3|4|+-+-+"},
      {"rank 3 boxes", boxes({num(1), num(2)}, Shape{2, 1, 1}), &J, Shape{2, 3, 3},
       U"+-+|1|+-++-+|2|+-+"},
      {"apl simple vector", boxes({num(1), ch(U'a'), num(2)}), &A, Shape{5}, U"1 a 2"},
      {"apl vector with matrix", boxes({num(1), ints({1, 2, 3, 4}, Shape{2, 2})}), &A, Shape{2, 9},
       U" 1   1 2      3 4 "},
      {"precision", Array::scalar_f64(3.14159), &J3, Shape{4}, U"3.14"},
      {"byte text stays bytes", box(chars(U"\u00C3\u00A9")), &J, Shape{3, 4},
       U"+-+ |\u00C3\u00A9|+-+ "},
      {"sparse", sparse_of(Shape{3, 2}, {1, 2, 30, 4}, {0}, {0, 2}, 2), &J, Shape{2, 8}, U"0 |  1 22 | 30 4"},
      {"sparse without cells", sparse_of(Shape{3, 4}, {}, {0, 1}, {}, 0), &J, Shape{0, 0}, U""},
  };
  for (const auto& c : cases) {
    const Array got = fmt::format_chars(c.a, *c.o);
    ASSERT_EQ(got.dtype(), DType::Char) << c.what;
    EXPECT_EQ(got.shape, c.shape) << c.what << " " << got.shape.debug();
    const auto cs = got.elems<char32_t>();
    EXPECT_EQ(std::u32string(cs.begin(), cs.end()), c.rows) << c.what;
  }
}

TEST(FormatChars, CharactersComeBackUnchanged) {
  const Array cases[] = {chars(U"abc"), Array::empty(DType::Char), chars(U"abcdefgh", Shape{2, 2, 2})};
  for (const auto& a : cases) {
    const Array got = fmt::format_chars(a, J);
    EXPECT_EQ(got.shape, a.shape);
    EXPECT_TRUE(got.data == a.data);
  }
}

}  // namespace
}  // namespace rarare
