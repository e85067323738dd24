// The evaluation core: verb values and codes, application and dispatch, rank and frames, environments,
// contexts, result assembly, boxes, fills, the two primitive tables. Calls the families, fmt, array, par;
// of the program layer it reads the types (rules, statement trees) and calls only what calls.h declares.
//
// Verb values: immutable trees of 53 kinds behind shared pointers, with their ranks, text and purity.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "array/array.h"
#include "array/complex.h"
#include "array/error.h"
#include "ir/expr.h"
#include "ir/rules.h"
#include "verb/core/prim_codes.h"

namespace rarare::verb {

class Verb;
struct Ctx;
// Verbs never change once built, so a copy of a tree is a copy of this pointer.
using VerbPtr = std::shared_ptr<const Verb>;

// The memo table of u M., filled under its own lock by the memo family.
struct MemoTable;

// The kinds of windowed verbs and atops.
enum class WindowKind : uint8_t { Prefix, Suffix, Scan };
enum class AtopKind : uint8_t { At, Cap };  // u@:v, [: u v

// The mode of u^:n.
namespace power {
struct Times { uint64_t n = 0; };
struct Converge {};
struct Each { std::vector<int64_t> counts; };
struct Trace { int64_t n = 0; };
struct ConvergeTrace {};
struct Inverse { uint64_t n = 0; };
}  // namespace power
using Power = std::variant<power::Times, power::Converge, power::Each, power::Trace, power::ConvergeTrace,
                           power::Inverse>;

// The ranks of a rank-derived verb: r (monadic, left, right), how many
// numbers were written (1 to 3; only the text reads it), and the verb they
// were taken from, shared.
struct Ranks {
  RankTriple r = kWholeRanks;
  uint8_t atoms = 3;
  VerbPtr from;

  // The ranks of a verb taken whole (u"v): atoms 3, `from` the verb.
  static Ranks from_verb(RankTriple r, VerbPtr verb) { return Ranks{r, 3, std::move(verb)}; }
  std::string debug() const;
};

// The constant axis of u[k]: a list of axes, or the fractional axis n.5.
struct AxisSpec {
  struct Axes { std::vector<uint64_t> axes; };
  struct Between { uint64_t n = 0; };
  std::variant<Axes, Between> spec;

  // "1 2" or "1.5".
  std::string text() const;
};

// An explicit fill u!.f. Alternatives in tag order Bool, I64, F64, Complex, Char.
struct FillAtom {
  struct Bool { uint8_t v = 0; friend bool operator==(Bool, Bool) = default; };
  std::variant<Bool, int64_t, double, Complex, char32_t> v;

  static FillAtom of_bool(bool b) { return FillAtom{Bool{uint8_t(b ? 1 : 0)}}; }
  static FillAtom of_i64(int64_t x) { return FillAtom{x}; }
  static FillAtom of_f64(double x) { return FillAtom{x}; }
  static FillAtom of_complex(Complex z) { return FillAtom{z}; }
  static FillAtom of_char(char32_t c) { return FillAtom{c}; }

  // The fill an array of one atom and rank 0 or 1 spells; none for any other
  // shape and for extended, rational, symbol and box elements.
  static std::optional<FillAtom> of(const Array& a);
  // The fill as a rank-0 array of its own type.
  Array array() const;
  DType dtype() const;
  // "boolean", "integer", "float", "complex", "character".
  std::string_view kind_name() const;
  // The display form: 0, _5 as -5, 0.5, 1j-2, ' ' with escapes.
  std::string text() const;
  std::string debug() const;
  friend bool operator==(const FillAtom&, const FillAtom&) = default;
};

// An operand of a user-defined operator or of at: a verb (tag 0) or a noun (tag 1).
struct Operand {
  std::variant<VerbPtr, Array> v;

  static Operand of_verb(VerbPtr f) { return Operand{std::move(f)}; }
  static Operand of_value(Array a) { return Operand{std::move(a)}; }
  bool is_func() const { return v.index() == 0; }
  const VerbPtr& func() const { return std::get<0>(v); }
  const Array& value() const { return std::get<1>(v); }
  // "n" for a noun, the verb's text for a verb.
  std::string name() const;
  std::string debug() const;
};

// A user-defined operator: four readings, one per pair of operand kinds
// (alpha's kind + 2 * omega's kind; verb 0, noun 1, absent omega 0); each a
// verb or the reason that reading does not exist.
struct OpDef {
  using Reading = std::variant<VerbPtr, std::string>;
  std::array<Reading, 4> readings;

