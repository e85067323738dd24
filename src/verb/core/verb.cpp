// Verb values: ranks, text, tolerance use, purity and debug forms; fill atoms, operands and operator readings.
#include "verb/core/verb.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "verb/core/env.h"
#include "verb/core/rank.h"

namespace rarare::verb {

namespace {

// Answers questions about a verb tree without running it: its short and debug text, its argument
// ranks, and whether it uses tolerance or has effects. Text is built by recursive visits over the
// node variant, with an arm for each kind. The tolerance and effect questions instead walk an
// explicit stack, with sub_verbs giving the children of a node, and stop at the first part that
// settles the answer. Fill atoms, operands and the choice of an operator's reading sit alongside,
// since the text and the walks draw on them.
constexpr std::string_view kKindNames[] = {
    "Prim", "Constant", "Rank", "Reduce", "NWise", "Windowed", "Commute", "PowerN", "Fork", "NounFork",
    "Hook", "Atop", "Compose", "BondLeft", "BondRight", "Each", "UnderRavel", "Fit", "Fill", "Amend",
    "Choose", "AmendVerb", "AmendGerund", "ShiftFill", "Memo", "Level", "Characteristics", "Before", "UserDerived",
    "KeyPairs", "Key", "Cut", "PowerV", "PowerUntil", "AlongAxis", "Explicit", "SelfRef", "Named", "Ambivalent",
    "WithObverse", "Agenda", "Adverse", "Hypergeometric", "Fold", "FoldStop", "Beside", "At", "Stencil", "Evoke",
    "Cycle", "Deferred", "BoundAxis", "InnerProduct",
};
// The table is indexed by the enum value, so its order must follow VerbKind. This check catches a
// missing or extra name but not two names swapped, which would mislabel debug text.
static_assert(std::size(kKindNames) == kVerbKinds);

// Merges several lambdas into one callable, so std::visit picks the arm by the held type. The
// visits here have no catch-all arm, so a variant alternative that no arm accepts stops the build
// instead of being skipped at run time.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

// The work list of a walk over a verb tree: the first entries live in the
// walk's own frame, a larger tree spills to the heap. Nesting depth costs no
// native stack.
class VerbStack {
 public:
  VerbStack() = default;
  // at_ points into the object itself while the entries fit inline, so a copied stack would point
  // at the other one's array.
  VerbStack(const VerbStack&) = delete;
  VerbStack& operator=(const VerbStack&) = delete;

  bool empty() const noexcept { return size_ == 0; }
  size_t size() const noexcept { return size_; }
  void push_back(const Verb* v) {
    if (size_ == cap_) grow();
    at_[size_++] = v;
  }
  // Needs a non-empty stack: size_ is unsigned and would wrap below zero. The walks test empty()
  // first.
  const Verb* pop() noexcept { return at_[--size_]; }
  // The entries from `from` to the top, in reverse order.
  void reverse_from(size_t from) noexcept { std::reverse(at_ + from, at_ + size_); }

 private:
  static constexpr size_t kInline = 64;
  // Doubles the room: 64 entries inline, then 128 and 256 on the heap. Only the first spill copies
  // from inline_, since later ones keep their entries through resize. at_ is set again each time
  // because resize may move the buffer.
  void grow() {
    spill_.resize(2 * cap_);
    if (at_ == inline_) std::copy(inline_, inline_ + size_, spill_.begin());
    at_ = spill_.data();
    cap_ = spill_.size();
  }

