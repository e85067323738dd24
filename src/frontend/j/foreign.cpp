// The foreign conjunction m!:n, resolved while the sentence is parsed: a
// primitive verb of infinite rank, the adverb 5!:0, or a refusal. The
// sandbox refuses what would reach outside the program (kind Sandbox) and
// what asks about another interpreter's machinery (kind Language); other
// codes not provided are NotYet. Also the readers of one-number and
// parameter-list operands that the conjunctions with noun specifications use.
#include <array>

#include "frontend/j/build.h"
#include "frontend/j/definitions.h"

namespace rarare::frontend::j {

namespace {

using verb::DyadOp;
using verb::DyadTag;
using verb::MonadOp;
using verb::MonadTag;

// A provided foreign: its spelling and its two codes.
struct ForeignRow {
  int64_t m, n;
  std::string_view name;
  // A None tag marks the side a foreign does not provide: 1!:2 has only a dyad, 3!:0 only a monad,
  // and 18!:2 has both.
  MonadOp monad;
  DyadOp dyad;
};

// foreign() reaches this table only after its switch on m, so a new row may also need a case there
// to let it through: a row for 9!:12 would still be refused as Language until case 9 admits 12.
// The row count is part of the type and has to grow with the table. 5!:0 has no row because these
// rows make verbs and it is an adverb.
constexpr std::array<ForeignRow, 29> kProvided{{
    {1, 1, "1!:1", MonadTag::ReadStream, DyadTag::None},
    {1, 2, "1!:2", MonadTag::None, DyadTag::WriteStream},
    {3, 0, "3!:0", MonadTag::TypeCode, DyadTag::None},
    {3, 1, "3!:1", MonadTag::BinaryRep, DyadTag::None},
    {3, 2, "3!:2", MonadTag::FromBinaryRep, DyadTag::None},
    {3, 3, "3!:3", MonadTag::HexRep, DyadTag::None},
    {3, 4, "3!:4", MonadTag::None, DyadTag::IntBytes},
    {3, 5, "3!:5", MonadTag::None, DyadTag::FloatBytes},
    {4, 0, "4!:0", MonadTag::NameClasses, DyadTag::None},
    {4, 1, "4!:1", MonadTag::NamesOfClass, DyadTag::None},
    {4, 55, "4!:55", MonadTag::EraseNames, DyadTag::None},
    {5, 1, "5!:1", MonadTag::AtomicRep, DyadTag::None},
    {5, 2, "5!:2", MonadTag::BoxedRep, DyadTag::None},
    {5, 5, "5!:5", MonadTag::LinearRep, DyadTag::None},
    {5, 6, "5!:6", MonadTag::ParenRep, DyadTag::None},
    {8, 0, "8!:0", MonadOp::format_foreign(verb::FormatForm::PerAtom),
     DyadOp::format_foreign(verb::FormatForm::PerAtom)},
    {8, 1, "8!:1", MonadOp::format_foreign(verb::FormatForm::PerColumn),
     DyadOp::format_foreign(verb::FormatForm::PerColumn)},
    {8, 2, "8!:2", MonadOp::format_foreign(verb::FormatForm::Chars), DyadOp::format_foreign(verb::FormatForm::Chars)},
    {9, 10, "9!:10", MonadTag::PrintPrecision, DyadTag::None},
    {9, 11, "9!:11", MonadTag::SetPrintPrecision, DyadTag::None},
    {9, 18, "9!:18", MonadTag::Tolerance, DyadTag::None},
    {9, 19, "9!:19", MonadTag::SetTolerance, DyadTag::None},
    {18, 0, "18!:0", MonadTag::LocaleKind, DyadTag::None},
    {18, 1, "18!:1", MonadTag::LocaleNames, DyadTag::None},
    {18, 2, "18!:2", MonadTag::LocalePath, DyadTag::LocalePathSet},
    {18, 3, "18!:3", MonadTag::LocaleCreate, DyadTag::None},
    {18, 5, "18!:5", MonadTag::LocaleCurrent, DyadTag::None},
    {18, 55, "18!:55", MonadTag::LocaleErase, DyadTag::None},
    {128, 3, "128!:3", MonadTag::Crc32, DyadTag::None},
}};

std::string code_text(int64_t m, int64_t n) { return std::to_string(m) + "!:" + std::to_string(n); }

// `reason` is a verb phrase that completes the sentence after the code, as in "2!:0 reaches the
// host ..., which is outside the program".
Unexpected sandbox(int64_t m, int64_t n, std::string_view reason, Span span) {
  return fail(ErrorKind::Sandbox, code_text(m, n) + " " + std::string(reason) + ", which is outside the program", span);
}

Unexpected language(std::string text, Span span) { return fail(ErrorKind::Language, std::move(text), span); }

}  // namespace

// Gives a number that is zero or more, or an error: Parse for a verb or for a literal that is not
// one such number, NotYet for an operand that is not a literal.
Result<int64_t> foreign_number(const Frag& f, Span span) {
  if (f.kind() == Frag::Kind::Verb) return fail(ErrorKind::Parse, "a foreign is spelled m!:n, with two numbers", span);
  if (const Array* lit = f.literal()) {
    // The count is tested before the conversion, so a literal of several atoms is not converted;
    // both that case and a failed conversion leave v empty and share one error.
    auto v = lit->count() == 1 ? lit->to_i64_vec() : std::nullopt;
    if (!v || v->size() != 1 || (*v)[0] < 0)
      return fail(ErrorKind::Parse, "a foreign is spelled m!:n, with two whole numbers", span);
    return (*v)[0];
  }
  return fail(Error::not_yet("a computed foreign number (m!:n)", span));
}

Result<Frag> foreign(const Frag& left, const Frag& right, Span span) {
  // The left number is read first, so when both operands are bad the error is about the left one.
  RR_TRY(int64_t m, foreign_number(left, span));
  RR_TRY(int64_t n, foreign_number(right, span));
  // The switch gives the refusals and the one adverb; a `break` means "look in the table". A code
  // that passes here but has no row, such as 5!:3, ends as NotYet at the bottom.
  switch (m) {
    case 0: return sandbox(m, n, "runs a script file", span);
    case 1:
      // 1!:1 and 1!:2 go on to the table; any other n, such as 1!:3, is a Sandbox refusal.
      if (n != 1 && n != 2) return sandbox(m, n, "reaches the filesystem", span);
      break;
    case 2: return sandbox(m, n, "reaches the host \u2014 its environment, its shell, its processes", span);
    case 5:
      if (n == 0) return Frag{Frag::Adverb{Modifier::prim("5!:0"), span}};
      break;
    case 6: return sandbox(m, n, "reads the clock", span);
    case 7:
      return language(code_text(m, n) + " measures the reference interpreter's own memory, which rarare does not have",
                      span);
    case 9:
      // 9!:0 and 9!:1 leave before the Language refusal below, and having no row they are reported
      // as NotYet instead.
      if (n == 0 || n == 1) break;
      if (n != 10 && n != 11 && n != 18 && n != 19)
        return language(code_text(m, n) +
                            " is a setting of the reference interpreter's own machinery; rarare honours 9!:10 and "
                            "9!:11 (print precision) and 9!:18 and 9!:19 (comparison tolerance)",
                        span);
      break;
    case 13:
      return language(code_text(m, n) + " drives the reference interpreter's debugger, which rarare does not have",
                      span);
    case 15: return sandbox(m, n, "calls into a shared library", span);
    case 18:
      if (n == 4)
        return language("18!:4 is not a foreign the reference defines; `cocurrent` is how a program changes locale",
                        span);
      // 18!:4 and 18!:6 are refused by name with their own texts; other numbers of this family are
      // left to the table, so 18!:5 is found and 18!:7 is NotYet.
      if (n == 6) return language("18!:6 answers the interpreter's own name tables, which rarare does not have", span);
      break;
    default: break;
  }
  // No pair of codes occurs twice, so the first match is the only one. The verb gets infinite rank
  // on all three sides, so it takes its arguments whole, not cell by cell.
  for (const ForeignRow& row : kProvided)
    if (row.m == m && row.n == n)
      return Frag::of_verb(
          verb::Verb::prim(row.name, row.monad, row.dyad, {verb::kInfRank, verb::kInfRank, verb::kInfRank}), span);
  return fail(Error::not_yet("the foreign " + code_text(m, n), span));
}

// `what` names the conjunction in the messages: with "fit", a two-number literal gives "fit takes
// one atom".
Result<double> one_atom(const Frag& f, std::string_view what, Span span) {
  const Array* lit = f.literal();
  if (!lit) return fail(Error::not_yet("a computed " + std::string(what) + " specification", span));
  auto v = lit->to_f64_vec();
  // The conversion is checked before the size, so a literal that cannot become numbers gets this
  // message however many atoms it has.
  if (!v) return fail(ErrorKind::Parse, std::string(what) + " takes a numeric operand", span);
  // Only the number of values counts, not the shape: a one-item list passes as a scalar does,
  // while an empty array is refused.
  if (v->size() != 1) return fail(ErrorKind::Parse, std::string(what) + " takes one atom", span);
  return (*v)[0];
}

}  // namespace rarare::frontend::j
