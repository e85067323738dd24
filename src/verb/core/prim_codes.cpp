// Names and debug forms of the primitive codes.
#include "verb/core/prim_codes.h"

#include <cstdio>

namespace rarare::verb {

namespace {

// Turns primitive codes into readable text. Each tag's numeric value indexes a name table, and the
// debug methods start from that name and append the payload fields the code carries, read
// according to the tag because codes share storage. Prim::debug joins both codes' forms with the
// spelling and ranks. The tables must therefore follow the enum order in the header exactly.
constexpr std::string_view kMonadNames[] = {
    "Scalar", "ShapeOf", "Tally", "Ravel", "RavelItems", "TransposeAxes", "Catalogue", "AtomicRep", "RazeIn", "Head",
    "Behead", "Tail", "Curtail", "Reverse", "Nub", "GradeUp", "GradeDown", "IotaJ", "IotaApl", "Echo",
    "ReadStream", "CoCurrent", "LocaleKind", "LocaleNames", "LocalePath", "LocaleCreate", "LocaleCurrent",
    "LocaleErase", "TypeCode", "NameClasses",
    "NamesOfClass", "EraseNames", "BoxedRep", "LinearRep", "ParenRep", "PrintPrecision", "SetPrintPrecision",
    "Tolerance", "SetTolerance", "Crc32",
    "BinaryRep", "FromBinaryRep", "HexRep", "FormatForeign", "Same", "Format", "DecodeBits", "EncodeBits", "Itemize",
    "TableOf",
    "Enclose", "Open", "Raze", "First", "Enlist", "Depth", "Indices", "Steps", "ToExact", "NthPrime",
    "PrimeFactors", "MatrixInverse", "Roll", "ComplexParts", "SelfClassify", "NubSieve", "Unicode", "Symbols",
    "Sparse", "Words",
    "Nest", "LevelOf", "MapPaths", "PolyRoots", "PolyDeriv", "AnagramIndex", "CycleForm", "Split", "Execute", "Dense",
    "PrimeCount", "IndicesInverse", "FactorialInverse", "Bitwise", "TruthTable", "CharClass", "NameClass", "CharRep",
    "NotYet", "None",
};
// Checks the count only: two swapped names would still compile and mislabel both codes, so a new
// tag needs its name at the same position as in MonadTag.
static_assert(std::size(kMonadNames) == kMonadOps);

constexpr std::string_view kDyadNames[] = {
    "LocalePathSet", "Scalar", "Reshape", "Take", "Drop", "Right", "Left", "Rotate", "RotateApl", "AppendLeading",
    "AppendLast", "IndexOf", "MemberJ", "MemberApl", "From", "Match", "NotMatch", "GradeSelect", "Copy", "Decode",
    "Encode", "CollateGrade", "TransposeJ", "TransposeApl", "DecodeApl", "EncodeApl", "Laminate", "Link", "Strand",
    "IntervalIndex",
    "IndexOfLast", "MatrixDivide", "PartitionEnclose", "PartitionCounts", "Squad", "SelectAxis", "Fetch", "PolyEval",
    "PolyIntegral", "FormatSpec",
    "FormatSpecJ", "ParseNumbers", "SequentialMachine", "TruthTable", "ExactForm", "Deal", "Boolean", "Bitwise",
    "EncodeWidth", "MatrixProduct",
    "Less", "Union", "Intersect", "AnagramFrom", "Permute", "FindSeq", "UnicodeForm", "PrimeMeta", "PrimeExponents",
    "SymbolForm",
    "Pick", "Expand", "WriteStream", "IntBytes", "FloatBytes", "FormatForeign", "SparseForm", "PolyMultiply",
    "PolyDivide", "CharRep",
    "NotYet", "None",
};
static_assert(std::size(kDyadNames) == kDyadOps);

// Spells flags as words, since std::to_string would turn a bool into 1 or 0.
std::string b(bool v) { return v ? "true" : "false"; }

}  // namespace

std::string_view format_form_name(FormatForm f) {
  switch (f) {
    case FormatForm::PerAtom: return "PerAtom";
    case FormatForm::PerColumn: return "PerColumn";
    case FormatForm::Chars: return "Chars";
  }
  // Reached only by a value outside the three enumerators, which is possible because format_form()
  // casts a raw byte.
  return "?";
}

std::string_view enclose_mode_name(EncloseMode m) {
  // Two-way test: any value other than Always gets the second name.
  return m == EncloseMode::Always ? "Always" : "ExceptSimpleScalar";
}

std::string_view bitwise_op_name(BitwiseOp op) {
  constexpr std::string_view names[] = {"And", "Or", "Nand", "Nor", "Eq", "Ne"};
  // The remainder keeps the index inside the six names, so an out-of-range byte wraps around: 7
  // gives index 1, "Or".
  return names[static_cast<size_t>(op) % 6];
}

// Indexes without a bounds check, so the tag must be a real enumerator; None, the last one, is
// index 89.
std::string_view monad_tag_name(MonadTag t) { return kMonadNames[static_cast<size_t>(t)]; }
std::string_view dyad_tag_name(DyadTag t) { return kDyadNames[static_cast<size_t>(t)]; }


// The flag a_ means something different under each tag, so the label printed beside it comes from
// the case. For example, roll(1, true, false) gives "Roll { origin: 1, fixed: true, float_at_zero:
// false }".
std::string MonadOp::debug() const {
  std::string n(monad_tag_name(tag_));
  auto org = [&] { return std::to_string(origin_); };
  switch (tag_) {
    case MonadTag::Scalar: return n + "(" + std::string(monad_variant_name(scalar_fn())) + ")";
    case MonadTag::GradeUp:
    case MonadTag::GradeDown:
    case MonadTag::IotaApl: return n + " { origin: " + org() + " }";
    case MonadTag::FormatForeign: return n + "(" + std::string(format_form_name(format_form())) + ")";
    case MonadTag::Enclose: return n + "(" + std::string(enclose_mode_name(enclose_mode())) + ")";
    case MonadTag::Depth: return n + " { signed: " + b(a_) + " }";
    case MonadTag::Indices: return n + " { origin: " + org() + ", boxed_coords: " + b(a_) + " }";
    case MonadTag::Roll:
      return n + " { origin: " + org() + ", fixed: " + b(a_) + ", float_at_zero: " + b(b_) + " }";
    case MonadTag::ComplexParts: return n + " { polar: " + b(a_) + " }";
    case MonadTag::Unicode: return n + " { pass_chars: " + b(a_) + " }";
    case MonadTag::Execute: return n + " { apl: " + b(a_) + " }";
    case MonadTag::Bitwise: return n + "(" + std::string(bitwise_kind_name(bitwise_kind())) + ")";
    // The number is signed: truth_table(-1) stores byte 255, truth_fn() casts it back to -1, and
    // the text is "TruthTable(-1)".
    case MonadTag::TruthTable: return n + "(" + std::to_string(truth_fn()) + ")";
    case MonadTag::NotYet: return n + "(" + debug_quoted(name_) + ")";
    // Codes without payload print as the bare name. A code that gains a payload needs a case
    // above, or unequal codes would print alike.
    default: return n;
  }
}

std::string DyadOp::debug() const {
  std::string n(dyad_tag_name(tag_));
  // Reads num_, which holds the origin for most codes but the offset for IntervalIndex, hence the
  // different label in that case.
  auto org = [&] { return std::to_string(num_); };
  switch (tag_) {
    case DyadTag::Scalar: return n + "(" + std::string(dyad_variant_name(scalar_fn())) + ")";
    case DyadTag::RotateApl: return n + " { last: " + b(a_) + " }";
    case DyadTag::IndexOf: return n + " { origin: " + org() + ", major_cells: " + b(a_) + " }";
    case DyadTag::GradeSelect: return n + " { down: " + b(a_) + " }";
    case DyadTag::CollateGrade: return n + " { down: " + b(a_) + ", origin: " + org() + " }";
    case DyadTag::IntervalIndex: return n + " { offset: " + org() + ", closed: " + b(a_) + " }";
    case DyadTag::IndexOfLast:
    case DyadTag::Pick: return n + " { origin: " + org() + " }";
    case DyadTag::Squad: return n + " { origin: " + org() + ", leading: " + b(a_) + " }";
    case DyadTag::SelectAxis:
      // Axis and rank live in the two unsigned fields: select_axis(1, 3, 0) gives "SelectAxis {
      // axis: 1, rank: 3, origin: 0 }".
      return n + " { axis: " + std::to_string(u1_) + ", rank: " + std::to_string(u2_) + ", origin: " + org() + " }";
    case DyadTag::TruthTable: return n + "(" + std::to_string(truth_fn()) + ")";
    case DyadTag::Deal: return n + " { origin: " + org() + ", fixed: " + b(a_) + " }";
    case DyadTag::Boolean: return n + "(" + std::string(boolean_kind_name(boolean_kind())) + ")";
    case DyadTag::Bitwise: return n + "(" + std::string(bitwise_op_name(bitwise_kind())) + ")";
    // The width shares u1_ with SelectAxis's axis; width() narrows it back to the 32 bits the
    // factory accepted.
    case DyadTag::EncodeWidth: return n + "(" + std::to_string(width()) + ")";
    case DyadTag::FormatForeign: return n + "(" + std::string(format_form_name(format_form())) + ")";
    case DyadTag::NotYet: return n + "(" + debug_quoted(name_) + ")";
    default: return n;
  }
}

std::string Prim::debug() const {
  // Ranks appear in the order monadic, left, right. They are printed as plain numbers, so an
  // infinite rank shows as 9223372036854775807 rather than a symbol.
  return "Prim { name: " + quoted(name) + ", monad: " + monad.debug() + ", dyad: " + dyad.debug() + ", ranks: [" +
         std::to_string(ranks[0]) + ", " + std::to_string(ranks[1]) + ", " + std::to_string(ranks[2]) + "] }";
}

}  // namespace rarare::verb