  const Verb* inline_[kInline];
  std::vector<const Verb*> spill_;
  const Verb** at_ = inline_;
  size_t size_ = 0, cap_ = kInline;
};

// The sub-verbs that are applied, first to last: the verbs of every kind that
// has no rule of its own in the purity and tolerance walks.
void sub_verbs(const Verb& v, VerbStack& out) {
  auto add = [&](const VerbPtr& p) {
    if (p) out.push_back(p.get());
  };
  auto add_list = [&](const std::vector<VerbPtr>& l) {
    for (const auto& p : l) add(p);
  };
  auto add_operand = [&](const Operand& o) {
    if (o.is_func()) add(o.func());
  };
  // Explicit, SelfRef and Named give nothing: a definition's body or a name's meaning is not
  // followed, and each walk must decide what such a leaf counts as. A UserDerived gives only its
  // operands; uses_tolerance adds the operator's readings itself.
  std::visit(Overload{
                 [](const Prim&) {}, [](const Verb::Constant&) {},
                 [&](const Verb::Rank& k) { add(k.u); }, [&](const Verb::Reduce& k) { add(k.u); },
                 [&](const Verb::NWise& k) { add(k.u); }, [&](const Verb::Windowed& k) { add(k.u); },
                 [&](const Verb::Commute& k) { add(k.u); }, [&](const Verb::PowerN& k) { add(k.u); },
                 [&](const Verb::Fork& k) { add(k.f), add(k.g), add(k.h); },
                 [&](const Verb::NounFork& k) { add(k.g), add(k.h); },
                 [&](const Verb::Hook& k) { add(k.f), add(k.g); }, [&](const Verb::Atop& k) { add(k.u), add(k.v); },
                 [&](const Verb::Compose& k) { add(k.u), add(k.v); }, [&](const Verb::BondLeft& k) { add(k.v); },
                 [&](const Verb::BondRight& k) { add(k.u); }, [&](const Verb::Each& k) { add(k.u); },
                 [&](const Verb::UnderRavel& k) { add(k.u); }, [&](const Verb::Fit& k) { add(k.u); },
                 [&](const Verb::Fill& k) { add(k.u); }, [](const Verb::Amend&) {}, [](const Verb::Choose&) {},
                 [&](const Verb::AmendVerb& k) { add(k.u); }, [&](const Verb::AmendGerund& k) { add_list(k.verbs); },
                 [](const Verb::ShiftFill&) {}, [&](const Verb::Memo& k) { add(k.u); },
                 [&](const Verb::Level& k) { add(k.u); }, [&](const Verb::Characteristics& k) { add(k.u); },
                 [&](const Verb::Before& k) { add(k.f), add(k.g); },
                 [&](const Verb::UserDerived& k) {
                   add_operand(k.alpha);
                   if (k.omega) add_operand(*k.omega);
                 },
                 [&](const Verb::KeyPairs& k) { add(k.u); }, [&](const Verb::Key& k) { add(k.u); },
                 [&](const Verb::Cut& k) { add(k.u); }, [&](const Verb::PowerV& k) { add(k.u), add(k.v); },
                 [&](const Verb::PowerUntil& k) { add(k.f), add(k.g); },
                 [&](const Verb::AlongAxis& k) { add(k.u); }, [](const Verb::Explicit&) {},
                 [](const Verb::SelfRef&) {}, [](const Verb::Named&) {},
                 [&](const Verb::Ambivalent& k) { add(k.u), add(k.v); },
                 [&](const Verb::WithObverse& k) { add(k.u), add(k.v); },
                 [&](const Verb::Agenda& k) { add_list(k.gerund), add(k.selector); },
                 [&](const Verb::Adverse& k) { add(k.u), add(k.v); }, [](const Verb::Hypergeometric&) {},
                 [&](const Verb::Fold& k) { add(k.u), add(k.v); }, [&](const Verb::FoldStop& k) { add(k.cond); },
                 [&](const Verb::Beside& k) { add(k.f), add(k.g); },
                 [&](const Verb::At& k) { add_operand(k.left), add_operand(k.right); },
                 [&](const Verb::Stencil& k) { add(k.u); }, [&](const Verb::Evoke& k) { add_list(k.verbs); },
                 [&](const Verb::Cycle& k) { add_list(k.verbs); },
                 [&](const Verb::Deferred& k) {
                   if (k.record) add(k.record->template_);
                 },
                 [&](const Verb::BoundAxis& k) { add(k.u); },
                 [&](const Verb::InnerProduct& k) { add(k.u), add(k.v); },
             },
             v.node);
}

// A primitive is judged as a whole, whichever way it will be called: an impure monad makes it
// impure even for two arguments, and an impure dyad even for one. Tags not listed count as pure,
// so a new primitive with an effect must be added here or is_pure will answer true for it.
bool prim_is_pure(const Prim& p) {
  switch (p.monad.tag()) {
    case MonadTag::AtomicRep:
    case MonadTag::Echo:
    case MonadTag::ReadStream:
    case MonadTag::CoCurrent:
    case MonadTag::LocaleKind:
    case MonadTag::LocaleNames:
    case MonadTag::LocalePath:
    case MonadTag::LocaleCreate:
    case MonadTag::LocaleCurrent:
    case MonadTag::LocaleErase:
    case MonadTag::NameClasses:
    case MonadTag::NamesOfClass:
    case MonadTag::EraseNames:
    case MonadTag::BoxedRep:
    case MonadTag::LinearRep:
    case MonadTag::ParenRep:
    case MonadTag::PrintPrecision:
    case MonadTag::SetPrintPrecision:
    case MonadTag::Tolerance:
    case MonadTag::SetTolerance:
    case MonadTag::Roll:
    // These read the environment or the run's settings (the print
    // precision): a parallel job's fresh copy would give another answer.
    case MonadTag::Format:
    case MonadTag::Execute:
    case MonadTag::NameClass:
    case MonadTag::CharRep: return false;
    default: break;
  }
  switch (p.dyad.tag()) {
    case DyadTag::LocalePathSet:
    case DyadTag::Deal:
    case DyadTag::WriteStream: return false;
    default: return true;
  }
}

// One tolerant side is enough: a primitive whose monad is Floor answers true even when used with
// two arguments. Unlisted tags answer false, so a new tolerant primitive needs an entry here.
bool prim_uses_tolerance(const Prim& p) {
  switch (p.monad.tag()) {
    case MonadTag::Nub:
    case MonadTag::GradeUp:
    case MonadTag::GradeDown:
    case MonadTag::EncodeBits: return true;
    case MonadTag::Scalar:
      if (p.monad.scalar_fn() == ScalarMonad::Floor || p.monad.scalar_fn() == ScalarMonad::Ceil) return true;
      break;
    default: break;
  }
  switch (p.dyad.tag()) {
    case DyadTag::IndexOf:
    case DyadTag::MemberJ:
    case DyadTag::MemberApl:
    case DyadTag::Match:
    case DyadTag::NotMatch:
    case DyadTag::GradeSelect:
    case DyadTag::Encode:
    case DyadTag::EncodeApl:
    case DyadTag::IndexOfLast:
    case DyadTag::Less:
    case DyadTag::FindSeq: return true;
    case DyadTag::Scalar:
      switch (p.dyad.scalar_fn()) {
        case ScalarDyad::Mul:
        case ScalarDyad::Residue:
        case ScalarDyad::Eq:
        case ScalarDyad::Ne:
        case ScalarDyad::Lt:
        case ScalarDyad::Le:
        case ScalarDyad::Gt:
        case ScalarDyad::Ge:
        case ScalarDyad::Lcm:
        case ScalarDyad::Gcd: return true;
        default: return false;
      }
    default: return false;
  }
}

std::string joined_names(const std::vector<VerbPtr>& verbs, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < verbs.size(); ++i) {
    if (i) out += sep;
    out += verbs[i] ? verbs[i]->name() : "?";
  }
  return out;
}

// A zero imaginary part is left out, so 3 with imaginary 0 reads 3, while 1 with imaginary 2 reads
// 1j2. FillAtom::text keeps the j part even when it is zero.
std::string cx_text(Complex z) {
  std::string s = j_number(z.re);
  if (z.im != 0) s += "j" + j_number(z.im);
  return s;
}

std::string cx_list(const std::vector<Complex>& l) {
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += " ";
    out += cx_text(l[i]);
  }
  return out;
}

