// Exact rationals and big-integer routines.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array/exact.h"
#include "array/rat.h"

using namespace rarare;

namespace {

// Dereferences without a check, so the text must be valid decimal.
BigInt big(const char* s) { return *BigInt::from_decimal(s); }
// Setting bit k of a fresh zero gives 2^k without any multiplication.
BigInt pow2(unsigned long k) { BigInt r; mpz_setbit(r.raw(), k); return r; }

// Reads a text form back: "5", "-3r4", "_", "__".
Rat rat(const std::string& s) {
  // The infinities are stored as 1 and -1 over a denominator of 0.
  if (s == "_") return *Rat::make(1, 0);
  if (s == "__") return *Rat::make(-1, 0);
  auto r = s.find('r');
  if (r == std::string::npos) return Rat::from_int(big(s.c_str()));
  // Goes through make, so the text need not be in lowest terms, but "0r0" must not be passed: make
  // returns nothing for it and the result is dereferenced.
  return *Rat::make(big(s.substr(0, r).c_str()), big(s.substr(r + 1).c_str()));
}
// A refusal becomes the text "none", which lets the tables below list values and refusals in the
// same column.
std::string show(const std::optional<Rat>& r) { return r ? r->to_string() : "none"; }
std::string show(const std::optional<BigInt>& r) { return r ? r->to_decimal() : "none"; }

// Tells 0.0 from -0.0, which == treats as equal, and accepts a NaN for any other NaN whatever its
// payload.
bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

}  // namespace

TEST(BigIntText, RoundTripsAndRejects) {
  EXPECT_EQ(big("-123456789012345678901234567890").to_decimal(), "-123456789012345678901234567890");
  EXPECT_EQ(BigInt(-255).to_hex(), "-ff");
  EXPECT_EQ(BigInt::from_hex("-FF")->to_decimal(), "-255");
  // Only an optional minus followed by digits is accepted: no plus sign, spaces, base prefix or
  // trailing characters.
  for (const char* bad : {"", "-", "+1", " 1", "1 ", "12a", "--1", "0x1"}) {
    EXPECT_FALSE(BigInt::from_decimal(bad)) << bad;
  }
  EXPECT_FALSE(BigInt::from_hex("fg"));
}

// GMP's own decimal text, in one call.
std::string gmp_decimal(const BigInt& v) {
  // Given a null buffer, GMP allocates the string with its current allocator. That is malloc by
  // default, which is why free is the match; a custom GMP allocator would need its own release
  // function.
  char* t = mpz_get_str(nullptr, 10, v.raw());
  std::string s = t;
  free(t);
  return s;
}

TEST(BigIntText, LargeDecimalMatchesOneCall) {
  // Random sizes either side of the split, runs of zeros that land on the
  // split points, powers of ten and their neighbours, both signs.
  gmp_randstate_t rs;
  gmp_randinit_mt(rs);
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  gmp_randseed_ui(rs, 7);
  std::vector<BigInt> vs;
  for (unsigned long bits : {262143ul, 262144ul, 300000ul, 1000003ul, 2500000ul}) {
    BigInt r;
    mpz_urandomb(r.raw(), rs, bits);
    // mpz_urandomb may return a shorter number. Forcing the top bit makes the length exactly bits,
    // which matters for sizes chosen next to a boundary such as 262143 and 262144.
    mpz_setbit(r.raw(), bits - 1);
    vs.push_back(r);
    mpz_rrandomb(r.raw(), rs, bits);  // long runs of ones and zeros
    vs.push_back(r);
  }
  for (unsigned long d : {4096ul * 20, 4096ul * 64, 4096ul * 64 + 1, 400000ul}) {
    BigInt t;
    mpz_ui_pow_ui(t.raw(), 10, d);
    vs.push_back(t);
    vs.push_back(t - BigInt(1));
    vs.push_back(t + BigInt(1));
    BigInt u = t * t;
    // With t = 10^d this is 10^(2d) + 10^d. Any block that is converted separately must keep its
    // leading zeros, or the text comes out too short.
    vs.push_back(u + t);  // a block of zeros between two ones
  }
  gmp_randclear(rs);
  for (const BigInt& v : vs) {
    // Prints the bit length on failure, as the number itself can run to hundreds of thousands of
    // digits.
    EXPECT_EQ(v.to_decimal(), gmp_decimal(v)) << v.bit_length();
    const BigInt n = -v;
    EXPECT_EQ(n.to_decimal(), gmp_decimal(n)) << v.bit_length();
  }
}

