// Primitive codes: the monadic and dyadic codes a primitive verb carries, their equality and debug forms.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "array/error.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// Small kinds carried by codes; variants in tag order.
enum class FormatForm : uint8_t { PerAtom, PerColumn, Chars };
enum class EncloseMode : uint8_t { Always, ExceptSimpleScalar };
enum class BitwiseOp : uint8_t { And, Or, Nand, Nor, Eq, Ne };
// The monadic bitwise kind and the APL boolean dyad's kind (from scalar.h).
using BitwiseMonad = BitwiseKind;
using BooleanOp = BooleanKind;

std::string_view format_form_name(FormatForm f);
std::string_view enclose_mode_name(EncloseMode m);
std::string_view bitwise_op_name(BitwiseOp op);

// The 90 monadic codes, in tag order.
enum class MonadTag : uint8_t {
  Scalar, ShapeOf, Tally, Ravel, RavelItems, TransposeAxes, Catalogue, AtomicRep, RazeIn, Head,
  Behead, Tail, Curtail, Reverse, Nub, GradeUp, GradeDown, IotaJ, IotaApl, Echo,
  ReadStream, CoCurrent, LocaleKind, LocaleNames, LocalePath, LocaleCreate, LocaleCurrent, LocaleErase, TypeCode, NameClasses,
  NamesOfClass, EraseNames, BoxedRep, LinearRep, ParenRep, PrintPrecision, SetPrintPrecision, Tolerance, SetTolerance, Crc32,
  BinaryRep, FromBinaryRep, HexRep, FormatForeign, Same, Format, DecodeBits, EncodeBits, Itemize, TableOf,
  Enclose, Open, Raze, First, Enlist, Depth, Indices, Steps, ToExact, NthPrime,
  PrimeFactors, MatrixInverse, Roll, ComplexParts, SelfClassify, NubSieve, Unicode, Symbols, Sparse, Words,
  Nest, LevelOf, MapPaths, PolyRoots, PolyDeriv, AnagramIndex, CycleForm, Split, Execute, Dense,
  PrimeCount, IndicesInverse, FactorialInverse, Bitwise, TruthTable, CharClass, NameClass, CharRep, NotYet, None,
};
inline constexpr int kMonadOps = 90;
static_assert(static_cast<int>(MonadTag::None) == kMonadOps - 1);

// The 72 dyadic codes, in tag order.
enum class DyadTag : uint8_t {
  LocalePathSet, Scalar, Reshape, Take, Drop, Right, Left, Rotate, RotateApl, AppendLeading,
  AppendLast, IndexOf, MemberJ, MemberApl, From, Match, NotMatch, GradeSelect, Copy, Decode,
  Encode, CollateGrade, TransposeJ, TransposeApl, DecodeApl, EncodeApl, Laminate, Link, Strand, IntervalIndex,
  IndexOfLast, MatrixDivide, PartitionEnclose, PartitionCounts, Squad, SelectAxis, Fetch, PolyEval, PolyIntegral, FormatSpec,
  FormatSpecJ, ParseNumbers, SequentialMachine, TruthTable, ExactForm, Deal, Boolean, Bitwise, EncodeWidth, MatrixProduct,
  Less, Union, Intersect, AnagramFrom, Permute, FindSeq, UnicodeForm, PrimeMeta, PrimeExponents, SymbolForm,
  Pick, Expand, WriteStream, IntBytes, FloatBytes, FormatForeign, SparseForm, PolyMultiply, PolyDivide, CharRep,
  NotYet, None,
};
inline constexpr int kDyadOps = 72;
static_assert(static_cast<int>(DyadTag::None) == kDyadOps - 1);

// Variant names ("ShapeOf", "AppendLeading", ...) for debug forms and tables.
std::string_view monad_tag_name(MonadTag t);
std::string_view dyad_tag_name(DyadTag t);