  // The reading for these operands, or a Parse error with its reason.
  Result<const VerbPtr*> pick(const Operand& alpha, const std::optional<Operand>& omega) const;
};

// The builder of a deferred verb: (template, operand value, span, rules) → verb.
using DeferredBuild = std::function<Result<VerbPtr>(const VerbPtr& templ, const Array& value, Span span,
                                                    const ir::Rules& rules)>;

// A verb that can only be finished when the program runs: its operand is
// evaluated at every application and the builder makes the verb.
struct Deferred {
  std::shared_ptr<const ir::Expr> operand;
  VerbPtr template_;
  DeferredBuild build;
  std::string spelling;
  // Non-empty only for an indirect locative name__var: the verb per locale.
  std::unordered_map<std::string, VerbPtr> choices;

  std::string debug() const;
};

// The 53 kinds of verb, in tag order.
enum class VerbKind : uint8_t {
  Prim, Constant, Rank, Reduce, NWise, Windowed, Commute, PowerN, Fork, NounFork,
  Hook, Atop, Compose, BondLeft, BondRight, Each, UnderRavel, Fit, Fill, Amend,
  Choose, AmendVerb, AmendGerund, ShiftFill, Memo, Level, Characteristics, Before, UserDerived, KeyPairs,
  Key, Cut, PowerV, PowerUntil, AlongAxis, Explicit, SelfRef, Named, Ambivalent, WithObverse,
  Agenda, Adverse, Hypergeometric, Fold, FoldStop, Beside, At, Stencil, Evoke, Cycle,
  Deferred, BoundAxis, InnerProduct,
};
inline constexpr int kVerbKinds = 53;
std::string_view verb_kind_name(VerbKind k);

// A verb value. Build one with Verb::make(Verb::Fork{f, g, h}) and the like;
// sub-verbs are shared pointers, so nodes are never copied.
class Verb {
 public:
  struct Constant { Array noun; };
  struct Rank { VerbPtr u; Ranks ranks; };
  struct Reduce { VerbPtr u; };
  struct NWise { VerbPtr u; };
  struct Windowed { VerbPtr u; WindowKind kind = WindowKind::Prefix; };
  struct Commute { VerbPtr u; };
  struct PowerN { VerbPtr u; Power power; };
  struct Fork { VerbPtr f, g, h; };
  struct NounFork { Array n; VerbPtr g, h; };
  struct Hook { VerbPtr f, g; };
  struct Atop { VerbPtr u, v; AtopKind kind = AtopKind::At; };
  struct Compose { VerbPtr u, v; };
  struct BondLeft { Array n; VerbPtr v; };
  struct BondRight { VerbPtr u; Array n; };
  struct Each { VerbPtr u; EncloseMode mode = EncloseMode::Always; };
  struct UnderRavel { VerbPtr u; };
  struct Fit { VerbPtr u; double tol = 0; };
  struct Fill { VerbPtr u; FillAtom fill; };
  struct Amend { Array m; };
  struct Choose { Array m; };
  struct AmendVerb { VerbPtr u; };
  struct AmendGerund { std::vector<VerbPtr> verbs; };
  struct ShiftFill { Array fill; };
  struct Memo { VerbPtr u; std::shared_ptr<MemoTable> table; };
  struct Level { VerbPtr u; Ranks levels; bool spread = false; };
  struct Characteristics { VerbPtr u; };
  struct Before { VerbPtr f, g; };
  struct UserDerived { std::shared_ptr<const OpDef> def; Operand alpha; std::optional<Operand> omega; };
  struct KeyPairs { VerbPtr u; };
  struct Key { VerbPtr u; };
  struct Cut { VerbPtr u; int64_t kind = 0; };
  struct PowerV { VerbPtr u, v; };
  struct PowerUntil { VerbPtr f, g; };
  struct AlongAxis { VerbPtr u; AxisSpec axis; };
  struct Explicit { ir::ExplicitRef def; };
  struct SelfRef {};
  struct Named {
    std::string name;
    ir::NameCache entry;  // where the verb's entry was last found