TEST(RatMake, ReducesAndRefusesZeroOverZero) {
  struct Case { int64_t n, d; const char* want; };
  // make divides out the common factor and moves the sign to the numerator: 6/-4 becomes 3/-2 and
  // then -3r2. Zero loses the sign of its denominator, while a zero denominator leaves an infinity
  // with the numerator's sign.
  for (const Case& c : std::vector<Case>{{6, -4, "-3r2"}, {0, 5, "0"}, {0, -5, "0"}, {-7, 0, "__"},
                                         {7, 0, "_"}, {10, 5, "2"}, {1, -3, "-1r3"}}) {
    auto r = Rat::make(c.n, c.d);
    ASSERT_TRUE(r) << c.n << "/" << c.d;
    EXPECT_EQ(r->to_string(), c.want);
  }
  EXPECT_FALSE(Rat::make(0, 0));
  // The magnitude over zero is dropped, so there is a single stored form for each infinity and
  // comparing fields is enough.
  EXPECT_EQ(Rat::make(-7, 0)->num, -1);
  EXPECT_EQ(Rat::make(6, -4)->debug(), "Rat { num: -3, den: 2 }");
}

TEST(RatArith, Table) {
  struct Case { char op; const char *a, *b, *want; };
  // Zero wins over infinity in a product, and 0/0 is 0, though Rat::make refuses that pair. A
  // nonzero value over 0 is an infinity with the value's sign. Only opposite infinities added,
  // equal ones subtracted, and infinity over infinity have no answer.
  const std::vector<Case> cases = {
      {'+', "1r2", "1r3", "5r6"}, {'+', "1r2", "1r2", "1"},     {'+', "_", "5", "_"},
      {'+', "5", "__", "__"},     {'+', "_", "__", "none"},     {'+', "_", "_", "_"},
      {'+', "7", "-9", "-2"},     {'-', "_", "_", "none"},      {'-', "_", "__", "_"},
      {'-', "1r2", "1r3", "1r6"}, {'-', "3", "5", "-2"},
      {'*', "0", "_", "0"},       {'*', "-2", "_", "__"},       {'*', "__", "__", "_"},
      {'*', "2r3", "3r4", "1r2"}, {'*', "__", "0", "0"},
      {'/', "0", "0", "0"},       {'/', "3", "0", "_"},         {'/', "-3", "0", "__"},
      {'/', "_", "-2", "__"},     {'/', "__", "0", "__"},       {'/', "_", "0", "_"},
      {'/', "__", "-1r2", "_"},   {'/', "5", "_", "0"},         {'/', "5", "__", "0"},
      {'/', "_", "_", "none"},    {'/', "2r3", "-4r9", "-3r2"},
  };
  for (const Case& c : cases) {
    Rat a = rat(c.a), b = rat(c.b);
    std::optional<Rat> r = c.op == '+' ? Rat::add(a, b) : c.op == '-' ? Rat::sub(a, b)
                         : c.op == '*' ? Rat::mul(a, b) : Rat::div(a, b);
    EXPECT_EQ(show(r), c.want) << c.a << " " << c.op << " " << c.b;
  }
}

TEST(RatUnary, RecipNegAbsToIntCeil) {
  EXPECT_EQ(show(rat("0").recip()), "_");
  EXPECT_EQ(show(rat("__").recip()), "0");
  EXPECT_EQ(show(rat("-2r3").recip()), "-3r2");
  EXPECT_EQ(rat("_").neg().to_string(), "__");
  EXPECT_EQ(rat("__").abs().to_string(), "_");
  EXPECT_EQ(rat("-3r4").abs().to_string(), "3r4");
  EXPECT_EQ(show(rat("-12").to_int()), "-12");
  EXPECT_EQ(show(rat("1r2").to_int()), "none");
  EXPECT_EQ(show(rat("_").to_int()), "none");
  struct Case { const char *a, *want; };
  // Rounds toward positive infinity, so -7r2, which is -3.5, gives -3 and -1r3 gives 0. An
  // infinity has no integer ceiling.
  for (const Case& c : std::vector<Case>{{"7r2", "4"}, {"-7r2", "-3"}, {"5", "5"}, {"-1r3", "0"},
                                         {"_", "none"}, {"__", "none"}}) {
    EXPECT_EQ(show(rat(c.a).ceil()), c.want) << c.a;
  }
}