// A monadic code with its payload. The payload fields that a code does not
// carry are always zero, so equality compares tags and carried fields only.
// Build codes with the factories; a tag converts to its code with zero payload.
class MonadOp {
 public:
  constexpr MonadOp() = default;
  constexpr MonadOp(MonadTag t) : tag_(t) {}  // NOLINT: a code without payload

  static constexpr MonadOp scalar(ScalarMonad f) { MonadOp o(MonadTag::Scalar); o.byte_ = uint8_t(f); return o; }
  static constexpr MonadOp grade_up(int64_t origin) { return with_origin(MonadTag::GradeUp, origin); }
  static constexpr MonadOp grade_down(int64_t origin) { return with_origin(MonadTag::GradeDown, origin); }
  static constexpr MonadOp iota_apl(int64_t origin) { return with_origin(MonadTag::IotaApl, origin); }
  static constexpr MonadOp format_foreign(FormatForm f) { MonadOp o(MonadTag::FormatForeign); o.byte_ = uint8_t(f); return o; }
  static constexpr MonadOp enclose(EncloseMode m) { MonadOp o(MonadTag::Enclose); o.byte_ = uint8_t(m); return o; }
  static constexpr MonadOp depth(bool is_signed) { MonadOp o(MonadTag::Depth); o.a_ = is_signed; return o; }
  static constexpr MonadOp indices(int64_t origin, bool boxed_coords) {
    MonadOp o = with_origin(MonadTag::Indices, origin); o.a_ = boxed_coords; return o;
  }
  static constexpr MonadOp roll(int64_t origin, bool fixed, bool float_at_zero) {
    MonadOp o = with_origin(MonadTag::Roll, origin); o.a_ = fixed; o.b_ = float_at_zero; return o;
  }
  static constexpr MonadOp complex_parts(bool polar) { MonadOp o(MonadTag::ComplexParts); o.a_ = polar; return o; }
  static constexpr MonadOp unicode(bool pass_chars) { MonadOp o(MonadTag::Unicode); o.a_ = pass_chars; return o; }
  static constexpr MonadOp execute(bool apl) { MonadOp o(MonadTag::Execute); o.a_ = apl; return o; }
  static constexpr MonadOp bitwise(BitwiseMonad k) { MonadOp o(MonadTag::Bitwise); o.byte_ = uint8_t(k); return o; }
  static constexpr MonadOp truth_table(int8_t m) { MonadOp o(MonadTag::TruthTable); o.byte_ = uint8_t(m); return o; }
  // `name` must outlive every copy (a static spelling).
  static constexpr MonadOp not_yet(std::string_view name) { MonadOp o(MonadTag::NotYet); o.name_ = name; return o; }
  // The same code with another origin, for the codes that carry one.
  static constexpr MonadOp with_origin(MonadTag t, int64_t origin) { MonadOp o(t); o.origin_ = origin; return o; }

  constexpr MonadTag tag() const { return tag_; }
  constexpr bool is(MonadTag t) const { return tag_ == t; }
  constexpr bool carries_origin() const {
    return tag_ == MonadTag::GradeUp || tag_ == MonadTag::GradeDown || tag_ == MonadTag::IotaApl ||
           tag_ == MonadTag::Indices || tag_ == MonadTag::Roll;
  }

  constexpr ScalarMonad scalar_fn() const { return ScalarMonad(byte_); }
  constexpr FormatForm format_form() const { return FormatForm(byte_); }
  constexpr EncloseMode enclose_mode() const { return EncloseMode(byte_); }
  constexpr BitwiseMonad bitwise_kind() const { return BitwiseMonad(byte_); }
  constexpr int8_t truth_fn() const { return int8_t(byte_); }
  // The one-byte payload: the scalar function, kind or truth-table number,
  // or the one flag of a code that carries only a flag.
  constexpr uint8_t payload_byte() const {
    switch (tag_) {
      case MonadTag::Depth:
      case MonadTag::ComplexParts:
      case MonadTag::Unicode:
      case MonadTag::Execute: return a_ ? 1 : 0;
      default: return byte_;
    }
  }
  constexpr int64_t origin() const { return origin_; }
  constexpr bool is_signed() const { return a_; }        // Depth
  constexpr bool boxed_coords() const { return a_; }     // Indices
  constexpr bool fixed() const { return a_; }            // Roll
  constexpr bool float_at_zero() const { return b_; }    // Roll
  constexpr bool polar() const { return a_; }            // ComplexParts
  constexpr bool pass_chars() const { return a_; }       // Unicode
  constexpr bool apl() const { return a_; }              // Execute
  constexpr std::string_view not_yet_name() const { return name_; }