// Each and Trace show the letter n in place of their counts, which power_debug does print. Inverse
// writes its count after an underscore, so a count of 2 reads ^:_2, while a bare underscore means
// Converge.
std::string power_suffix(const Power& p) {
  return std::visit(Overload{
                        [](const power::Times& t) { return "^:" + std::to_string(t.n); },
                        [](const power::Converge&) { return std::string("^:_"); },
                        [](const power::Each&) { return std::string("^:n"); },
                        [](const power::Trace&) { return std::string("^:n"); },
                        [](const power::ConvergeTrace&) { return std::string("^:a:"); },
                        [](const power::Inverse& t) { return "^:_" + std::to_string(t.n); },
                    },
                    p);
}

// Verb trees come from source text and are shallow in practice; a bound keeps
// a pathological one from exhausting the stack.
constexpr int kNameDepth = 2000;

std::string name_of(const Verb& v, int depth);

// Adds one level for each step down and turns a null verb into ?, so the arms of name_of need no
// null check just to print a sub-verb.
std::string nm(const VerbPtr& p, int depth) { return p ? name_of(*p, depth + 1) : "?"; }

std::string name_of(const Verb& v, int d) {
  // The root is level 0. Past level 2000 the rest of the branch becomes an ellipsis, so the text
  // is then no longer complete.
  if (d > kNameDepth) return "…";
  auto n = [&](const VerbPtr& p) { return nm(p, d); };
  auto opn = [&](const Operand& o) { return o.is_func() ? n(o.func()) : std::string("n"); };
  return std::visit(
      Overload{
          [](const Prim& p) { return std::string(p.name); },
          [](const Verb::Constant&) { return std::string("a constant verb"); },
          [&](const Verb::Rank& k) {
            // Ranks equal to the verb's own are dropped as redundant: an Each, whose ranks are 0 0
            // 0, prints without a suffix when wrapped in rank 0 0 0. The short text can therefore
            // hide a Rank node that debug shows.
            if (k.u && k.u->ranks() == k.ranks.r) return n(k.u);
            return n(k.u) + "\"" + rank_str(k.ranks);
          },
          [&](const Verb::Reduce& k) { return n(k.u) + "/"; },
          [&](const Verb::NWise& k) { return n(k.u) + "/"; },
          [&](const Verb::Windowed& k) { return n(k.u) + (k.kind == WindowKind::Suffix ? "\\." : "\\"); },
          [&](const Verb::Commute& k) { return n(k.u) + "~"; },
          [&](const Verb::PowerN& k) { return n(k.u) + power_suffix(k.power); },
          [&](const Verb::Fork& k) { return "(" + n(k.f) + " " + n(k.g) + " " + n(k.h) + ")"; },
          [&](const Verb::NounFork& k) { return "(n " + n(k.g) + " " + n(k.h) + ")"; },
          [&](const Verb::Hook& k) { return "(" + n(k.f) + " " + n(k.g) + ")"; },
          [&](const Verb::Atop& k) {
            return k.kind == AtopKind::At ? "(" + n(k.u) + "@:" + n(k.v) + ")" : "([: " + n(k.u) + " " + n(k.v) + ")";
          },
          [&](const Verb::Compose& k) { return "(" + n(k.u) + "&:" + n(k.v) + ")"; },
          [&](const Verb::BondLeft& k) { return "(n&" + n(k.v) + ")"; },
          [&](const Verb::BondRight& k) { return "(" + n(k.u) + "&n)"; },
          [&](const Verb::Each& k) {
            return k.mode == EncloseMode::Always ? "(" + n(k.u) + "&.>)" : "(" + n(k.u) + "¨)";
          },
          [&](const Verb::UnderRavel& k) { return "(" + n(k.u) + "&.,)"; },
          [&](const Verb::Fit& k) { return n(k.u) + "!." + j_number(k.tol); },
          [&](const Verb::Fill& k) { return n(k.u) + "!." + k.fill.text(); },
          [](const Verb::Amend&) { return std::string("(m})"); },
          [](const Verb::Choose&) { return std::string("(⊢[m])"); },
          [&](const Verb::AmendVerb& k) { return "(" + n(k.u) + "})"; },
          [&](const Verb::AmendGerund& k) { return "(" + joined_names(k.verbs, "`") + "})"; },
          [](const Verb::ShiftFill&) { return std::string("|.!.n"); },
          [&](const Verb::Memo& k) { return n(k.u) + " M."; },
          [&](const Verb::Level& k) { return n(k.u) + (k.spread ? " S: " : " L: ") + rank_str(k.levels); },
          [&](const Verb::Characteristics& k) { return n(k.u) + " b."; },
          [&](const Verb::Before& k) { return "(" + n(k.f) + "⍛" + n(k.g) + ")"; },
          [&](const Verb::UserDerived& k) {
            if (!k.omega) return "(" + opn(k.alpha) + " {…})";
            return "(" + opn(k.alpha) + " {…} " + opn(*k.omega) + ")";
          },
          [&](const Verb::KeyPairs& k) { return n(k.u) + "⌸"; },
          [&](const Verb::Key& k) { return n(k.u) + "/."; },
          [&](const Verb::Cut& k) { return n(k.u) + ";." + std::to_string(k.kind); },
          [&](const Verb::PowerV& k) { return n(k.u) + "^:" + n(k.v); },
          [&](const Verb::PowerUntil& k) { return n(k.f) + "⍣" + n(k.g); },
          [&](const Verb::AlongAxis& k) { return n(k.u) + "[" + k.axis.text() + "]"; },
          [](const Verb::Explicit& k) { return k.def ? k.def->name : std::string("?"); },
          [](const Verb::SelfRef&) { return std::string("$:"); },
          [](const Verb::Named& k) { return k.name; },
          [&](const Verb::Ambivalent& k) { return "(" + n(k.u) + ":" + n(k.v) + ")"; },
          [&](const Verb::WithObverse& k) { return "(" + n(k.u) + ":." + n(k.v) + ")"; },
          [&](const Verb::Agenda& k) { return "(" + joined_names(k.gerund, "`") + "@." + n(k.selector) + ")"; },
          [&](const Verb::Adverse& k) { return "(" + n(k.u) + "::" + n(k.v) + ")"; },
          [](const Verb::Hypergeometric& k) { return "(" + cx_list(k.num) + " H. " + cx_list(k.den) + ")"; },
          [&](const Verb::Fold& k) {
            // The first mark after F tells multiple from single and the second reverse from
            // forward, so multiple without reverse reads F:. and both together read F::
            return "(" + n(k.u) + " F" + (k.multiple ? ":" : ".") + (k.reverse ? ":" : ".") + " " + n(k.v) + ")";
          },
          [&](const Verb::FoldStop& k) {
            // Negative controls use the underscore sign, so -3 reads _3. The magnitude is taken in
            // unsigned arithmetic because negating the most negative signed value would overflow.
            std::string c = k.control >= 0 ? std::to_string(k.control)
                                           : "_" + std::to_string(uint64_t{0} - static_cast<uint64_t>(k.control));
            return "(" + c + " Z: " + n(k.cond) + ")";
          },
          [&](const Verb::Beside& k) { return "(" + n(k.f) + "∘" + n(k.g) + ")"; },
          [&](const Verb::At& k) { return "(" + opn(k.left) + "@" + opn(k.right) + ")"; },
          [&](const Verb::Stencil& k) {
            std::string s = "(" + n(k.u) + "⌺";
            for (size_t i = 0; i < k.sizes.size(); ++i) s += (i ? " " : "") + std::to_string(k.sizes[i]);
            return s + ")";
          },
          [&](const Verb::Evoke& k) {
            return "(" + joined_names(k.verbs, "`") + "`:" + std::to_string(k.number) + ")";
          },
          [&](const Verb::Cycle& k) { return joined_names(k.verbs, "`"); },
          [](const Verb::Deferred& k) { return k.record ? k.record->spelling : std::string("?"); },
          [&](const Verb::BoundAxis& k) { return n(k.u) + "[k]"; },
          [&](const Verb::InnerProduct& k) { return "(" + n(k.u) + " . " + n(k.v) + ")"; },
      },
      v.node);
}

