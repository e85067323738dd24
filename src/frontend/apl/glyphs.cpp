// The APL glyph table: primitive functions with their codes and ranks under the dialect settings,
// the bitwise digraphs, the operator glyphs and the refused glyphs.
#include "frontend/apl/glyphs.h"

#include "frontend/j/unicode_class.h"

namespace rarare::frontend::apl {

namespace {

using verb::BitwiseMonad;
using verb::BitwiseOp;
using verb::BooleanOp;
using verb::DyadOp;
using verb::DyadTag;
using verb::EncloseMode;
using verb::kInfRank;
using verb::MonadOp;
using verb::MonadTag;
using verb::RankTriple;
using verb::ScalarDyad;
using verb::ScalarMonad;
using verb::Verb;

constexpr int64_t I = kInfRank;
// The ranks stand in the order monadic, left, right, as the entry for ⍴ shows: its monadic
// argument is whole, its left argument a vector and its right argument whole.
constexpr RankTriple kScalarRanks{0, 0, 0};
constexpr RankTriple kWhole{I, I, I};

Tok::Node prim(std::string_view name, MonadOp m, DyadOp d, RankTriple r) {
  return Tok::Func{Verb::prim(name, m, d, r), 1};
}
// Both valences work item by item, hence rank 0 throughout.
Tok::Node scalar(std::string_view name, ScalarMonad m, ScalarDyad d) {
  return prim(name, MonadOp::scalar(m), DyadOp::scalar(d), kScalarRanks);
}
// For glyphs with no monadic meaning here.
Tok::Node dyad_only(std::string_view name, ScalarDyad d) {
  return prim(name, MonadTag::None, DyadOp::scalar(d), kScalarRanks);
}

// Folds look-alike characters to the one form the tables list. It has to run before any lookup:
// the tables have no entry for ∈ or ^, so those would otherwise go unrecognized.
char32_t standard(char32_t c) {
  switch (c) {
    case U'∈': return U'∊';
    case U'−': return U'-';
    case U'∣': return U'|';
    case U'∼': return U'~';
    case U'⋆': return U'*';
    case U'^': return U'∧';
    default: return c;
  }
}

// The bitwise function ⊤ followed by `c`, when `c` makes a digraph.
std::optional<Tok::Node> bitwise_digraph(char32_t c) {
  // The second glyph is folded as well, so ⊤^ gives the same function as ⊤∧.
  switch (standard(c)) {
    case U'∧': return prim("⊤∧", MonadOp::bitwise(BitwiseMonad::Integer), DyadOp::bitwise(BitwiseOp::And), kScalarRanks);
    case U'∨': return prim("⊤∨", MonadOp::bitwise(BitwiseMonad::Integer), DyadOp::bitwise(BitwiseOp::Or), kScalarRanks);
    case U'⍲': return prim("⊤⍲", MonadTag::None, DyadOp::bitwise(BitwiseOp::Nand), kScalarRanks);
    case U'⍱': return prim("⊤⍱", MonadOp::bitwise(BitwiseMonad::Not), DyadOp::bitwise(BitwiseOp::Nor), kScalarRanks);
    case U'=': return prim("⊤=", MonadTag::None, DyadOp::bitwise(BitwiseOp::Eq), kScalarRanks);
    case U'≠': return prim("⊤≠", MonadTag::None, DyadOp::bitwise(BitwiseOp::Ne), kScalarRanks);
    default: return std::nullopt;
  }
}

// Expects `c` already folded by standard(). The index origin and the other dialect settings are
// built into the verb here, so a token keeps the settings it was read under.
std::optional<Tok::Node> function(char32_t c, const ir::Rules& r) {
  const int64_t o = r.index_origin;
  switch (c) {
    case U'+': return scalar("+", ScalarMonad::Conj, ScalarDyad::Add);
    case U'-': return scalar("-", ScalarMonad::Neg, ScalarDyad::Sub);
    case U'×': return scalar("×", ScalarMonad::Signum, ScalarDyad::Mul);
    case U'÷': return scalar("÷", ScalarMonad::Recip, ScalarDyad::DivApl);
    case U'*': return scalar("*", ScalarMonad::Exp, ScalarDyad::Pow);
    case U'⍟': return scalar("⍟", ScalarMonad::Ln, ScalarDyad::Log);
    case U'○': return scalar("○", ScalarMonad::Pi, ScalarDyad::Circle);
    case U'!': return scalar("!", ScalarMonad::Factorial, ScalarDyad::Binomial);
    case U'|': return scalar("|", ScalarMonad::Abs, ScalarDyad::Residue);
    case U'⌈': return scalar("⌈", ScalarMonad::Ceil, ScalarDyad::Max);
    case U'⌊': return scalar("⌊", ScalarMonad::Floor, ScalarDyad::Min);
    case U'<': return dyad_only("<", ScalarDyad::Lt);
    case U'≤': return dyad_only("≤", ScalarDyad::Le);
    case U'=': return dyad_only("=", ScalarDyad::Eq);
    case U'≥': return dyad_only("≥", ScalarDyad::Ge);
    case U'>': return dyad_only(">", ScalarDyad::Gt);
    // Least common multiple and greatest common divisor agree with logical and and or on 0 and 1,
    // and extend them to other numbers: 6∧4 is 12 and 6∨4 is 2.
    case U'∧': return dyad_only("∧", ScalarDyad::Lcm);
    case U'∨': return dyad_only("∨", ScalarDyad::Gcd);
    case U'⍲': return prim("⍲", MonadTag::None, DyadOp::boolean(BooleanOp::Nand), kScalarRanks);
    case U'⍱': return prim("⍱", MonadTag::None, DyadOp::boolean(BooleanOp::Nor), kScalarRanks);
    // The valences need different ranks: the monadic form must see its whole argument to compare
    // items with one another, while the dyadic form compares item by item.
    case U'≠': return prim("≠", MonadTag::NubSieve, DyadOp::scalar(ScalarDyad::Ne), {I, 0, 0});
    // The reverse of ≠ above: negation goes item by item, while the dyadic form needs both lists
    // whole.
    case U'~': return prim("~", MonadOp::scalar(ScalarMonad::Not), DyadTag::Less, {0, I, I});
    case U'?': return prim("?", MonadOp::roll(o, false, false), DyadOp::deal(o, false), {I, 0, 0});
    case U'⍴': return prim("⍴", MonadTag::ShapeOf, DyadTag::Reshape, {I, 1, I});
    case U',': return prim(",", MonadTag::Ravel, DyadTag::AppendLast, kWhole);
    case U'⍪': return prim("⍪", MonadTag::TableOf, DyadTag::AppendLeading, kWhole);
    case U'⌽': {
      // Monadic ⌽ reverses the last axis: reverse applied to the rank-1 cells.
      VerbPtr inner = Verb::prim("⌽", MonadTag::Reverse, DyadOp::rotate_apl(true), kWhole);
      // Only the monadic rank is 1; both dyadic ranks stay unbounded, so a rotation still gets
      // whole arguments. On a 2 by 3 matrix with rows 1 2 3 and 4 5 6, the monadic form gives 3 2
      // 1 and 6 5 4, while the unwrapped ⊖ below swaps the rows.
      verb::Ranks ranks{{1, I, I}, 3, nullptr};
      return Tok::Func{Verb::make(Verb::Rank{std::move(inner), std::move(ranks)}), 2};
    }
    case U'⊖': return prim("⊖", MonadTag::Reverse, DyadOp::rotate_apl(false), kWhole);
    case U'⍉': return prim("⍉", MonadTag::TransposeAxes, DyadTag::TransposeApl, kWhole);
    // The setting exchanges the monadic meanings of ↑ and ⊃, so the two cases must change
    // together. The ranks follow the meaning: Open goes item by item, First takes the whole
    // argument. The dyadic meanings stay as they are.
    case U'↑':
      if (r.first_disclose) return prim("↑", MonadTag::Open, DyadTag::Take, {0, 1, I});
      return prim("↑", MonadTag::First, DyadTag::Take, {I, 1, I});
    case U'↓': return prim("↓", MonadTag::Split, DyadTag::Drop, {I, 1, I});
    // The choice of partition matches the one in strand_seed, which builds this same primitive for
    // strands. ⊆ takes PartitionEnclose under either setting.
    case U'⊂':
      return prim("⊂", MonadOp::enclose(EncloseMode::ExceptSimpleScalar),
                  r.partition ? DyadTag::PartitionCounts : DyadTag::PartitionEnclose, kWhole);
    case U'⊆': return prim("⊆", MonadTag::Nest, DyadTag::PartitionEnclose, kWhole);
    case U'⊃':
      if (r.first_disclose) return prim("⊃", MonadTag::First, DyadOp::pick(o), kWhole);
      return prim("⊃", MonadTag::Open, DyadOp::pick(o), {0, I, I});
    case U'∊': return prim("∊", MonadTag::Enlist, DyadTag::MemberApl, kWhole);
    case U'⍷': return prim("⍷", MonadTag::None, DyadTag::FindSeq, kWhole);
    case U'⍳': return prim("⍳", MonadOp::iota_apl(o), DyadOp::index_of(o, r.lookup_left), kWhole);
    case U'⍸':
      // The base passed is one below the origin because an interval search can also answer "before
      // the first bound": with origin 1 and bounds 10 20 30, the value 5 gives 0 and 15 gives 1.
      return prim("⍸", MonadOp::indices(o, true), DyadOp::interval_index(o - 1, true),
                  r.lookup_left ? kWhole : RankTriple{I, 1, I});
    case U'∪': return prim("∪", MonadTag::Nub, DyadTag::Union, kWhole);
    case U'∩': return prim("∩", MonadTag::None, DyadTag::Intersect, kWhole);
    case U'≡': return prim("≡", MonadOp::depth(r.depth_sign), DyadTag::Match, kWhole);
    case U'≢': return prim("≢", MonadTag::Tally, DyadTag::NotMatch, kWhole);
    case U'⊢': return prim("⊢", MonadTag::Same, DyadTag::Right, kWhole);
    case U'⊣': return prim("⊣", MonadTag::Same, DyadTag::Left, kWhole);
    // The parser recognizes A[⍋A] by comparing against this code, origin included, so both must be
    // built from the same rules.
    case U'⍋': return prim("⍋", MonadOp::grade_up(o), DyadOp::collate_grade(false, o), kWhole);
    case U'⍒': return prim("⍒", MonadOp::grade_down(o), DyadOp::collate_grade(true, o), kWhole);
    case U'⊤': return prim("⊤", MonadTag::None, DyadTag::EncodeApl, kWhole);
    case U'⊥': return prim("⊥", MonadTag::None, DyadTag::DecodeApl, kWhole);
    case U'⌹': return prim("⌹", MonadTag::MatrixInverse, DyadTag::MatrixDivide, kWhole);
    case U'⌷': return prim("⌷", MonadTag::Same, DyadOp::squad(o, r.index_form), kWhole);
    case U'⍕': return prim("⍕", MonadTag::Format, DyadTag::FormatSpec, {I, 1, I});
    case U'⍎': return prim("⍎", MonadOp::execute(true), DyadTag::None, {1, I, I});
    default: return std::nullopt;
  }
}

// These become bare operator marks without operands, to be folded later. The outer product is not
// listed, since it takes two characters and is recognized in glyph_token.
std::optional<OpGlyph> operator_glyph(char32_t c) {
  switch (c) {
    case U'/': return OpGlyph::Reduce;
    case U'⌿': return OpGlyph::ReduceFirst;
    case U'\\': return OpGlyph::Scan;
    case U'⍀': return OpGlyph::ScanFirst;
    case U'⍤': return OpGlyph::Rank;
    case U'⍨': return OpGlyph::Commute;
    case U'⍣': return OpGlyph::Power;
    case U'⍥': return OpGlyph::Over;
    case U'⍢': return OpGlyph::Under;
    case U'⌺': return OpGlyph::Stencil;
    case U'∘': return OpGlyph::Jot;
    case U'¨': return OpGlyph::Each;
    case U'⍛': return OpGlyph::Before;
    case U'⌸': return OpGlyph::Key;
    case U'@': return OpGlyph::At;
    case U'.': return OpGlyph::Inner;
    case U'⍠': return OpGlyph::Variant;
    default: return std::nullopt;
  }
}

}  // namespace

// `next` is the position in `text` just after `c`, and a hit carries the position where reading
// resumes. There are three outcomes: an error for a refused glyph, a hit, or an empty optional
// when the character is in none of the tables.
Result<std::optional<GlyphHit>> glyph_token(char32_t c, std::string_view text, size_t next, const ir::Rules& rules,
                                            Span span) {
  if (c == U'⌶') return fail(Error::not_yet("I-beam (⌶)", span));
  if (c == U'&') return fail(Error::not_yet("the spawn operator (f&y)", span));
  c = standard(c);
  // Tried before the function table, which would accept ⊤ alone and leave its partner to be read
  // as a separate function.
  if (c == U'⊤') {
    // Blanks may stand between the two glyphs, so ⊤ ∧ is also a digraph. The skipping works on a
    // copy: if no digraph follows, `next` is unchanged and the plain ⊤ consumes nothing beyond
    // itself.
    size_t p = next;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
    if (p < text.size()) {
      // next_char moves this position past the second glyph, which may take several bytes, so that
      // the hit resumes after the whole pair.
      size_t after = p;
      if (auto d = bitwise_digraph(j::next_char(text, after))) return GlyphHit{std::move(*d), after};
    }
  }
  if (auto f = function(c, rules)) return GlyphHit{std::move(*f), next};
  if (auto g = operator_glyph(c)) {
    // The dot must follow at once here, with no blanks allowed, and is consumed with the jot;
    // otherwise ∘ stays an operator of its own.
    if (*g == OpGlyph::Jot && next < text.size() && text[next] == '.') return GlyphHit{Tok::Op{OpGlyph::Outer}, next + 1};
    return GlyphHit{Tok::Op{*g}, next};
  }
  // Not an error: the caller learns that this is no APL glyph and can try other readings.
  return std::optional<GlyphHit>{};
}

}  // namespace rarare::frontend::apl
