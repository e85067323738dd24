// The J vocabulary: one row per primitive verb (spelling, monadic code,
// dyadic code, ranks), the adverb and conjunction spellings, and the
// constant verb words.
#include "frontend/j/spellings.h"

#include <array>
#include <limits>
#include <vector>

namespace rarare::frontend::j {

namespace {

using verb::DyadOp;
using verb::DyadTag;
using verb::MonadOp;
using verb::MonadTag;
using verb::RankTriple;
using SM = verb::ScalarMonad;
using SD = verb::ScalarDyad;

// Answers what a J word is by matching its spelling against fixed tables. The rows of primitive
// verbs are turned into verb objects on the first lookup, and verb_for then hands out those same
// objects. Adverbs and conjunctions have no object here, so their lookups give back the table's
// own spelling. Constant words such as 3: are recognised from the characters instead, and their
// value becomes a verb through constant_verb, which itself relies on [ and ] being in the verb
// table.
constexpr int64_t I = verb::kInfRank;

// The ranks are in the order monadic, left, right. In the row of #, {I, 1, I} means that the monad
// takes its whole argument, while the dyad takes lists on the left and the whole right argument.
struct Row {
  std::string_view name;
  MonadOp monad;
  DyadOp dyad;
  RankTriple ranks;
};

// Wraps a scalar function as an operation code. Rows without a scalar function give a tag, which
// converts by itself, or call another MonadOp or DyadOp builder.
constexpr MonadOp sm(SM f) { return MonadOp::scalar(f); }
constexpr DyadOp sd(SD f) { return DyadOp::scalar(f); }

// Every primitive verb of J: 18 of one character, 49 of two, 2 of three and echo.
const std::vector<Row>& rows() {
  // A valence that a verb lacks is written as the None tag, as for monadic E. or dyadic {: here. A
  // negative rank counts axes from the other end, so the -1 of dyadic ,. pairs the items of its
  // arguments. Row order does not matter to the lookup, since names are compared whole and none
  // occurs twice.
  static const std::vector<Row> table = {
      {"!", sm(SM::Factorial), sd(SD::Binomial), {0, 0, 0}},
      {"#", MonadTag::Tally, DyadTag::Copy, {I, 1, I}},
      {"$", MonadTag::ShapeOf, DyadTag::Reshape, {I, 1, I}},
      {"%", sm(SM::Recip), sd(SD::DivJ), {0, 0, 0}},
      {"*", sm(SM::Signum), sd(SD::Mul), {0, 0, 0}},
      {"+", sm(SM::Conj), sd(SD::Add), {0, 0, 0}},
      {",", MonadTag::Ravel, DyadTag::AppendLeading, {I, I, I}},
      {"-", sm(SM::Neg), sd(SD::Sub), {0, 0, 0}},
      {";", MonadTag::Raze, DyadTag::Link, {I, I, I}},
      {"<", MonadOp::enclose(verb::EncloseMode::Always), sd(SD::Lt), {I, 0, 0}},
      {"=", MonadTag::SelfClassify, sd(SD::Eq), {I, 0, 0}},
      {">", MonadTag::Open, sd(SD::Gt), {0, 0, 0}},
      {"?", MonadOp::roll(0, false, true), DyadOp::deal(0, false), {I, 0, 0}},
      {"[", MonadTag::Same, DyadTag::Left, {I, I, I}},
      {"]", MonadTag::Same, DyadTag::Right, {I, I, I}},
      {"^", sm(SM::Exp), sd(SD::Pow), {0, 0, 0}},
      {"{", MonadTag::Catalogue, DyadTag::From, {1, 0, I}},
      {"|", sm(SM::Abs), sd(SD::Residue), {0, 0, 0}},
      {"\".", MonadOp::execute(false), DyadTag::ParseNumbers, {1, I, 1}},
      {"\":", MonadTag::Format, DyadTag::FormatSpecJ, {I, 1, I}},
      {"#.", MonadTag::DecodeBits, DyadTag::Decode, {1, 1, 1}},
      {"#:", MonadTag::EncodeBits, DyadTag::Encode, {I, 1, 0}},
      {"$.", MonadTag::Sparse, DyadTag::SparseForm, {I, I, I}},
      {"%.", MonadTag::MatrixInverse, DyadTag::MatrixDivide, {2, I, 2}},
      {"%:", sm(SM::Sqrt), sd(SD::Root), {0, 0, 0}},
      {"*.", MonadOp::complex_parts(true), sd(SD::Lcm), {0, 0, 0}},
      {"*:", sm(SM::Square), DyadOp::boolean(verb::BooleanOp::Nand), {0, 0, 0}},
      {"+.", MonadOp::complex_parts(false), sd(SD::Gcd), {0, 0, 0}},
      {"+:", sm(SM::Double), DyadOp::boolean(verb::BooleanOp::Nor), {0, 0, 0}},
      {",.", MonadTag::RavelItems, DyadTag::AppendLeading, {I, -1, -1}},
      {",:", MonadTag::Itemize, DyadTag::Laminate, {I, I, I}},
      {"-.", sm(SM::OneMinus), DyadTag::Less, {0, I, I}},
      {"-:", sm(SM::Halve), DyadTag::Match, {0, I, I}},
      {"/:", MonadOp::grade_up(0), DyadOp::grade_select(false), {I, I, I}},
      {";:", MonadTag::Words, DyadTag::SequentialMachine, {1, I, I}},
      {"<.", sm(SM::Floor), sd(SD::Min), {0, 0, 0}},
      {"<:", sm(SM::Dec), sd(SD::Le), {0, 0, 0}},
      {">.", sm(SM::Ceil), sd(SD::Max), {0, 0, 0}},
      {">:", sm(SM::Inc), sd(SD::Ge), {0, 0, 0}},
      {"?.", MonadOp::roll(0, true, true), DyadOp::deal(0, true), {I, 0, 0}},
      {"A.", MonadTag::AnagramIndex, DyadTag::AnagramFrom, {1, 0, I}},
      {"C.", MonadTag::CycleForm, DyadTag::Permute, {1, 1, I}},
      {"E.", MonadTag::None, DyadTag::FindSeq, {I, I, I}},
      {"I.", MonadOp::indices(0, false), DyadOp::interval_index(0, false), {1, I, I}},
      {"L.", MonadTag::LevelOf, DyadTag::None, {I, I, I}},
      {"\\:", MonadOp::grade_down(0), DyadOp::grade_select(true), {I, I, I}},
      {"^.", sm(SM::Ln), sd(SD::Log), {0, 0, 0}},
      {"e.", MonadTag::RazeIn, DyadTag::MemberJ, {I, I, I}},
      {"i.", MonadTag::IotaJ, DyadOp::index_of(0, false), {1, I, I}},
      {"i:", MonadTag::Steps, DyadOp::index_of_last(0), {0, I, I}},
      {"j.", sm(SM::Imaginary), sd(SD::MakeComplex), {0, 0, 0}},
      {"o.", sm(SM::Pi), sd(SD::Circle), {0, 0, 0}},
      {"p.", MonadTag::PolyRoots, DyadTag::PolyEval, {1, 1, 0}},
      {"p:", MonadTag::NthPrime, DyadTag::PrimeMeta, {0, I, I}},
      {"p..", MonadTag::PolyDeriv, DyadTag::PolyIntegral, {1, 0, 1}},
      {"q:", MonadTag::PrimeFactors, DyadTag::PrimeExponents, {I, 0, 0}},
      {"r.", sm(SM::Polar), sd(SD::PolarBy), {0, 0, 0}},
      {"s:", MonadTag::Symbols, DyadTag::SymbolForm, {I, I, I}},
      {"u:", MonadOp::unicode(true), DyadTag::UnicodeForm, {I, I, I}},
      {"x:", MonadTag::ToExact, DyadTag::ExactForm, {I, I, I}},
      {"{.", MonadTag::Head, DyadTag::Take, {I, 1, I}},
      {"{:", MonadTag::Tail, DyadTag::None, {I, I, I}},
      {"{::", MonadTag::MapPaths, DyadTag::Fetch, {I, 1, I}},
      {"|.", MonadTag::Reverse, DyadTag::Rotate, {I, 1, I}},
      {"|:", MonadTag::TransposeAxes, DyadTag::TransposeJ, {I, 1, I}},
      {"}.", MonadTag::Behead, DyadTag::Drop, {I, 1, I}},
      {"}:", MonadTag::Curtail, DyadTag::None, {I, I, I}},
      {"~.", MonadTag::Nub, DyadTag::None, {I, I, I}},
      {"~:", MonadTag::NubSieve, sd(SD::Ne), {I, 0, 0}},
      {"echo", MonadTag::Echo, DyadTag::None, {I, I, I}},
  };
  return table;
}

// The name views the string literal of the row, so it stays valid for the whole run.
struct Entry {
  std::string_view name;
  verb::VerbPtr verb;
};

// The verbs of the table, built once and shared by every use.
const std::vector<Entry>& verbs() {
  // The language runs this initialiser once even when several threads make the first call
  // together; the others wait for it.
  static const std::vector<Entry> built = [] {
    std::vector<Entry> out;
    for (const Row& r : rows()) out.push_back({r.name, verb::Verb::prim(r.name, r.monad, r.dyad, r.ranks)});
    return out;
  }();
  return built;
}

// The array size must equal the number of spellings. A larger size would leave an empty view at
// the end, and adverb would then accept an empty word. Spellings that differ by an inflection are
// separate words: } is an adverb, while }. and }: are verbs in the table above.
constexpr std::array<std::string_view, 9> kAdverbs = {"/", "\\", "/.", "\\.", "~", "}", "f.", "M.", "b."};

// Callers receive a span over this array, so it must keep static storage. The size has to match
// the list here too.
constexpr std::array<std::string_view, 29> kConjunctions = {
    "\"", "@", "@.", "@:", "&", "&.", "&.:", "&:", "^:", ";.", "!.", "!:", "`", "`:", ".",
    ":",  ":.", "::", "L:", "S:", "H.", "T.", "t.", "t:", "F..", "F.:", "F:.", "F::", "Z:",
};

// Accepts ASCII digits only, which keeps c - '0' within 0 to 9 for the constant words.
bool digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// An unknown spelling gives null, so a caller with an unchecked word must test the result.
verb::VerbPtr verb_for(std::string_view spelling) {
  // Four is the length of echo, the longest name in the table. A longer primitive would need this
  // limit raised, or it would never be found.
  if (spelling.empty() || spelling.size() > 4) return nullptr;
  for (const Entry& e : verbs())
    if (e.name == spelling) return e.verb;
  return nullptr;
}

// The view returned is the table's, not the argument's, so it may be kept after the caller's text
// is gone.
std::optional<std::string_view> adverb(std::string_view spelling) {
  for (std::string_view s : kAdverbs)
    if (s == spelling) return s;
  return std::nullopt;
}

// Works like adverb, on the whole word: &.: is found as itself and never as &. with a colon left
// over.
std::optional<std::string_view> conjunction(std::string_view spelling) {
  for (std::string_view s : kConjunctions)
    if (s == spelling) return s;
  return std::nullopt;
}

std::span<const std::string_view> conjunction_spellings() { return kConjunctions; }

// Looks from pos onwards and never before it, so the caller must pass the start of a word: at the
// 2 of 12: this would find the constant 2.
std::optional<ConstantWord> constant_verb_word(std::span<const char32_t> chars, size_t pos) {
  // Reading past the end gives 0, which matches none of the characters tested, so the tests need
  // no bounds checks.
  auto at = [&](size_t i) -> char32_t { return pos + i < chars.size() ? chars[pos + i] : 0; };
  char32_t c1 = at(0), c2 = at(1), c3 = at(2);
  std::optional<ConstantWord> w;
  // The four shapes exclude one another, so their order is free. Infinities become floating
  // scalars and digits become integer scalars.
  if (c1 == '_' && c2 == '_' && c3 == ':') {
    w = ConstantWord{3, Array::scalar_f64(-std::numeric_limits<double>::infinity())};
  } else if (digit(c1) && c2 == ':') {
    w = ConstantWord{2, Array::scalar_i64(int64_t(c1 - '0'))};
  } else if (c1 == '_' && c2 == ':') {
    w = ConstantWord{2, Array::scalar_f64(std::numeric_limits<double>::infinity())};
  } else if (c1 == '_' && digit(c2) && c3 == ':') {
    // J writes a negative sign as an underscore: _3: has length 3 and value -3.
    w = ConstantWord{3, Array::scalar_i64(-int64_t(c2 - '0'))};
  }
  // The character just after the word decides. In 3:: the length is 2 and the character at offset
  // 2 is another colon, so the text is no constant word.
  if (w && at(w->length) == ':') return std::nullopt;
  return w;
}

// The fork computes n [ (] y), or n [ (x ] y) with two arguments, and [ keeps its left side, so
// the result is n either way. Both verbs have infinite ranks in the table, so arguments are taken
// whole and n is not repeated per cell.
verb::VerbPtr constant_verb(Array value) {
  return verb::Verb::make(verb::Verb::NounFork{std::move(value), verb_for("["), verb_for("]")});
}

}  // namespace rarare::frontend::j