std::string rank_triple(const RankTriple& r) {
  return "[" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " + std::to_string(r[2]) + "]";
}

std::string opt_verb(const VerbPtr& p) { return p ? "Some(" + p->debug() + ")" : std::string("None"); }

std::string verb_list(const std::vector<VerbPtr>& l) {
  std::string s = "[";
  for (size_t i = 0; i < l.size(); ++i) s += (i ? ", " : "") + (l[i] ? l[i]->debug() : std::string("null"));
  return s + "]";
}

std::string power_debug(const Power& p) {
  return std::visit(Overload{
                        [](const power::Times& t) { return "Times(" + std::to_string(t.n) + ")"; },
                        [](const power::Converge&) { return std::string("Converge"); },
                        [](const power::Each& t) {
                          std::string s = "Each([";
                          for (size_t i = 0; i < t.counts.size(); ++i)
                            s += (i ? ", " : "") + std::to_string(t.counts[i]);
                          return s + "])";
                        },
                        [](const power::Trace& t) { return "Trace(" + std::to_string(t.n) + ")"; },
                        [](const power::ConvergeTrace&) { return std::string("ConvergeTrace"); },
                        [](const power::Inverse& t) { return "Inverse(" + std::to_string(t.n) + ")"; },
                    },
                    p);
}

}  // namespace