  friend constexpr bool operator==(const MonadOp& x, const MonadOp& y) {
    return x.tag_ == y.tag_ && x.byte_ == y.byte_ && x.a_ == y.a_ && x.b_ == y.b_ && x.origin_ == y.origin_ &&
           x.name_ == y.name_;
  }
  // Scalar(Neg), GradeUp { origin: 0 }, ShapeOf.
  std::string debug() const;

 private:
  MonadTag tag_ = MonadTag::None;
  uint8_t byte_ = 0;
  bool a_ = false;
  bool b_ = false;
  int64_t origin_ = 0;
  std::string_view name_;
};

// A dyadic code with its payload; the same conventions as MonadOp.
class DyadOp {
 public:
  constexpr DyadOp() = default;
  constexpr DyadOp(DyadTag t) : tag_(t) {}  // NOLINT: a code without payload

  static constexpr DyadOp scalar(ScalarDyad f) { DyadOp o(DyadTag::Scalar); o.byte_ = uint8_t(f); return o; }
  static constexpr DyadOp rotate_apl(bool last) { DyadOp o(DyadTag::RotateApl); o.a_ = last; return o; }
  static constexpr DyadOp index_of(int64_t origin, bool major_cells) {
    DyadOp o = with_origin(DyadTag::IndexOf, origin); o.a_ = major_cells; return o;
  }
  static constexpr DyadOp grade_select(bool down) { DyadOp o(DyadTag::GradeSelect); o.a_ = down; return o; }
  static constexpr DyadOp collate_grade(bool down, int64_t origin) {
    DyadOp o = with_origin(DyadTag::CollateGrade, origin); o.a_ = down; return o;
  }
  static constexpr DyadOp interval_index(int64_t offset, bool closed) {
    DyadOp o(DyadTag::IntervalIndex); o.num_ = offset; o.a_ = closed; return o;
  }
  static constexpr DyadOp index_of_last(int64_t origin) { return with_origin(DyadTag::IndexOfLast, origin); }
  static constexpr DyadOp squad(int64_t origin, bool leading) {
    DyadOp o = with_origin(DyadTag::Squad, origin); o.a_ = leading; return o;
  }
  static constexpr DyadOp select_axis(uint64_t axis, uint64_t rank, int64_t origin) {
    DyadOp o = with_origin(DyadTag::SelectAxis, origin); o.u1_ = axis; o.u2_ = rank; return o;
  }
  static constexpr DyadOp truth_table(int8_t m) { DyadOp o(DyadTag::TruthTable); o.byte_ = uint8_t(m); return o; }
  static constexpr DyadOp deal(int64_t origin, bool fixed) {
    DyadOp o = with_origin(DyadTag::Deal, origin); o.a_ = fixed; return o;
  }
  static constexpr DyadOp boolean(BooleanOp k) { DyadOp o(DyadTag::Boolean); o.byte_ = uint8_t(k); return o; }
  static constexpr DyadOp bitwise(BitwiseOp k) { DyadOp o(DyadTag::Bitwise); o.byte_ = uint8_t(k); return o; }
  static constexpr DyadOp encode_width(uint32_t w) { DyadOp o(DyadTag::EncodeWidth); o.u1_ = w; return o; }
  static constexpr DyadOp format_foreign(FormatForm f) { DyadOp o(DyadTag::FormatForeign); o.byte_ = uint8_t(f); return o; }
  static constexpr DyadOp pick(int64_t origin) { return with_origin(DyadTag::Pick, origin); }
  // `name` must outlive every copy (a static spelling).
  static constexpr DyadOp not_yet(std::string_view name) { DyadOp o(DyadTag::NotYet); o.name_ = name; return o; }
  static constexpr DyadOp with_origin(DyadTag t, int64_t origin) { DyadOp o(t); o.num_ = origin; return o; }

