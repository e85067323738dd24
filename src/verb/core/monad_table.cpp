// The monadic primitive table, its door for one cell, and the types of monads over empty data.
//
// One row per MonadOp code in tag order, as in the dyadic table. Built now:
// the scalar functions and complex parts, the shapes and ravels the table
// builds itself, the box primitives, the exact conversion, dense, the
// structural family, grade, nub, the nub sieve and self-classify, and the
// refusals; the foreign and service codes that talk to the run come from
// foreign_entries. The representations, binary forms, CRC and 8!:
// formatting and the other families answer NotYet with the primitive's
// spelling until they land.
#include "verb/core/monad_table.h"

#include "verb/select/select.h"

#include <array>

#include "array/nodes.h"
#include "verb/core/boxes.h"
#include "verb/core/foreign_entries.h"
#include "verb/math/entries.h"
#include "gerund/gerund.h"
#include "verb/ops/ops.h"
#include "verb/order/order.h"
#include "verb/search/search.h"
#include "verb/structure/structure.h"
#include "verb/text/entries.h"

namespace rarare::verb {

namespace {

// The result as extended integers when the argument is exact.
Array carry_exact(Array r, DType t) {
  // Only an Ext or Rat argument changes the result, and both lead to Ext, since the callers pass
  // whole counts: the shape of a 2 by 3 rational array is 2 3 as extended integers, not rationals.
  // Any other argument type leaves r with the type it was built with.
  if (t != DType::Ext && t != DType::Rat) return r;
  // The cast may give nothing; r is then returned unconverted, so this helper has no failure for
  // its callers to handle.
  if (auto c = r.cast(DType::Ext)) return std::move(*c);
  return r;
}

// One entry serves the whole family of scalar functions: the row is picked by the tag alone, and
// the function itself is read from the payload that p carries.
Result<Array> m_scalar(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return scalar_monad(p.monad.scalar_fn(), y, ctx.cfg.scalar_cfg(), span);
}
// A scalar has no axes, so its shape comes out as an empty list; it still passes through
// carry_exact, so an exact scalar gives an empty list of extended type.
Result<Array> m_shape_of(const Prim&, const Array& y, Ctx&, Span) {
  Vec<int64_t> dims;
  for (Dim d : y.shape) dims.push_back(static_cast<int64_t>(d));
  return carry_exact(Array::from_i64(std::move(dims)), y.dtype());
}
Result<Array> m_tally(const Prim&, const Array& y, Ctx&, Span) {
  // Rank 0 is tested first because a scalar has no shape[0] to read; it counts as one item.
  return carry_exact(Array::scalar_i64(y.rank() == 0 ? 1 : static_cast<int64_t>(y.shape[0])), y.dtype());
}
// The result reuses the buffer under a new shape, so the atoms must already lie in row-major
// order; relabelling column-major data would list them in the wrong order.
Result<Array> m_ravel(const Prim&, const Array& y, Ctx&, Span) {
  Array r = y.to_row_major();
  return Array::make(Shape::list(r.count()), r.data);
}
// Keeps the leading axis and flattens the rest: shape 2 3 4 becomes 2 12. A scalar becomes 1 by 1,
// with both lengths given here rather than read from a shape that has no axes.
Result<Array> m_ravel_items(const Prim&, const Array& y, Ctx&, Span) {
  Array r = y.to_row_major();
  const Dim lead = r.rank() == 0 ? 1 : r.shape[0];
  return Array::make(Shape{lead, r.rank() == 0 ? Dim{1} : r.item_size()}, r.data);
}
// Adds a leading axis of length 1, so 3 4 becomes 1 3 4 and a scalar becomes a one-item list. The
// atom count is unchanged, which is why the row-major data can be used as it stands.
Result<Array> m_itemize(const Prim&, const Array& y, Ctx&, Span) {
  Shape s = y.shape;
  s.insert(0, 1);
  Array r = y.to_row_major();
  return Array::make(std::move(s), r.data);
}
// The argument is returned untouched here, though monad_op may still tighten it when it is mixed
// and the program is APL.
Result<Array> m_same(const Prim&, const Array& y, Ctx&, Span) { return y; }
Result<Array> m_enclose(const Prim& p, const Array& y, Ctx&, Span) { return enclose(y, p.monad.enclose_mode()); }
Result<Array> m_open(const Prim&, const Array& y, Ctx&, Span) { return open_cell(y); }
Result<Array> m_nest(const Prim&, const Array& y, Ctx&, Span) { return nest(y); }
Result<Array> m_split(const Prim&, const Array& y, Ctx&, Span) { return split_items(y); }
// A result built leaf by leaf through shared boxes: refused past the ceiling first.
Result<void> leaves_within_ceiling(nodes::u128 n, Span span) {
  // The count is wider than 64 bits because sharing multiplies leaves: a box holding the same box
  // twice, repeated through 64 levels, already has 2^64 of them. A count equal to the ceiling is
  // accepted.
  if (n > limits::kCeiling) return fail(limits::too_many(n, std::nullopt, span));
  return {};
}
Result<Array> m_map_paths(const Prim&, const Array& y, Ctx&, Span span) {
  // The count has to come before the walk, which would otherwise start building the oversized
  // result before it could be refused.
  RR_CHECK(leaves_within_ceiling(nodes::leaves(y).arrays, span));
  std::vector<Array> prefix;
  return map_paths::go(y, prefix, span);
}
Result<Array> m_raze(const Prim&, const Array& y, Ctx& ctx, Span span) { return raze(y, ctx.cfg.fill, span); }
Result<Array> m_first(const Prim&, const Array& y, Ctx&, Span) { return first(y); }
Result<Array> m_enlist(const Prim&, const Array& y, Ctx&, Span span) {
  const nodes::Leaves n = nodes::leaves(y);
  // Both counts are needed: one leaf can hold a great many atoms, while empty leaves hold none and
  // yet each is an array to visit. The larger of the two is held to the ceiling.
  RR_CHECK(leaves_within_ceiling(std::max(n.arrays, n.atoms), span));
  return enlist(y);
}
Result<Array> m_depth(const Prim& p, const Array& y, Ctx&, Span) {
  int64_t d = static_cast<int64_t>(depth(y));
  // The sign marks uneven nesting, so a non-uniform array of depth 3 gives -3 when the primitive
  // asks for signed depth. Depths 0 and 1 are never negated, and the uniformity test runs only
  // when its answer can matter.
  if (d >= 2 && p.monad.is_signed() && !uniform(y)) d = -d;
  return Array::scalar_i64(d);
}
Result<Array> m_to_exact(const Prim&, const Array& y, Ctx&, Span span) { return to_exact(y, span); }
Result<Array> m_complex_parts(const Prim& p, const Array& y, Ctx&, Span span) {
  return complex_parts(y, p.monad.polar(), span);
}
Result<Array> m_dense(const Prim&, const Array& y, Ctx&, Span) { return y.densified(); }
Result<Array> m_factorial_inverse(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return factorial_inverse_monad(y, ctx, span);
}
Result<Array> m_level_of(const Prim&, const Array& y, Ctx&, Span) { return boxing_level_monad(y); }
Result<Array> m_atomic_rep(const Prim&, const Array& y, Ctx& ctx, Span span) { return gerund::atomic_rep(y, ctx, span); }
// Shared by the BoxedRep, LinearRep and ParenRep rows; the tag is handed on so that the callee can
// tell which of the three was asked for.
Result<Array> m_representation(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return gerund::representation(p.monad.tag(), y, ctx, span);
}

// ---- the structural family

StructCfg struct_cfg(const Ctx& ctx, Span span) {
  // Built afresh for each call, so a fill, tolerance or rule changed in the context is seen by the
  // next structural primitive. The span travels inside it, which is why the entries below pass no
  // separate one.
  return StructCfg::of(ctx.cfg.rules, ctx.cfg.tol, ctx.cfg.count_rule(), ctx.cfg.fill, span);
}
Result<Array> m_transpose(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return transpose_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_catalogue(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return catalogue_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_raze_in(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return raze_in_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_head(const Prim&, const Array& y, Ctx& ctx, Span span) { return head_monad(y, struct_cfg(ctx, span)); }
Result<Array> m_behead(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return behead_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_tail(const Prim&, const Array& y, Ctx& ctx, Span span) { return tail_monad(y, struct_cfg(ctx, span)); }
Result<Array> m_curtail(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return curtail_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_reverse(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return reverse_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_iota_j(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return iota_j_monad(y, struct_cfg(ctx, span));
}
// The index origin comes from the primitive, not from the context, so it is fixed by the op that p
// carries.
Result<Array> m_iota_apl(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return iota_apl_monad(y, p.monad.origin(), struct_cfg(ctx, span));
}
Result<Array> m_indices(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return indices_monad(y, p.monad.origin(), p.monad.boxed_coords(), struct_cfg(ctx, span));
}
Result<Array> m_indices_inverse(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return indices_inverse_monad(y, struct_cfg(ctx, span));
}
Result<Array> m_steps(const Prim&, const Array& y, Ctx& ctx, Span span) { return steps_monad(y, struct_cfg(ctx, span)); }

// ---- ordering and search

SearchCfg search_cfg(const Ctx& ctx) { return SearchCfg::from_rules(ctx.cfg.rules, ctx.cfg.tol); }
// Serves both grade rows: the direction is decided by comparing the tag with GradeDown, and
// everything else is common to the two.
Result<Array> m_grade(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  return grade_monad(y, p.monad.is(MonadTag::GradeDown), p.monad.origin(), search_cfg(ctx), span);
}
Result<Array> m_nub(const Prim&, const Array& y, Ctx& ctx, Span) { return nub(y, ctx.cfg.tol); }
Result<Array> m_self_classify(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return self_classify(y, ctx.cfg.tol, span);
}
// Unlike nub and self_classify, which are given only the tolerance, the sieve receives the full
// search settings.
Result<Array> m_nub_sieve(const Prim&, const Array& y, Ctx& ctx, Span span) {
  return nub_sieve_monad(y, search_cfg(ctx), span);
}
// Codes without an implementation arrive here through a row of their own, so they end in an
// ordinary error naming the primitive and never reach a null entry.
Result<Array> m_not_yet(const Prim& p, const Array&, Ctx&, Span span) {
  return fail(Error::not_yet(p.monad.not_yet_name(), span));
}
// A primitive with no monadic case fails with a domain error when it is applied, not when the
// table is consulted.
Result<Array> m_none(const Prim& p, const Array&, Ctx&, Span span) {
  return fail(ErrorKind::Domain, std::string(p.name) + " has no monadic meaning", span);
}

using F = Family;
using T = MonadTag;

// A row's position is its key, so a new MonadTag needs its row at the same place in this list.
// Several tags may share one entry, which then tells them apart through p.monad.
constexpr std::array<MonadRow, kMonadOps> kRows{{
    {T::Scalar, F::Scalar, m_scalar},
    {T::ShapeOf, F::Core, m_shape_of},
    {T::Tally, F::Core, m_tally},
    {T::Ravel, F::Core, m_ravel},
    {T::RavelItems, F::Core, m_ravel_items},
    {T::TransposeAxes, F::Structure, m_transpose},
    {T::Catalogue, F::Structure, m_catalogue},
    {T::AtomicRep, F::Operator, m_atomic_rep},
    {T::RazeIn, F::Structure, m_raze_in},
    {T::Head, F::Structure, m_head},
    {T::Behead, F::Structure, m_behead},
    {T::Tail, F::Structure, m_tail},
    {T::Curtail, F::Structure, m_curtail},
    {T::Reverse, F::Structure, m_reverse},
    {T::Nub, F::Structure, m_nub},
    {T::GradeUp, F::Structure, m_grade},
    {T::GradeDown, F::Structure, m_grade},
    {T::IotaJ, F::Structure, m_iota_j},
    {T::IotaApl, F::Structure, m_iota_apl},
    {T::Echo, F::Foreign, m_echo},
    {T::ReadStream, F::Foreign, m_read_stream},
    {T::CoCurrent, F::Foreign, m_cocurrent},
    {T::LocaleKind, F::Foreign, m_locale_kind},
    {T::LocaleNames, F::Foreign, m_locale_names},
    {T::LocalePath, F::Foreign, m_locale_path},
    {T::LocaleCreate, F::Foreign, m_locale_create},
    {T::LocaleCurrent, F::Foreign, m_locale_current},
    {T::LocaleErase, F::Foreign, m_locale_erase},
    {T::TypeCode, F::Foreign, m_type_code},
    {T::NameClasses, F::Foreign, m_name_classes},
    {T::NamesOfClass, F::Foreign, m_names_of_class},
    {T::EraseNames, F::Foreign, m_erase_names},
    {T::BoxedRep, F::Foreign, m_representation},
    {T::LinearRep, F::Foreign, m_representation},
    {T::ParenRep, F::Foreign, m_representation},
    {T::PrintPrecision, F::Foreign, m_print_precision},
    {T::SetPrintPrecision, F::Foreign, m_set_print_precision},
    {T::Tolerance, F::Foreign, m_tolerance},
    {T::SetTolerance, F::Foreign, m_set_tolerance},
    {T::Crc32, F::Foreign, m_crc32},
    {T::BinaryRep, F::Foreign, m_binary_rep},
    {T::FromBinaryRep, F::Foreign, m_from_binary_rep},
    {T::HexRep, F::Foreign, m_hex_rep},
    {T::FormatForeign, F::Foreign, m_format_foreign},
    {T::Same, F::Core, m_same},
    {T::Format, F::Format, m_format},
    {T::DecodeBits, F::Format, m_decode_bits},
    {T::EncodeBits, F::Format, m_encode_bits},
    {T::Itemize, F::Core, m_itemize},
    {T::TableOf, F::Math, math_entries::m_table_of},
    {T::Enclose, F::Core, m_enclose},
    {T::Open, F::Core, m_open},
    {T::Raze, F::Core, m_raze},
    {T::First, F::Core, m_first},
    {T::Enlist, F::Core, m_enlist},
    {T::Depth, F::Core, m_depth},
    {T::Indices, F::Structure, m_indices},
    {T::Steps, F::Structure, m_steps},
    {T::ToExact, F::Scalar, m_to_exact},
    {T::NthPrime, F::Math, math_entries::m_nth_prime},
    {T::PrimeFactors, F::Math, math_entries::m_prime_factors},
    {T::MatrixInverse, F::Math, math_entries::m_matrix_inverse},
    {T::Roll, F::Math, math_entries::m_roll},
    {T::ComplexParts, F::Scalar, m_complex_parts},
    {T::SelfClassify, F::Structure, m_self_classify},
    {T::NubSieve, F::Structure, m_nub_sieve},
    {T::Unicode, F::Foreign, m_unicode},
    {T::Symbols, F::Foreign, m_symbols},
    {T::Sparse, F::Sparse, m_sparse},
    {T::Words, F::Format, m_words},
    {T::Nest, F::Select, m_nest},
    {T::LevelOf, F::Operator, m_level_of},
    {T::MapPaths, F::Select, m_map_paths},
    {T::PolyRoots, F::Math, math_entries::m_poly_roots},
    {T::PolyDeriv, F::Math, math_entries::m_poly_deriv},
    {T::AnagramIndex, F::Math, math_entries::m_anagram_index},
    {T::CycleForm, F::Math, math_entries::m_cycle_form},
    {T::Split, F::Select, m_split},
    {T::Execute, F::Format, m_execute},
    {T::Dense, F::Sparse, m_dense},
    {T::PrimeCount, F::Math, math_entries::m_prime_count},
    {T::IndicesInverse, F::Structure, m_indices_inverse},
    {T::FactorialInverse, F::Operator, m_factorial_inverse},
    {T::Bitwise, F::Math, math_entries::m_bitwise},
    {T::TruthTable, F::Math, math_entries::m_truth_table},
    {T::CharClass, F::Foreign, m_char_class},
    {T::NameClass, F::Foreign, m_name_class},
    {T::CharRep, F::Foreign, m_char_rep},
    {T::NotYet, F::Refusal, m_not_yet},
    {T::None, F::Refusal, m_none},
}};

// Also catches a row left out: the array has kMonadOps places, and one that is not filled in is
// zero-initialised, so its tag is 0 and differs from its index anywhere but at the start.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<size_t>(kRows[i].tag) != i) return false;
  return true;
}
// monad_row relies on this, as it indexes by tag without comparing the tag it finds there.
static_assert(rows_in_order(), "the monadic table's rows must follow the MonadTag order");

using D = DType;

// Result types of the scalar monads over empty data, by function and argument
// type (Bool, I64, Ext, Rat, F64, Complex, Char, Symbol, Box); none for the
// floors and Not.
constexpr D kB = D::Bool, kI = D::I64, kE = D::Ext, kR = D::Rat, kF = D::F64, kC = D::Complex;
// Read as [function][argument type], so rows must stay in ScalarMonad order and columns in DType
// order. For example, row Sqrt, column I64 gives F64. The three blank rows hold zero values that
// look like a real type; empty_monad_type returns before it can read them.
constexpr std::array<std::array<D, 9>, kScalarMonads> kEmptyScalar{{
    {kB, kI, kE, kR, kF, kC, kB, kB, kB},  // Conj
    {kI, kI, kE, kR, kF, kC, kI, kI, kI},  // Neg
    {kB, kI, kE, kE, kI, kC, kB, kB, kB},  // Signum
    {kF, kF, kE, kR, kF, kC, kF, kF, kF},  // Recip
    {kB, kF, kE, kR, kF, kC, kB, kB, kB},  // Sqrt
    {kF, kF, kE, kF, kF, kC, kF, kF, kF},  // Exp
    {kB, kI, kE, kR, kF, kF, kB, kB, kB},  // Abs
    {},                                    // Floor
    {},                                    // Ceil
    {},                                    // Not
    {kB, kI, kE, kR, kF, kC, kI, kI, kI},  // OneMinus
    {kI, kI, kE, kR, kF, kC, kI, kI, kI},  // Inc
    {kI, kI, kE, kR, kF, kC, kI, kI, kI},  // Dec
    {kI, kI, kE, kR, kF, kC, kI, kI, kI},  // Double
    {kF, kF, kE, kR, kF, kC, kF, kF, kF},  // Halve
    {kB, kI, kE, kR, kF, kC, kB, kB, kB},  // Square
    {kF, kF, kE, kF, kF, kC, kF, kF, kF},  // Ln
    {kF, kF, kF, kF, kF, kC, kF, kF, kF},  // Pi
    {kB, kF, kE, kR, kF, kC, kB, kB, kB},  // Factorial
    {kC, kC, kC, kC, kC, kC, kC, kC, kC},  // Imaginary
    {kC, kC, kC, kC, kC, kC, kC, kC, kC},  // Polar
}};

}  // namespace

// No bounds check is made, so t must be a tag that has a row. The reference points into the
// constant table and stays valid for the whole run.
const MonadRow& monad_row(MonadTag t) { return kRows[static_cast<size_t>(t)]; }

// Runs the row's entry and nothing more: the result is neither tightened nor retyped, which is
// what monad_op adds around it.
Result<Array> monad_op_inner(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  const MonadRow& row = monad_row(p.monad.tag());
  // A row may carry a null entry; it is answered with a not-yet error under the primitive's name
  // rather than called.
  if (!row.entry) return fail(Error::not_yet(p.name, span));
  return row.entry(p, y, ctx, span);
}

// Calls the entry first and then adjusts its result by language. APL programs leave through the
// first branch, so the retyping of results over empty data below applies only to the others.
Result<Array> monad_op(const Prim& p, const Array& y, Ctx& ctx, Span span) {
  auto r = monad_op_inner(p, y, ctx, span);
  if (ctx.cfg.is_apl()) {
    // Errors and results that are not mixed pass through unchanged; only a mixed array is worth
    // the work of tightening.
    if (!r || !is_mixed(*r)) return r;
    return tightened_mixed(*r);
  }
  // With at least one atom in the argument, the entry has already settled the type from real
  // values.
  if (y.count() > 0) return r;
  const MonadTag code = p.monad.tag();
  if (!r) {
    // An error over empty data stands, with one exception. The comparison is with the entire op,
    // payload included, and not just with the tag.
    if (p.monad != MonadOp(MonadTag::ToExact)) return r;
    auto t = empty_monad_type(code, 0, y.dtype());
    // The exact conversion of no atoms succeeds whatever their type: an empty character list,
    // which may have been refused, becomes an empty rational list of the same shape, and an empty
    // integer one becomes extended.
    return Array::make(y.shape, Data::empty(t.value_or(DType::Rat)));
  }
  auto t = empty_monad_type(code, p.monad.payload_byte(), y.dtype());
  // No type from the table means that the entry's own choice stands; an equal type saves building
  // new data.
  if (!t || r->dtype() == *t) return r;
  // An empty argument can still give a result with atoms, hence the count is taken from r and not
  // from y. The atoms r held are dropped and only its shape is kept.
  auto d = empty_of_type(*t, r->count());
  // Happens when r has atoms and the wanted type is one that empty_of_type cannot fill; the result
  // then keeps its old type.
  if (!d) return r;
  return Array::make(r->shape, std::move(*d));
}

// Gives the type a monad's result should have when its argument has no atoms, or none when the
// entry's result is to be left alone. The payload matters only to Scalar, where it selects the
// function, and to ComplexParts.
std::optional<DType> empty_monad_type(MonadTag code, uint8_t payload, DType y) {
  const size_t yi = static_cast<size_t>(y);
  switch (code) {
    case MonadTag::Scalar: {
      // Guards the table lookup below, since the payload is a plain byte and could exceed the
      // number of rows.
      if (payload >= kScalarMonads) return std::nullopt;
      const auto f = static_cast<ScalarMonad>(payload);
      if (f == ScalarMonad::Floor || f == ScalarMonad::Ceil || f == ScalarMonad::Not) return std::nullopt;
      return kEmptyScalar[payload][yi];
    }
    // Only a rational argument needs correcting here, to extended; for the rest the entry's type
    // is kept.
    case MonadTag::IotaJ: return y == D::Rat ? std::optional(D::Ext) : std::nullopt;
    case MonadTag::DecodeBits: return D::I64;
    case MonadTag::EncodeBits: return y;
    case MonadTag::Raze: return D::Bool;
    // Whole-number types become extended and everything else, characters and boxes included,
    // becomes rational, so this case never answers none.
    case MonadTag::ToExact: return (y == D::Bool || y == D::I64 || y == D::Ext) ? D::Ext : D::Rat;
    case MonadTag::NthPrime: return (y == D::Ext || y == D::Rat) ? D::Ext : D::F64;
    case MonadTag::PrimeFactors: return D::Bool;
    // Any payload other than 0 gives floats. With payload 0 only a complex argument does, and the
    // others give Boolean.
    case MonadTag::ComplexParts:
      if (payload != 0) return D::F64;
      return y == D::Complex ? D::F64 : D::Bool;
    default: return std::nullopt;
  }
}

// With no atoms, every type can be made. Otherwise only the six numeric types can, and characters,
// symbols and boxes give none, which monad_op takes as leaving its result unchanged.
std::optional<Data> empty_of_type(DType t, size_t n) {
  if (n == 0) return Data::empty(t);
  switch (t) {
    case D::Bool: return Data::from_vec<uint8_t>(make_vec<uint8_t>(n));
    case D::I64: return Data::from_vec<int64_t>(make_vec<int64_t>(n));
    case D::Ext: return Data::from_vec<BigInt>(make_vec<BigInt>(n));
    case D::Rat: return Data::from_vec<Rat>(make_vec<Rat>(n));
    case D::F64: return Data::from_vec<double>(make_vec<double>(n));
    case D::Complex: return Data::from_vec<Complex>(make_vec<Complex>(n));
    default: return std::nullopt;
  }
}

}  // namespace rarare::verb