std::string_view verb_kind_name(VerbKind k) { return kKindNames[static_cast<size_t>(k)]; }

// ---- Ranks, AxisSpec, Operand, OpDef, Deferred

std::string Ranks::debug() const {
  return "Ranks { r: " + rank_triple(r) + ", atoms: " + std::to_string(atoms) + ", from: " + opt_verb(from) + " }";
}

std::string AxisSpec::text() const {
  // Between stands for a place just after axis n: n = 1 reads 1.5, between axes 1 and 2. Whatever
  // is not Between is read as Axes, so a third alternative would make std::get throw.
  if (const auto* b = std::get_if<Between>(&spec)) return std::to_string(b->n) + ".5";
  std::string s;
  const auto& axes = std::get<Axes>(spec).axes;
  for (size_t i = 0; i < axes.size(); ++i) s += (i ? " " : "") + std::to_string(axes[i]);
  return s;
}

std::string Operand::name() const { return is_func() ? (func() ? func()->name() : "?") : std::string("n"); }

std::string Operand::debug() const {
  return is_func() ? "Func(" + (func() ? func()->debug() : std::string("null")) + ")" : "Value(" + value().debug() + ")";
}

Result<const VerbPtr*> OpDef::pick(const Operand& alpha, const std::optional<Operand>& omega) const {
  // Chooses one of four readings by the operands' kinds. A function counts 0 and a value 1, with
  // the right operand weighted 2: value left and function right give 1, function left and value
  // right give 2, two values give 3. The returned pointer aims into this OpDef, so it must not
  // outlive the definition or a change to its readings.
  size_t a = alpha.is_func() ? 0 : 1;
  // A missing right operand counts as a function, so an operator with one operand uses entries 0
  // and 1 only.
  size_t w = (!omega || omega->is_func()) ? 0 : 1;
  const Reading& r = readings[a + 2 * w];
  // Text in the slot is the message for a mix of operands that has no reading; the caller gets it
  // as a parse error.
  if (const auto* msg = std::get_if<std::string>(&r)) return fail(ErrorKind::Parse, *msg);
  return &std::get<VerbPtr>(r);
}

std::string Deferred::debug() const {
  std::string s = "Deferred { operand: " + (operand ? operand->debug() : std::string("null")) +
                  ", template: " + (template_ ? template_->debug() : std::string("null")) +
                  ", build: <builder>, spelling: " + quoted(spelling) + ", choices: {";
  bool first = true;
  for (const auto& [k, v] : choices) {
    s += (first ? "" : ", ") + quoted(k) + ": " + (v ? v->debug() : std::string("null"));
    first = false;
  }
  return s + "} }";
}

// ---- FillAtom

std::optional<FillAtom> FillAtom::of(const Array& a) {
  // Takes an atom or a one-item list. A 1 by 1 table is declined though it holds one atom, and so
  // are empty arrays and lists of two or more.
  if (a.rank() > 1 || a.count() != 1) return std::nullopt;
  // Brought to dense row-major form first, so that element 0 of the typed data is the single atom.
  Array r = a.to_row_major().densified();
  switch (r.dtype()) {
    case DType::Bool: return of_bool(r.elems<uint8_t>()[0] != 0);
    case DType::I64: return of_i64(r.elems<int64_t>()[0]);
    case DType::F64: return of_f64(r.elems<double>()[0]);
    case DType::Complex: return of_complex(r.elems<Complex>()[0]);
    case DType::Char: return of_char(r.elems<char32_t>()[0]);
    // Types without a FillAtom alternative, Ext and Rat among them, give nothing, so callers must
    // handle an absent fill.
    default: return std::nullopt;
  }
}

Array FillAtom::array() const {
  // Gives an atom of rank 0 even when the fill was taken from a one-item list, so the original
  // shape is not kept. Bool is a type of its own in the variant, which keeps a boolean 1 apart
  // from an integer 1.
  return std::visit(Overload{
                        [](const Bool& b) { return Array::scalar_bool(b.v != 0); },
                        [](int64_t x) { return Array::scalar_i64(x); },
                        [](double x) { return Array::scalar_f64(x); },
                        [](Complex z) { return Array::scalar<Complex>(z); },
                        [](char32_t c) { return Array::scalar_char(c); },
                    },
                    v);
}

DType FillAtom::dtype() const {
  // Indexed by the variant's alternative: this list, the names in kind_name and those in debug
  // must all follow the order of v's alternatives and change together.
  constexpr DType types[] = {DType::Bool, DType::I64, DType::F64, DType::Complex, DType::Char};
  return types[v.index()];
}

std::string_view FillAtom::kind_name() const {
  constexpr std::string_view names[] = {"boolean", "integer", "float", "complex", "character"};
  return names[v.index()];
}

namespace {

// Control characters, surrogates and values past Unicode do not print.
bool prints(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  // Surrogate halves, 0xD800 to 0xDFFF, have no valid UTF-8 form, so text must escape them and not
  // hand them to append_utf8.
  if (c >= 0xD800 && c < 0xE000) return false;
  if (c > 0x10FFFF) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return true;
}

}  // namespace