  constexpr DyadTag tag() const { return tag_; }
  constexpr bool is(DyadTag t) const { return tag_ == t; }
  constexpr bool carries_origin() const {
    return tag_ == DyadTag::IndexOf || tag_ == DyadTag::CollateGrade || tag_ == DyadTag::IndexOfLast ||
           tag_ == DyadTag::Squad || tag_ == DyadTag::SelectAxis || tag_ == DyadTag::Deal || tag_ == DyadTag::Pick;
  }

  constexpr ScalarDyad scalar_fn() const { return ScalarDyad(byte_); }
  constexpr BooleanOp boolean_kind() const { return BooleanOp(byte_); }
  constexpr BitwiseOp bitwise_kind() const { return BitwiseOp(byte_); }
  constexpr FormatForm format_form() const { return FormatForm(byte_); }
  constexpr int8_t truth_fn() const { return int8_t(byte_); }
  constexpr uint8_t payload_byte() const { return byte_; }
  constexpr int64_t origin() const { return num_; }
  constexpr int64_t offset() const { return num_; }     // IntervalIndex
  constexpr bool last() const { return a_; }            // RotateApl
  constexpr bool major_cells() const { return a_; }     // IndexOf
  constexpr bool down() const { return a_; }            // GradeSelect, CollateGrade
  constexpr bool closed() const { return a_; }          // IntervalIndex
  constexpr bool leading() const { return a_; }         // Squad
  constexpr bool fixed() const { return a_; }           // Deal
  constexpr uint64_t axis() const { return u1_; }       // SelectAxis
  constexpr uint64_t rank() const { return u2_; }       // SelectAxis
  constexpr uint32_t width() const { return uint32_t(u1_); }  // EncodeWidth
  constexpr std::string_view not_yet_name() const { return name_; }

  friend constexpr bool operator==(const DyadOp& x, const DyadOp& y) {
    return x.tag_ == y.tag_ && x.byte_ == y.byte_ && x.a_ == y.a_ && x.num_ == y.num_ && x.u1_ == y.u1_ &&
           x.u2_ == y.u2_ && x.name_ == y.name_;
  }
  std::string debug() const;

 private:
  DyadTag tag_ = DyadTag::None;
  uint8_t byte_ = 0;
  bool a_ = false;
  int64_t num_ = 0;
  uint64_t u1_ = 0;
  uint64_t u2_ = 0;
  std::string_view name_;
};

// The largest signed 64-bit value: the infinite rank.
inline constexpr int64_t kInfRank = INT64_MAX;
// One above the smallest signed 64-bit value: negative infinity.
inline constexpr int64_t kNegInfRank = INT64_MIN + 1;

// Three ranks: monadic, left, right.
using RankTriple = std::array<int64_t, 3>;
// Infinite ranks in all three places: the verb takes whole arguments.
inline constexpr RankTriple kWholeRanks{kInfRank, kInfRank, kInfRank};

// A primitive verb: its spelling (static text), its two codes and its ranks.
struct Prim {
  std::string_view name;
  MonadOp monad;
  DyadOp dyad;
  RankTriple ranks = kWholeRanks;

  friend constexpr bool operator==(const Prim& a, const Prim& b) {
    return a.name == b.name && a.monad == b.monad && a.dyad == b.dyad && a.ranks == b.ranks;
  }
  // Prim { name: "+", monad: ..., dyad: ..., ranks: [0, 0, 0] }
  std::string debug() const;
};

// Texts in double quotes with backslash escapes, as debug forms show them.
inline std::string quoted(std::string_view text) { return debug_quoted(text); }

}  // namespace rarare::verb