TEST(RatPow, ValuesAndBitBudget) {
  struct Case { const char* a; int64_t e; const char* want; };
  // Exponent 0 gives 1 even for an infinity, and 0 to a negative power is "_" whether the exponent
  // is odd or even. The large rows fit a budget of 2^26 for bit length times exponent: 2 has two
  // bits and stops after 2^25, 1 has one bit and stops after 2^26. An exponent of 2^32 would look
  // like 0 if cut to 32 bits, and the int64 minimum has no positive counterpart.
  const std::vector<Case> cases = {
      {"2r3", 3, "8r27"}, {"2r3", -2, "9r4"}, {"0", 0, "1"},     {"_", 0, "1"},
      {"0", -1, "_"},     {"0", -2, "_"},     {"__", 3, "__"},   {"__", 2, "_"},
      {"__", -1, "0"},    {"-1r2", -3, "-8"}, {"0", 5, "0"},
      {"2", (1 << 25) + 1, "none"},           {"1", (1 << 26) + 1, "none"},
      {"-1", (1 << 26) + 1, "none"},          {"0", (1 << 26) + 1, "none"},
      {"1", 1 << 26, "1"},                    {"1", -(1 << 26), "1"},
      {"1", int64_t{1} << 32, "none"},        {"1", -(int64_t{1} << 32), "none"},
      {"1", std::numeric_limits<int64_t>::min(), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(rat(c.a).pow(c.e)), c.want) << c.a << "^" << c.e;
  // Large powers, built by squaring, against GMP's one call.
  for (const char* b : {"3", "-7", "10", "-12", "96", "123456789012345678901234567", "4294967296", "-1r3", "10r81"}) {
    // A pure power of two, two large odd exponents and a small one, so that squaring is tried with
    // and without extra multiplications.
    for (int64_t e : {1 << 18, 99999, 300001, 13}) {
      const Rat x = rat(b);
      auto p = x.pow(e);
      ASSERT_TRUE(p) << b << "^" << e;
      BigInt n, d;
      // Powers of coprime numbers stay coprime, so numerator and denominator can be raised
      // separately and compared without reducing.
      mpz_pow_ui(n.raw(), x.num.raw(), static_cast<unsigned long>(e));
      mpz_pow_ui(d.raw(), x.den.raw(), static_cast<unsigned long>(e));
      EXPECT_TRUE(p->num == n && p->den == d) << b << "^" << e;
    }
  }
  auto big_pow = rat("2").pow(1 << 25);  // B = 2: exactly at the budget
  ASSERT_TRUE(big_pow);
  EXPECT_EQ(big_pow->num, pow2(1 << 25));
  EXPECT_EQ(big_pow->den, 1);
}

TEST(RatSqrt, Table) {
  struct Case { const char *a, *want; };
  // The root must be exact, so both parts have to be perfect squares: 9r4 passes, while 4r3 fails
  // on its denominator.
  for (const Case& c : std::vector<Case>{{"9r4", "3r2"}, {"2", "none"}, {"-1r4", "none"}, {"0", "0"},
                                         {"_", "_"}, {"__", "none"}, {"4r3", "none"}}) {
    EXPECT_EQ(show(rat(c.a).sqrt()), c.want) << c.a;
  }
}

TEST(RatCmp, TotalOrderWithInfinities) {
  BigInt googol;
  mpz_ui_pow_ui(googol.raw(), 10, 100);
  // Must stay strictly ascending, because the loops take the order of the indices as the expected
  // result for each pair. The values of 10^100 check that a huge finite number still lies inside
  // the infinities.
  const std::vector<Rat> asc = {rat("__"), Rat::from_int(-googol), rat("-1r3"), rat("0"), rat("1r3"),
                                rat("1r2"), Rat::from_int(googol), rat("_")};
  for (size_t i = 0; i < asc.size(); ++i) {
    for (size_t j = 0; j < asc.size(); ++j) {
      EXPECT_EQ(Rat::cmp(asc[i], asc[j]), i <=> j) << i << " " << j;
    }
  }
  // Both sides are stored as 1 over 0, so infinities built from different numerators compare
  // equal.
  EXPECT_EQ(Rat::cmp(rat("_"), *Rat::make(5, 0)), std::strong_ordering::equal);
}

TEST(RatFmt, TextForms) {
  EXPECT_EQ(Rat::from_int(5).to_string(), "5");
  EXPECT_EQ(Rat::from_int(-5).to_string(), "-5");
  EXPECT_EQ(Rat::from_int(0).to_string(), "0");
  EXPECT_EQ(Rat::make(-3, 4)->to_string(), "-3r4");
  EXPECT_EQ(Rat::make(1, 0)->to_string(), "_");
  EXPECT_EQ(Rat::make(-1, 0)->to_string(), "__");
  std::string out = "x=";
  // fmt appends and leaves the text already in the string alone.
  Rat::make(7, 2)->fmt(out);
  EXPECT_EQ(out, "x=7r2");
}

TEST(RatioToF64, SmallAndScaledPaths) {
  // Needs same_bits, since a plain comparison would also accept -0.0.
  EXPECT_TRUE(same_bits(exact::ratio_to_f64(0, 0), 0.0));
  EXPECT_EQ(exact::ratio_to_f64(1, 0), INFINITY);
  EXPECT_EQ(exact::ratio_to_f64(-1, 0), -INFINITY);
  EXPECT_EQ(exact::ratio_to_f64(1, 3), 1.0 / 3.0);
  EXPECT_EQ(exact::ratio_to_f64(3, -4), -0.75);
  BigInt p1999 = pow2(1999), p2000 = pow2(2000);
  // Neither operand fits in a double, so converting each one first would give infinity over
  // infinity. The true quotient, 2 + 2^-1999, rounds to 2.
  EXPECT_EQ(exact::ratio_to_f64(p2000 + 1, p1999), 2.0);
  EXPECT_TRUE(same_bits(exact::ratio_to_f64(1, p2000), 0.0));
  // A quotient too small for a double becomes zero but keeps its sign.
  EXPECT_TRUE(same_bits(exact::ratio_to_f64(-1, p2000), -0.0));
  EXPECT_EQ(exact::ratio_to_f64(pow2(1100), pow2(1000)), std::ldexp(1.0, 100));
  EXPECT_EQ(exact::ratio_to_f64(-pow2(3000), 3), -INFINITY);
}

TEST(F64Exact, ExactValues) {
  auto tenth = exact::f64_exact(0.1);
  ASSERT_TRUE(tenth);
  // The double nearest to 0.1 is 3602879701896397 / 2^55. The odd numerator shows that the
  // fraction is fully reduced.
  EXPECT_EQ(tenth->den, pow2(55));
  EXPECT_TRUE(mpz_odd_p(tenth->num.raw()));
  EXPECT_EQ(tenth->num.bit_length(), 52u);
  EXPECT_EQ(exact::ratio_to_f64(tenth->num, tenth->den), 0.1);
  auto tiny = exact::f64_exact(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny->num, 1);
  // The smallest subnormal is 2^-1074, so this is the largest denominator a double can need.
  EXPECT_EQ(tiny->den, pow2(1074));
  // A rational has no negative zero, so the sign is lost here.
  EXPECT_EQ(show(exact::f64_exact(-0.0)), "0");
  EXPECT_EQ(show(exact::f64_exact(-0.75)), "-3r4");
  EXPECT_EQ(show(exact::f64_exact(1e20)), "100000000000000000000");
  EXPECT_EQ(exact::f64_exact(0x1p1000)->num, pow2(1000));
  EXPECT_FALSE(exact::f64_exact(INFINITY));
  EXPECT_FALSE(exact::f64_exact(NAN));
}

TEST(F64ToRat, Convergents) {
  struct Case { double x; const char* want; };
  // Unlike f64_exact, this looks for a simple fraction close to the double. 0.30000000000000004 is
  // a different double from 0.3, yet it gives 3r10, so converting back need not return the same
  // bits.
  const std::vector<Case> cases = {
      {0.1, "1r10"},       {0.30000000000000004, "3r10"}, {1e-10, "1r10000000000"},
      {123456.789, "123456789r1000"}, {-0.75, "-3r4"},    {2.0, "2"},
      {-0.0, "0"},         {INFINITY, "_"},               {-INFINITY, "__"},
      {1.0 / 3.0, "1r3"},  {-2.5, "-5r2"},                {3.141592653589793, "5419351r1725033"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(exact::f64_to_rat(c.x)), c.want) << c.x;
  EXPECT_FALSE(exact::f64_to_rat(NAN));
  // 3 × 2^-1074: the second convergent, 1 / ⌊2^1074 / 3⌋, is already close enough.
  auto r = exact::f64_to_rat(std::numeric_limits<double>::denorm_min() * 3);
  ASSERT_TRUE(r);
  BigInt q;
  // 2^1074 leaves remainder 1 when divided by 3, so the expected denominator is rounded down and
  // the fraction is only near the input.
  mpz_fdiv_q_ui(q.raw(), pow2(1074).raw(), 3);
  EXPECT_EQ(r->num, 1);
  EXPECT_EQ(r->den, q);
}

TEST(RatResidueGcdLcm, Table) {
  struct Case { char op; const char *a, *b, *want; };
  // For '%' the first operand is the modulus and the result takes its sign: -1r3 into 1r2 has
  // floored quotient -2, leaving 1r2 - 2r3 = -1r6. A zero modulus returns the value unchanged. The
  // gcd is never negative, as for 2r3 and 4r9, where 6r9 and 4r9 share 2r9. The lcm keeps the sign
  // of the product, so -2 and 3 give -6.
  const std::vector<Case> cases = {
      {'%', "3", "7", "1"},      {'%', "-3", "7", "-2"},   {'%', "3", "-7", "2"},
      {'%', "1r2", "7r4", "1r4"}, {'%', "0", "7r4", "7r4"}, {'%', "0", "_", "_"},
      {'%', "_", "5", "5"},      {'%', "__", "5", "5"},    {'%', "3", "_", "none"},
      {'%', "_", "_", "none"},   {'%', "-1r3", "1r2", "-1r6"},
      {'g', "2r3", "4r9", "2r9"}, {'g', "-2", "3", "1"},   {'g', "0", "0", "0"},
      {'g', "0", "-3r2", "3r2"}, {'g', "_", "1", "none"},
      {'l', "2r3", "4r9", "4r3"}, {'l', "-2", "3", "-6"},  {'l', "-2", "-3", "6"},
      {'l', "0", "5", "0"},      {'l', "5", "__", "none"},
  };
  for (const Case& c : cases) {
    Rat a = rat(c.a), b = rat(c.b);
    auto r = c.op == '%' ? exact::rat_residue(a, b) : c.op == 'g' ? exact::rat_gcd(a, b)
                                                                   : exact::rat_lcm(a, b);
    EXPECT_EQ(show(r), c.want) << c.op << " " << c.a << " " << c.b;
  }
}

TEST(CommonDenominator, Folds) {
  std::vector<Rat> xs = {rat("1r2"), rat("1r3"), rat("5")};
  // The least common multiple of the denominators 2, 3 and 1. An empty list gives 1, the neutral
  // value for that fold.
  EXPECT_EQ(show(exact::common_denominator(xs)), "6");
  EXPECT_EQ(show(exact::common_denominator({})), "1");
  xs.push_back(rat("__"));
  // An infinity has denominator 0, so no common denominator exists and the whole call returns
  // nothing.
  EXPECT_EQ(show(exact::common_denominator(xs)), "none");
}

// ---- big integers

TEST(ExtToI64, Range) {
  BigInt max = BigInt(std::numeric_limits<int64_t>::max());
  BigInt min = BigInt(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(exact::ext_to_i64(max), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(exact::ext_to_i64(min), std::numeric_limits<int64_t>::min());
  // The addition is done in BigInt, so it cannot overflow before the range check sees it.
  EXPECT_FALSE(exact::ext_to_i64(max + 1));
  EXPECT_FALSE(exact::ext_to_i64(min - 1));
  EXPECT_EQ(exact::ext_to_i64(0), 0);
}

TEST(ExtToF64, NearestTiesToEven) {
  BigInt p53 = pow2(53), p100 = pow2(100), p1024 = pow2(1024);
  struct Case { BigInt n; double want; };
  // Doubles near 2^53 are 2 apart, so 2^53 + 1 is a tie, and near 2^100 they are 2^48 apart, so
  // 2^47 is half a step. One extra unit far below must still push the result up. At the top, the
  // largest double is 2^1024 - 2^971; from 2^1024 - 2^970 on the result is infinite, and one less
  // still rounds down.
  const std::vector<Case> cases = {
      {0, 0.0},
      {p53 + 1, 0x1p53},                      // tie, down to even
      {p53 + 3, 0x1p53 + 4},                  // tie, up to even
      {-(p53 + 3), -(0x1p53 + 4)},
      {p100 + pow2(47), 0x1p100},             // tie past 64 bits
      {p100 + pow2(47) + 1, 0x1p100 + 0x1p48},  // the sticky bit breaks the tie
      {p100 + pow2(47) + pow2(48), 0x1p100 + 0x1p49},
      {pow2(64) - 1, 0x1p64},
      {p1024, INFINITY},
      {-p1024, -INFINITY},
      {pow2(5000), INFINITY},
      {p1024 - pow2(970), INFINITY},          // halfway to 2^1024: rounds up
      {p1024 - pow2(970) - 1, std::numeric_limits<double>::max()},
      {-(p1024 - pow2(971)), -std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) EXPECT_TRUE(same_bits(exact::ext_to_f64(c.n), c.want)) << c.n.to_hex();
  // Agrees with the truncating conversion whenever truncation is exact.
  EXPECT_EQ(exact::ext_to_f64(big("-123456789012345678")), -123456789012345678.0);
}

TEST(F64ToExt, IntegralOnly) {
  EXPECT_FALSE(exact::f64_to_ext(2.5));
  EXPECT_FALSE(exact::f64_to_ext(NAN));
  EXPECT_FALSE(exact::f64_to_ext(INFINITY));
  EXPECT_FALSE(exact::f64_to_ext(-INFINITY));
  EXPECT_EQ(show(exact::f64_to_ext(-0.0)), "0");
  // One more than the int64 maximum, so the conversion cannot go through a 64-bit integer.
  EXPECT_EQ(show(exact::f64_to_ext(0x1p63)), "9223372036854775808");
  EXPECT_EQ(show(exact::f64_to_ext(-7.0)), "-7");
  auto e300 = exact::f64_to_ext(1e300);
  ASSERT_TRUE(e300);
  // The double nearest to 1e300 is not exactly 10^300, so the test checks the digit count and the
  // way back instead of the digits.
  EXPECT_EQ(e300->to_decimal().size(), 301u);
  EXPECT_EQ(exact::ext_to_f64(*e300), 1e300);
}

TEST(ExactRoots, Table) {
  struct Case { uint32_t k; int64_t n; const char* want; };
  // Odd roots of negative numbers exist and even ones do not. A zeroth root is refused even for a
  // positive number, and a first root returns its input.
  const std::vector<Case> cases = {
      {2, 16, "4"},  {2, 15, "none"}, {2, -4, "none"}, {2, 0, "0"},    {3, -27, "-3"},
      {3, 28, "none"}, {3, -28, "none"}, {0, 8, "none"}, {1, -5, "-5"}, {5, 0, "0"},
      {4, 81, "3"},  {4, -81, "none"}, {5, -32, "-2"},  {2, 1, "1"},
  };
  for (const Case& c : cases) {
    auto r = c.k == 2 ? exact::exact_sqrt(c.n) : exact::exact_root(c.k, c.n);
    EXPECT_EQ(show(r), c.want) << c.k << " " << c.n;
    if (c.k == 2) {
      // Square roots can be reached by two functions, which must agree on each row, refusals
      // included.
      EXPECT_EQ(show(exact::exact_root(2, c.n)), c.want) << c.n;
    }
  }
  BigInt sq = big("123456789012345678901234567890");
  EXPECT_EQ(show(exact::exact_sqrt(sq * sq)), sq.to_decimal());
  // One above a 60-digit square. A check in floating point could not tell the two apart.
  EXPECT_EQ(show(exact::exact_sqrt(sq * sq + 1)), "none");
}

TEST(Primes, ProbablePrime) {
  struct Case { const char* n; bool want; };
  // Includes composites that fool weaker tests, such as 561 = 3 × 11 × 17, a Carmichael number,
  // and the square of 1000000007, which has no small factor.
  const std::vector<Case> cases = {
      {"-7", false}, {"0", false}, {"1", false}, {"2", true}, {"37", true}, {"41", true},
      {"39", false}, {"561", false}, {"2305843009213693951", true},  // 2^61 - 1
      {"3215031751", false},             // strong pseudoprime to 2, 3, 5, 7
      {"3825123056546413051", false},    // strong pseudoprime to every base up to 31
      {"1000000007", true}, {"1000000014000000049", false},
      {"170141183460469231731687303715884105727", true},  // 2^127 - 1
  };
  for (const Case& c : cases) EXPECT_EQ(exact::is_probable_prime(big(c.n)), c.want) << c.n;
  // Agrees with GMP's own test over a range that crosses the trial primes.
  for (int64_t n = 0; n < 20000; ++n) {
    BigInt b(n);
    // GMP returns 0 for composite and 1 or 2 for probably or certainly prime, so the result is
    // reduced to a bool before the comparison. ASSERT stops at the first mismatch instead of
    // printing thousands.
    ASSERT_EQ(exact::is_probable_prime(b), mpz_probab_prime_p(b.raw(), 30) != 0) << n;
  }
}

TEST(Primes, NextPrime) {
  struct Case { int64_t n, want; };
  // The answer is strictly greater than the input, so 2 gives 3 and not 2. Anything below 2,
  // negatives included, gives 2.
  for (const Case& c : std::vector<Case>{{-5, 2}, {1, 2}, {0, 2}, {2, 3}, {13, 17}, {89, 97}, {3, 5}}) {
    EXPECT_EQ(exact::ext_next_prime(c.n), c.want) << c.n;
  }
  EXPECT_EQ(exact::ext_next_prime(big("1000000000")).to_decimal(), "1000000007");
}

TEST(Primes, Factors) {
  auto text = [](const std::optional<std::vector<BigInt>>& fs) {
    // Keeps a refusal apart from an empty list: 0 and negative numbers give "none", while 1 has no
    // prime factors and gives empty text.
    if (!fs) return std::string("none");
    std::string s;
    for (const BigInt& f : *fs) s += (s.empty() ? "" : " ") + f.to_decimal();
    return s;
  };
  struct Case { const char *n, *want; };
  // Factors are expected in ascending order and repeated by multiplicity, so 360 reads 2 2 2 3 3
  // 5.
  const std::vector<Case> cases = {
      {"0", "none"}, {"-12", "none"}, {"1", ""}, {"2", "2"}, {"360", "2 2 2 3 3 5"},
      {"1000003", "1000003"},
      {"1000000016000000063", "1000000007 1000000009"},
      {"1000000014000000049", "1000000007 1000000007"},
      {"12000000192000000756", "2 2 3 1000000007 1000000009"},
      {"82463686654425", "3 5 5 1048573 1048583"},  // either side of the trial bound
      {"1099509530625", "3 3 5 5 5 5 11 11 31 31 41 41"},
      {"3825123056546413051", "149491 747451 34233211"},
      // Past the rho search: found by the curves.
      {"1427247692705959880439315947500961989719490561", "2305843009213693951 618970019642690137449562111"},
      {"853991909665845099070995957459484458156399181700070279159076365927190212",  // 12·p²·q
       "2 2 3 31415926535897932429 31415926535897932429 72106225923603183311712541049411"},
      {"31006369699129861206322098831398952719172777812551605660818768767",  // 1000003·p³
       "1000003 31415926535897932429 31415926535897932429 31415926535897932429"},
      {"6054000000000000000000000000000000000000000000000000000000000000000054",
       "2 3 1009000000000000000000000000000000000000000000000000000000000000000009"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(exact::ext_prime_factors(big(c.n))), c.want) << c.n;
}

TEST(Primes, SplitAppends) {
  // The 99 stands in for earlier results: split must append after it and never clear or reorder
  // what the caller already holds.
  std::vector<BigInt> out = {BigInt(99)};
  uint64_t budget = exact::kFactorSteps;
  EXPECT_TRUE(exact::split(big("1000000016000000063"), out, budget));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], 99);
  // Compares the product, so the test does not depend on which factor is found first.
  EXPECT_EQ(out[1] * out[2], big("1000000016000000063"));
  // The budget is passed by reference and reduced by the work done, which lets several calls share
  // one limit.
  EXPECT_LT(budget, exact::kFactorSteps);
  EXPECT_TRUE(exact::split(BigInt(1), out, budget));  // nothing to split
  EXPECT_EQ(out.size(), 3u);
}

TEST(Primes, SearchBoundAnswersWhatItFound) {
  // Two primes of 30 digits times 12: the small factors are found, the
  // large ones are past a bound of a million products.
  const BigInt p = big("100000000000000000000000000319"), q = big("314159265358979323846264338311");
  bool exhausted = false;
  auto f = exact::ext_prime_factors(p * q * BigInt(12), &exhausted, 1000000);
  ASSERT_TRUE(f);
  // Running out of budget still returns a list, here 2, 2 and 3, without the unsplit remainder.
  // The flag is how a caller learns that the product of the list falls short of the input.
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(f->size(), 3u);
  std::vector<BigInt> out;
  uint64_t budget = 1000000;
  // With the budget used up, split reports failure through its return value and leaves the budget
  // at 0, not wrapped around.
  EXPECT_FALSE(exact::split(p * q, out, budget));
  EXPECT_EQ(budget, 0u);
}

TEST(FactorialBinomial, ValuesAndLimits) {
  EXPECT_EQ(show(exact::ext_factorial(0)), "1");
  EXPECT_EQ(show(exact::ext_factorial(1)), "1");
  EXPECT_EQ(show(exact::ext_factorial(5)), "120");
  EXPECT_EQ(show(exact::ext_factorial(25)), "15511210043330985984000000");
  // The largest argument accepted. Only the presence of a value is checked, since the number has
  // far too many digits to list.
  EXPECT_TRUE(exact::ext_factorial(200000));
  EXPECT_EQ(show(exact::ext_factorial(200001)), "none");
  EXPECT_EQ(show(exact::ext_factorial(-1)), "none");
  // The low 64 bits of 2^80 are all zero, so a careless narrowing would answer 1 for 0! where a
  // refusal is expected.
  EXPECT_EQ(show(exact::ext_factorial(pow2(80))), "none");

  struct Case { BigInt k, n; const char* want; };
  const BigInt n2m = 2000000;
  // The order is k, then n. A k outside 0 to n gives 0, but a negative n is refused. The limit
  // falls on the smaller of k and n - k: 1000000 passes and 1000001 does not, while n may be huge,
  // as choosing 2^70 - 1 from 2^70 is the same as choosing 1.
  const std::vector<Case> cases = {
      {2, 5, "10"},  {0, 0, "1"},    {6, 5, "0"},  {-1, 5, "0"}, {2, -5, "none"}, {5, 5, "1"},
      {3, 52, "22100"},
      {n2m - 3, n2m, "1333331333334000000"},  // 2e6 × (2e6 - 1) × (2e6 - 2) / 6
      {1000000, n2m, "ok"},
      {1000001, n2m + 2, "none"},
      {pow2(70) - 1, pow2(70), "1180591620717411303424"},
      {-1, pow2(70), "0"},
  };
  for (const Case& c : cases) {
    auto r = exact::ext_binomial(c.k, c.n);
    // This value has about 600,000 digits, so the row only checks that an answer is given at the
    // limit.
    if (std::string(c.want) == "ok") {
      EXPECT_TRUE(r);
      continue;
    }
    EXPECT_EQ(show(r), c.want) << c.k.to_decimal() << " " << c.n.to_decimal();
  }
}

TEST(ExtResidue, SignOfModulus) {
  struct Case { int64_t m, y, want; };
  // The modulus comes first and the result takes its sign: 7 by -3 has floored quotient -3, and 7
  // - 9 = -2. A zero modulus returns y itself, so no division by zero takes place.
  for (const Case& c : std::vector<Case>{{3, 7, 1}, {-3, 7, -2}, {3, -7, 2}, {-3, -7, -1}, {5, -10, 0},
                                         {0, 7, 7}, {0, -7, -7}, {-5, 10, 0}, {1, -9, 0}}) {
    EXPECT_EQ(exact::ext_residue(c.m, c.y), c.want) << c.m << " " << c.y;
  }
  EXPECT_EQ(exact::ext_residue(7, pow2(100)), 2);  // 2^100 = 2^(3·33+1)
}