std::string FillAtom::text() const {
  // Numbers print bare and characters in single quotes, which keeps the character '1' apart from
  // the integer 1. A boolean 1 and an integer 1 read the same here; debug adds the type name to
  // tell them apart.
  return std::visit(Overload{
                        [](const Bool& b) { return std::string(b.v ? "1" : "0"); },
                        [](int64_t x) { return std::to_string(x); },
                        [](double x) { return j_number(x); },
                        [](Complex z) { return j_number(z.re) + "j" + j_number(z.im); },
                        [](char32_t c) {
                          std::string s = "'";
                          switch (c) {
                            case U'\t': s += "\\t"; break;
                            case U'\r': s += "\\r"; break;
                            case U'\n': s += "\\n"; break;
                            case U'\'': s += "\\'"; break;
                            case U'\\': s += "\\\\"; break;
                            case 0: s += "\\0"; break;
                            default:
                              if (prints(c)) {
                                append_utf8(s, c);
                              } else {
                                char buf[16];
                                // The longest escape, for a full 32-bit value, has 3 characters
                                // before 8 hex digits, then a brace and the terminator: 13 bytes,
                                // which fit in 16.
                                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                                s += buf;
                              }
                          }
                          return s + "'";
                        },
                    },
                    v);
}

std::string FillAtom::debug() const {
  constexpr std::string_view names[] = {"Bool", "I64", "F64", "Complex", "Char"};
  return std::string(names[v.index()]) + "(" + text() + ")";
}

// ---- Verb

const Prim* Verb::prim_through_ranks() const {
  // Steps down through nested Rank nodes to the verb beneath. The ranks passed on the way are
  // dropped, so a caller that needs them must read them itself. Gives null for a Rank without a
  // verb or when the innermost verb is not a primitive.
  const Verb* v = this;
  while (const auto* r = v->get_if<Rank>()) {
    if (!r->u) return nullptr;
    v = r->u.get();
  }
  return v->as_prim();
}

std::optional<ScalarDyad> Verb::scalar_dyad_through_ranks() const {
  const Prim* p = prim_through_ranks();
  if (p && p->dyad.is(DyadTag::Scalar)) return p->dyad.scalar_fn();
  return std::nullopt;
}

// The triple holds the rank for one argument, then the left and the right rank for two. Kinds
// without a case take their arguments whole. Wrappers such as Fit or Memo pass on the ranks of u,
// which must be set for them.
RankTriple Verb::ranks() const {
  constexpr RankTriple inf = kWholeRanks;
  switch (kind()) {
    case VerbKind::Prim: return std::get<Prim>(node).ranks;
    case VerbKind::Rank: return std::get<Rank>(node).ranks.r;
    case VerbKind::Windowed:
      // A Scan takes both arguments whole; a prefix or suffix window takes its left argument atom
      // by atom, hence left rank 0.
      return std::get<Windowed>(node).kind == WindowKind::Scan ? inf : RankTriple{kInfRank, 0, kInfRank};
    // With two arguments the sides are swapped, so the left rank here is u's right rank and the
    // other way round: u with left 0 and right unbounded gives left unbounded and right 0. A
    // single argument is taken whole, whatever u's own rank for one argument is.
    case VerbKind::Commute: {
      const auto& u = std::get<Commute>(node).u;
      RankTriple r = u ? u->ranks() : inf;
      return {kInfRank, r[2], r[1]};
    }
    case VerbKind::Each:
    case VerbKind::Hypergeometric: return {0, 0, 0};
    case VerbKind::Fit: return std::get<Fit>(node).u->ranks();
    case VerbKind::Fill: return std::get<Fill>(node).u->ranks();
    case VerbKind::Memo: return std::get<Memo>(node).u->ranks();
    case VerbKind::WithObverse: return std::get<WithObverse>(node).u->ranks();
    case VerbKind::ShiftFill: return {kInfRank, 1, kInfRank};
    case VerbKind::Cut: {
      int64_t k = std::get<Cut>(node).kind;
      // Kinds 1, 2 and their negatives take left cells of rank 1; the others take rank 2. So kind
      // 2 gives a left rank of 1, and kind 3 or -3 a left rank of 2.
      bool one = k == -2 || k == -1 || k == 1 || k == 2;
      return {kInfRank, one ? 1 : 2, kInfRank};
    }
    case VerbKind::InnerProduct: return {2, kInfRank, kInfRank};
    default: return inf;
  }
}

std::string Verb::name() const { return name_of(*this, 0); }