    Named(std::string n) : name(std::move(n)) {}
  };
  struct Ambivalent { VerbPtr u, v; };
  struct WithObverse { VerbPtr u, v; };
  struct Agenda { std::vector<VerbPtr> gerund; VerbPtr selector; };
  struct Adverse { VerbPtr u, v; };
  struct Hypergeometric { std::vector<Complex> num, den; };
  struct Fold { VerbPtr u, v; bool multiple = false; bool reverse = false; };
  struct FoldStop { int64_t control = 0; VerbPtr cond; };
  struct Beside { VerbPtr f, g; };
  struct At { Operand left, right; };
  struct Stencil { VerbPtr u; std::vector<int64_t> sizes; };
  struct Evoke { std::vector<VerbPtr> verbs; int64_t number = 0; };
  struct Cycle { std::vector<VerbPtr> verbs; };
  struct Deferred { std::shared_ptr<const ::rarare::verb::Deferred> record; };
  struct BoundAxis { VerbPtr u; Array axis; };
  struct InnerProduct { VerbPtr u, v; bool apl = false; };

  using Node = std::variant<Prim, Constant, Rank, Reduce, NWise, Windowed, Commute, PowerN, Fork, NounFork,
                            Hook, Atop, Compose, BondLeft, BondRight, Each, UnderRavel, Fit, Fill, Amend,
                            Choose, AmendVerb, AmendGerund, ShiftFill, Memo, Level, Characteristics, Before,
                            UserDerived, KeyPairs, Key, Cut, PowerV, PowerUntil, AlongAxis, Explicit, SelfRef,
                            Named, Ambivalent, WithObverse, Agenda, Adverse, Hypergeometric, Fold, FoldStop,
                            Beside, At, Stencil, Evoke, Cycle, Deferred, BoundAxis, InnerProduct>;

  Node node;

  explicit Verb(Node n) : node(std::move(n)) {}
  template <class K>
  static VerbPtr make(K kind) { return std::make_shared<const Verb>(Node(std::move(kind))); }
  static VerbPtr prim(std::string_view name, MonadOp monad, DyadOp dyad, RankTriple ranks) {
    return make(Prim{name, monad, dyad, ranks});
  }

  VerbKind kind() const { return static_cast<VerbKind>(node.index()); }
  template <class K>
  const K* get_if() const { return std::get_if<K>(&node); }
  const Prim* as_prim() const { return std::get_if<Prim>(&node); }
  // The primitive under any number of Rank wrappers, or null.
  const Prim* prim_through_ranks() const;
  // The scalar dyadic function of that primitive, when it has one.
  std::optional<ScalarDyad> scalar_dyad_through_ranks() const;

  // Monadic, left and right ranks.
  RankTriple ranks() const;
  // The verb as written, for messages and explanations.
  std::string name() const;
  // Whether the result can depend on the comparison tolerance.
  bool uses_tolerance() const;
  // Whether applying the verb has no effect beyond its result: pure verbs
  // may run on cells in parallel and be folded at compile time.
  bool is_pure() const;
  // Whether an empty frame may try the verb once on a fill cell: pure, except
  // that definitions and names are tried too, as primitives are.
  bool tries_on_fill() const;
  // Variant and field names, one line.
  std::string debug() const;

  // Application (defined with the dispatch): every use of a verb comes here.
  Result<Array> monad(const Array& y, Ctx& ctx, Span span) const;
  Result<Array> dyad(const Array& x, const Array& y, Ctx& ctx, Span span) const;
};

static_assert(std::variant_size_v<Verb::Node> == kVerbKinds);
static_assert(std::is_same_v<std::variant_alternative_t<size_t(VerbKind::Deferred), Verb::Node>, Verb::Deferred>);
static_assert(std::is_same_v<std::variant_alternative_t<size_t(VerbKind::InnerProduct), Verb::Node>,
                             Verb::InnerProduct>);
static_assert(std::is_same_v<std::variant_alternative_t<size_t(VerbKind::Cycle), Verb::Node>, Verb::Cycle>);

}  // namespace rarare::verb