bool Verb::uses_tolerance() const {
  // Searches the tree depth first and stops at the first tolerant primitive. The answer is about
  // presence: true does not mean that part will run, and false says nothing about the body of a
  // definition or what a name stands for, since Explicit, SelfRef and Named are leaves here.
  VerbStack work;
  work.push_back(this);
  while (!work.empty()) {
    const Verb* v = work.pop();
    switch (v->kind()) {
      case VerbKind::Prim:
        if (prim_uses_tolerance(std::get<Prim>(v->node))) return true;
        continue;
      case VerbKind::Constant:
      case VerbKind::Amend:
      case VerbKind::Choose:
      case VerbKind::AmendVerb:
      case VerbKind::AmendGerund:
      case VerbKind::ShiftFill:
      case VerbKind::Characteristics:
      case VerbKind::Explicit:
      case VerbKind::SelfRef:
      case VerbKind::Named:
      case VerbKind::Hypergeometric: continue;
      case VerbKind::UserDerived: {
        const auto& k = std::get<UserDerived>(v->node);
        // An operator's body does count: each reading with a verb is added, not only the one pick
        // would choose for these operands. Entries holding a message or a null verb are skipped.
        if (k.def)
          for (const auto& r : k.def->readings)
            if (const auto* p = std::get_if<VerbPtr>(&r); p && *p) work.push_back(p->get());
        // Leaves the switch, not the loop, so the operands are added below as well.
        break;
      }
      default: break;
    }
    // The first sub-verb on top: walked first.
    const size_t from = work.size();
    sub_verbs(*v, work);
    // For a Fork, sub_verbs pushes f, g, h, and the reversal leaves h, g, f, so pop gives f next.
    // Entries below from are untouched. Only the order of the search depends on this, not the
    // answer.
    work.reverse_from(from);
  }
  return false;
}

namespace {

// Whether no part of the verb has an effect; `bodies`: definitions and names
// count as having none.
bool without_effects(const Verb* root, bool bodies) {
  VerbStack work;
  work.push_back(root);
  while (!work.empty()) {
    const Verb* v = work.pop();
    switch (v->kind()) {
      case VerbKind::Prim:
        if (!prim_is_pure(std::get<Prim>(v->node))) return false;
        continue;
      case VerbKind::UserDerived:
      case VerbKind::Explicit:
      case VerbKind::SelfRef:
      case VerbKind::Named:
      case VerbKind::Deferred:
        // This is where the two callers differ. With bodies set, a definition counts as having no
        // effect and is not looked into, and neither are a UserDerived's operands; without it the
        // verb is refused at once.
        if (bodies) continue;
        return false;
      case VerbKind::BoundAxis:
      // The fold stop writes the running fold's per-thread state.
      case VerbKind::FoldStop: return false;
      // Nothing inside these is examined: they count as free of effects, Characteristics too,
      // although it holds a verb.
      case VerbKind::Constant:
      case VerbKind::Amend:
      case VerbKind::Choose:
      case VerbKind::ShiftFill:
      case VerbKind::Characteristics:
      case VerbKind::Hypergeometric: continue;
      // The remaining kinds are judged by their sub-verbs alone, so a new kind with an effect of
      // its own needs a case above.
      default: sub_verbs(*v, work);
    }
  }
  return true;
}

}  // namespace

// The strict test: a definition, a name or a Deferred anywhere the walk reaches gives false, since
// its body is not examined.
bool Verb::is_pure() const { return without_effects(this, false); }

// The looser test: whatever passes is_pure passes this too, and so does a tree whose only doubt is
// a definition or a name. An impure primitive that the walk reaches still gives false.
bool Verb::tries_on_fill() const { return without_effects(this, true); }

std::string Verb::debug() const {
  // Spells out the node structure, nouns and operands included, where name gives the short form. A
  // Named verb prints only its name and SelfRef a fixed word, so neither leads on into a
  // definition.
  auto d = [](const VerbPtr& p) { return p ? p->debug() : std::string("null"); };
  auto two = [&](std::string_view k, const VerbPtr& a, const VerbPtr& b2) {
    return std::string(k) + "(" + d(a) + ", " + d(b2) + ")";
  };
  auto one = [&](std::string_view k, const VerbPtr& a) { return std::string(k) + "(" + d(a) + ")"; };
  // The kind name labels the arms built on one and two. Arms with extra fields write their label
  // out by hand, so a renamed kind must be changed there as well as in kKindNames.
  std::string_view k = verb_kind_name(kind());
  return std::visit(
      Overload{
          [&](const Prim& p) { return "Prim(" + p.debug() + ")"; },
          [&](const Constant& c) { return "Constant(" + c.noun.debug() + ")"; },
          [&](const Rank& r) { return "Rank(" + d(r.u) + ", " + r.ranks.debug() + ")"; },
          [&](const Reduce& r) { return one(k, r.u); }, [&](const NWise& r) { return one(k, r.u); },
          [&](const Windowed& w) {
            // Indexed by WindowKind, so the order must match that enum. The short name shows
            // Prefix and Scan alike as a backslash; here they can be told apart.
            constexpr std::string_view wk[] = {"Prefix", "Suffix", "Scan"};
            return "Windowed(" + d(w.u) + ", " + std::string(wk[size_t(w.kind)]) + ")";
          },
          [&](const Commute& r) { return one(k, r.u); },
          [&](const PowerN& p) { return "PowerN(" + d(p.u) + ", " + power_debug(p.power) + ")"; },
          [&](const Fork& f) { return "Fork(" + d(f.f) + ", " + d(f.g) + ", " + d(f.h) + ")"; },
          [&](const NounFork& f) { return "NounFork(" + f.n.debug() + ", " + d(f.g) + ", " + d(f.h) + ")"; },
          [&](const Hook& h) { return two(k, h.f, h.g); },
          [&](const Atop& a) {
            return "Atop(" + d(a.u) + ", " + d(a.v) + ", " + (a.kind == AtopKind::At ? "At" : "Cap") + ")";
          },
          [&](const Compose& c) { return two(k, c.u, c.v); },
          [&](const BondLeft& b) { return "BondLeft(" + b.n.debug() + ", " + d(b.v) + ")"; },
          [&](const BondRight& b) { return "BondRight(" + d(b.u) + ", " + b.n.debug() + ")"; },
          [&](const Each& e) { return "Each(" + d(e.u) + ", " + std::string(enclose_mode_name(e.mode)) + ")"; },
          [&](const UnderRavel& u) { return one(k, u.u); },
          [&](const Fit& f) { return "Fit(" + d(f.u) + ", " + j_number(f.tol) + ")"; },
          [&](const Fill& f) { return "Fill(" + d(f.u) + ", " + f.fill.debug() + ")"; },
          [&](const Amend& a) { return "Amend(" + a.m.debug() + ")"; },
          [&](const Choose& a) { return "Choose(" + a.m.debug() + ")"; },
          [&](const AmendVerb& a) { return one(k, a.u); },
          [&](const AmendGerund& a) { return "AmendGerund(" + verb_list(a.verbs) + ")"; },
          [&](const ShiftFill& s) { return "ShiftFill(" + s.fill.debug() + ")"; },
          [&](const Memo& m) { return "Memo(" + d(m.u) + ", <memo table>)"; },
          [&](const Level& l) {
            return "Level { u: " + d(l.u) + ", levels: " + l.levels.debug() + ", spread: " +
                   (l.spread ? "true" : "false") + " }";
          },
          [&](const Characteristics& c) { return one(k, c.u); },
          [&](const Before& b) { return two(k, b.f, b.g); },
          [&](const UserDerived& u) {
            return "UserDerived { def: <operator>, alpha: " + u.alpha.debug() +
                   ", omega: " + (u.omega ? "Some(" + u.omega->debug() + ")" : std::string("None")) + " }";
          },
          [&](const KeyPairs& x) { return one(k, x.u); }, [&](const Key& x) { return one(k, x.u); },
          [&](const Cut& c) { return "Cut(" + d(c.u) + ", " + std::to_string(c.kind) + ")"; },
          [&](const PowerV& p) { return two(k, p.u, p.v); }, [&](const PowerUntil& p) { return two(k, p.f, p.g); },
          [&](const AlongAxis& a) {
            // The label says which form the axis has: Between with n = 1 gives Between(1.5), and a
            // list of axes 0 and 2 gives Axes(0 2).
            bool between = std::holds_alternative<AxisSpec::Between>(a.axis.spec);
            return "AlongAxis(" + d(a.u) + ", " + (between ? "Between(" : "Axes(") + a.axis.text() + "))";
          },
          [&](const Explicit& e) { return "Explicit(" + (e.def ? e.def->debug() : std::string("null")) + ")"; },
          [&](const SelfRef&) { return std::string("SelfRef"); },
          [&](const Named& n) { return "Named(" + quoted(n.name) + ")"; },
          [&](const Ambivalent& a) { return two(k, a.u, a.v); },
          [&](const WithObverse& a) { return two(k, a.u, a.v); },
          [&](const Agenda& a) { return "Agenda(" + verb_list(a.gerund) + ", " + d(a.selector) + ")"; },
          [&](const Adverse& a) { return two(k, a.u, a.v); },
          [&](const Hypergeometric& h) { return "Hypergeometric { num: [" + cx_list(h.num) + "], den: [" + cx_list(h.den) + "] }"; },
          [&](const Fold& f) {
            return "Fold { u: " + d(f.u) + ", v: " + d(f.v) + ", multiple: " + (f.multiple ? "true" : "false") +
                   ", reverse: " + (f.reverse ? "true" : "false") + " }";
          },
          [&](const FoldStop& f) {
            // The control keeps a plain minus sign here, so -3 stays -3 where the short name
            // writes _3.
            return "FoldStop { control: " + std::to_string(f.control) + ", cond: " + d(f.cond) + " }";
          },
          [&](const Beside& b) { return two(k, b.f, b.g); },
          [&](const At& a) { return "At { left: " + a.left.debug() + ", right: " + a.right.debug() + " }"; },
          [&](const Stencil& s) {
            std::string t = "Stencil(" + d(s.u) + ", [";
            for (size_t i = 0; i < s.sizes.size(); ++i) t += (i ? ", " : "") + std::to_string(s.sizes[i]);
            return t + "])";
          },
          [&](const Evoke& e) { return "Evoke(" + verb_list(e.verbs) + ", " + std::to_string(e.number) + ")"; },
          [&](const Cycle& c) { return "Cycle(" + verb_list(c.verbs) + ")"; },
          [&](const Deferred& x) { return "Deferred(" + (x.record ? x.record->debug() : std::string("null")) + ")"; },
          [&](const BoundAxis& b) { return "BoundAxis(" + d(b.u) + ", " + b.axis.debug() + ")"; },
          [&](const InnerProduct& p) {
            // The apl flag shows up here but not in the short name, so two inner products can
            // share a name and still differ in it.
            return "InnerProduct { u: " + d(p.u) + ", v: " + d(p.v) + ", apl: " + (p.apl ? "true" : "false") + " }";
          },
      },
      node);
}

}  // namespace rarare::verb
