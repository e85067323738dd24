// The evaluation core from C++: verb values, environment, context, application, rank, assembly and boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "array/limits.h"
#include "ir/expr.h"
#include "ir/rules.h"
#include "par/pool.h"
#include "verb/core/apply.h"
#include "verb/core/assemble.h"
#include "verb/core/boxes.h"
#include "verb/core/ctx.h"
#include "verb/core/dyad_table.h"
#include "verb/core/env.h"
#include "verb/core/monad_table.h"
#include "verb/core/rank.h"
#include "verb/core/verb.h"

using namespace rarare;
using namespace rarare::verb;

namespace {

// Tests the evaluator without a parser: verb trees are built by hand, applied to small arrays, and
// the result or error is inspected. The helpers make primitives and arrays, and a Session supplies
// the environment, output buffer and context that an application needs. One fixed span goes into
// the calls, so a test can check that an error carries the place it was given. Many errors are
// compared by kind and exact text, so rewording a message means changing it here too.
constexpr int64_t kInf = kInfRank;
const Span kSpan{3, 7};

// The ranks stand in the order monadic, left, right. They default to unbounded, so such a verb
// receives its arguments whole.
VerbPtr prim(std::string_view name, MonadOp m, DyadOp d, RankTriple r = {kInf, kInf, kInf}) {
  return Verb::prim(name, m, d, r);
}
VerbPtr right() { return prim("]", MonadTag::Same, DyadTag::Right); }
VerbPtr left() { return prim("[", MonadTag::Same, DyadTag::Left); }
VerbPtr link_v() { return prim(";", MonadTag::Raze, DyadTag::Link); }
VerbPtr plus() { return prim("+", MonadOp::scalar(ScalarMonad::Conj), DyadOp::scalar(ScalarDyad::Add), {0, 0, 0}); }
VerbPtr none_v() { return prim("E.", MonadTag::None, DyadTag::None); }
// atoms is how many rank numbers were written, which affects the name but not the ranks applied:
// {1, 1, 1} with atoms 1 shows as +"1.
VerbPtr ranked(VerbPtr u, RankTriple r, uint8_t atoms = 3) { return Verb::make(Verb::Rank{std::move(u), Ranks{r, atoms, nullptr}}); }

// An empty shape means a list of all the values, so this helper cannot make a scalar. With a
// shape, the values are given in row order and their count has to match the product of the axes.
Array ints(std::initializer_list<int64_t> v, std::initializer_list<Dim> shape = {}) {
  Vec<int64_t> data(v.begin(), v.end());
  if (shape.size() == 0) return Array::from_i64(std::move(data));
  return Array::from_vec<int64_t>(std::move(data), Shape(shape));
}
Array chars(std::u32string_view s) { return Array::from_chars(Vec<char32_t>(s.begin(), s.end())); }
Array boxes(std::vector<Array> items) {
  return Array::from_vec<Array>(Vec<Array>(items.begin(), items.end()));
}
// An array that does not convert to integers yields the lone value -999, so the comparison fails
// with a visible marker instead of dereferencing an empty result.
std::vector<int64_t> as_ints(const Array& a) {
  auto v = a.to_i64_vec();
  return v ? std::vector<int64_t>(v->begin(), v->end()) : std::vector<int64_t>{-999};
}
std::vector<Dim> dims(const Array& a) { return a.shape.to_vec(); }

// The member order matters: ctx is constructed from env and from a callback that appends to out,
// so both are declared before it. The callback captures this, so a Session has to stay where it
// was built while its context is in use.
struct Session {
  Env env;
  std::string out;
  Ctx ctx;
  explicit Session(bool apl = false)
      : ctx(cfg(apl), env, [this](std::string_view t) { out += t; }) {}
  // Static because it runs in the initializer of ctx, and it needs nothing from the object. The
  // two modes differ here in the apl rule alone.
  static EvalCfg cfg(bool apl) {
    ir::Rules r = ir::Rules::defaults();
    r.apl = apl;
    return EvalCfg::for_run(r, ir::DisplayOptions{});
  }
};

}  // namespace

// ---- verb values

TEST(VerbValue, NamesRanksAndFlags) {
  VerbPtr p = plus();
  VerbPtr shape = prim("$", MonadTag::ShapeOf, DyadTag::Reshape, {kInf, 1, kInf});
  VerbPtr roll = prim("?", MonadOp::roll(0, false, false), DyadOp::deal(0, false), {0, 0, 0});
  VerbPtr exec = prim("\".", MonadOp::execute(false), DyadTag::NotYet, {1, kInf, kInf});
  VerbPtr eq = prim("=", MonadTag::SelfClassify, DyadOp::scalar(ScalarDyad::Eq), {kInf, 0, 0});
  VerbPtr mul = prim("*", MonadOp::scalar(ScalarMonad::Signum), DyadOp::scalar(ScalarDyad::Mul), {0, 0, 0});
  VerbPtr named = Verb::make(Verb::Named{"f"});

  // A rank equal to the verb's own adds nothing to the name: + already has rank 0, so +"0 shows as
  // +.
  EXPECT_EQ(ranked(p, {0, 0, 0}, 1)->name(), "+");
  EXPECT_EQ(ranked(p, {1, 1, 1}, 1)->name(), "+\"1");
  // With two atoms the name shows the left and right ranks, 1 and 0; the unbounded monadic rank is
  // left out.
  EXPECT_EQ(ranked(p, {kInf, 1, 0}, 2)->name(), "+\"1 0");
  // The minus sign depends on the form: cut writes -1, while the fold stop and the power below
  // write _1.
  EXPECT_EQ(Verb::make(Verb::Cut{p, -1})->name(), "+;.-1");
  EXPECT_EQ(Verb::make(Verb::FoldStop{-1, p})->name(), "(_1 Z: +)");
  EXPECT_EQ(Verb::make(Verb::PowerN{p, power::Inverse{1}})->name(), "+^:_1");
  EXPECT_EQ(Verb::make(Verb::PowerN{p, power::ConvergeTrace{}})->name(), "+^:a:");
  // A list of counts shows as n instead of its values, and so does the fill of the shift further
  // down.
  EXPECT_EQ(Verb::make(Verb::PowerN{p, power::Each{{1, 2}}})->name(), "+^:n");
  EXPECT_EQ(Verb::make(Verb::Fork{p, shape, p})->name(), "(+ $ +)");
  EXPECT_EQ(Verb::make(Verb::Fill{p, FillAtom::of_char(U'\n')})->name(), "+!.'\\n'");
  EXPECT_EQ(Verb::make(Verb::Fit{eq, 0.5})->name(), "=!.0.5");
  EXPECT_EQ(Verb::make(Verb::ShiftFill{Array::scalar_i64(0)})->name(), "|.!.n");

  // The left rank of a cut follows its number: kinds 0 and 3 take a table on the left, kind 1 a
  // list.
  EXPECT_EQ(Verb::make(Verb::Cut{p, 0})->ranks(), (RankTriple{kInf, 2, kInf}));
  EXPECT_EQ(Verb::make(Verb::Cut{p, 1})->ranks(), (RankTriple{kInf, 1, kInf}));
  EXPECT_EQ(Verb::make(Verb::Cut{p, 3})->ranks(), (RankTriple{kInf, 2, kInf}));
  // The operand's left and right ranks 1 and 2 come out as 2 and 1, because commute swaps the
  // arguments. Its monadic rank becomes unbounded whatever the operand's was.
  EXPECT_EQ(Verb::make(Verb::Commute{prim("x", MonadTag::Same, DyadTag::Left, {0, 1, 2})})->ranks(),
            (RankTriple{kInf, 2, 1}));

  EXPECT_FALSE(roll->is_pure());
  // One impure verb anywhere makes the whole tree impure, here as the middle of a fork and below
  // as the operand of an amend.
  EXPECT_FALSE(Verb::make(Verb::Fork{p, roll, p})->is_pure());
  EXPECT_TRUE(shape->is_pure());
  EXPECT_FALSE(Verb::make(Verb::AmendVerb{roll})->is_pure());
  EXPECT_FALSE(named->is_pure());
  // Execute reads names: never in a parallel job.
  EXPECT_FALSE(exec->is_pure());
  EXPECT_FALSE(prim("⎕NC", MonadTag::NameClass, DyadTag::None)->is_pure());
  EXPECT_FALSE(prim("⎕CR", MonadTag::CharRep, DyadTag::None)->is_pure());

  EXPECT_TRUE(eq->uses_tolerance());
  EXPECT_FALSE(p->uses_tolerance());
  EXPECT_TRUE(mul->uses_tolerance());
  // A name answers no here although it also answers no to is_pure: an unresolved name counts as
  // impure, but not as using the tolerance.
  EXPECT_FALSE(named->uses_tolerance());
  EXPECT_TRUE(Verb::make(Verb::Hook{p, eq})->uses_tolerance());
}

// Trees past the walks' inline work list: the verb that decides may sit
// anywhere, first, last or deepest.
TEST(VerbValue, PurityAndToleranceOfLargeTrees) {
  VerbPtr p = plus();
  VerbPtr roll = prim("?", MonadOp::roll(0, false, false), DyadOp::deal(0, false), {0, 0, 0});
  VerbPtr eq = prim("=", MonadTag::SelfClassify, DyadOp::scalar(ScalarDyad::Eq), {kInf, 0, 0});
  // A cycle of 300 verbs with the odd one at position at, or with none when at is empty, which
  // gives the control case.
  auto wide = [&](std::optional<size_t> at, const VerbPtr& odd) {
    std::vector<VerbPtr> vs(300, p);
    if (at) vs[*at] = odd;
    return Verb::make(Verb::Cycle{std::move(vs)});
  };
  // Each turn wraps the tree in a hook and then a fork, so after 350 turns the leaf lies 700
  // levels down.
  auto deep = [&](const VerbPtr& leaf) {
    VerbPtr v = leaf;
    for (int i = 0; i < 350; ++i) v = Verb::make(Verb::Fork{p, Verb::make(Verb::Hook{v, p}), p});
    return v;
  };
  EXPECT_TRUE(wide(std::nullopt, roll)->is_pure());
  EXPECT_FALSE(wide(std::nullopt, eq)->uses_tolerance());
  for (size_t at : {size_t{0}, size_t{150}, size_t{299}}) {
    EXPECT_FALSE(wide(at, roll)->is_pure()) << at;
    EXPECT_TRUE(wide(at, eq)->uses_tolerance()) << at;
  }
  EXPECT_TRUE(deep(p)->is_pure());
  EXPECT_FALSE(deep(roll)->is_pure());
  EXPECT_FALSE(deep(p)->uses_tolerance());
  EXPECT_TRUE(deep(eq)->uses_tolerance());
}

TEST(VerbValue, CodeEquality) {
  // Codes compare by their parameters as well as their tag, so a changed origin or flag makes a
  // different code. The not_yet codes compare by their spelling.
  EXPECT_NE(DyadOp::index_of(0, false), DyadOp::index_of(1, false));
  EXPECT_NE(DyadOp::index_of(0, false), DyadOp::index_of(0, true));
  EXPECT_EQ(DyadOp::not_yet("u:"), DyadOp::not_yet("u:"));
  EXPECT_NE(DyadOp::not_yet("u:"), DyadOp::not_yet("s:"));
  EXPECT_NE(DyadOp::select_axis(1, 2, 0), DyadOp::select_axis(1, 2, 1));
  EXPECT_NE(DyadOp::scalar(ScalarDyad::Add), DyadOp::scalar(ScalarDyad::Sub));
  EXPECT_EQ(MonadOp(MonadTag::ShapeOf), MonadOp(MonadTag::ShapeOf));
  EXPECT_NE(MonadOp::grade_up(0), MonadOp::grade_up(1));
  EXPECT_EQ(MonadOp::grade_up(0).debug(), "GradeUp { origin: 0 }");
  EXPECT_EQ(MonadOp::scalar(ScalarMonad::Neg).debug(), "Scalar(Neg)");
}

TEST(VerbValue, OperatorReadings) {
  OpDef def;
  // A reading is either a verb or the text of a refusal, and picking a text yields a parse error
  // with that message. The slots used here fit an index that adds 1 for a noun on the left and 2
  // for a noun on the right: a lone noun gives 1, verb and noun 2, two nouns 3.
  for (int i = 0; i < 4; ++i) def.readings[i] = std::string("reading ") + char('0' + i);
  def.readings[2] = plus();
  Operand verb = Operand::of_verb(plus()), noun = Operand::of_value(Array::scalar_i64(1));
  EXPECT_EQ(def.pick(noun, std::nullopt).error().msg, "reading 1");
  EXPECT_EQ(def.pick(noun, std::nullopt).error().kind, ErrorKind::Parse);
  EXPECT_EQ(def.pick(noun, noun).error().msg, "reading 3");
  ASSERT_TRUE(def.pick(verb, noun));
  EXPECT_EQ((**def.pick(verb, noun))->name(), "+");
}

TEST(VerbValue, FillAtoms) {
  EXPECT_EQ(FillAtom::of(Array::scalar_i64(5)), FillAtom::of_i64(5));
  EXPECT_EQ(FillAtom::of(chars(U"a")), FillAtom::of_char(U'a'));
  // A 1 by 1 table is refused although it holds one atom, while the one-item list above is
  // accepted. An empty list has no atom to take.
  EXPECT_FALSE(FillAtom::of(ints({1}, {1, 1})));
  EXPECT_FALSE(FillAtom::of(Array::empty(DType::I64)));
  EXPECT_EQ(FillAtom::of_char(U' ').text(), "' '");
  EXPECT_EQ(FillAtom::of_complex({1, -2}).text(), "1j-2");
  EXPECT_EQ(FillAtom::of_f64(0.5).text(), "0.5");
}

// ---- rank texts, agreement

TEST(Rank, Texts) {
  EXPECT_EQ(one_rank(-2), "_2");
  EXPECT_EQ(one_rank(kInf), "_");
  EXPECT_EQ(one_rank(kNegInfRank), "__");
  EXPECT_EQ(rank_str(Ranks{{kInf, 1, 0}, 2, nullptr}), "1 0");
  EXPECT_EQ(rank_str(Ranks::from_verb({0, 1, 2}, plus())), "0 1 2");
  EXPECT_EQ(show_shape({}), "(scalar)");
  std::vector<Dim> d{2, 3, 4};
  // Built from the last axis back: 1, then 4, then 3 * 4 = 12 atoms per step.
  EXPECT_EQ(strides(d), (std::vector<uint64_t>{12, 4, 1}));
  // A negative rank counts the axes left to the frame: -1 on three axes leaves cells of rank 2,
  // and -5 stops at 0 instead of going below it. A positive rank is capped by the axes there are,
  // so 5 becomes 3.
  EXPECT_EQ(effective_rank(-1, 3), 2u);
  EXPECT_EQ(effective_rank(-5, 3), 0u);
  EXPECT_EQ(effective_rank(5, 3), 3u);
  EXPECT_EQ(effective_rank(kInf, 3), 3u);
}

TEST(Rank, Agreement) {
  // frame is the frame of the result. lrep and rrep say how many result cells in a row share one
  // left or right cell.
  struct Case {
    std::vector<Dim> l, r;
    bool strict;
    std::vector<Dim> frame;
    uint64_t lrep, rrep;
  };
  // In the first case the result has 2 * 3 = 6 cells and the right side 2, so each right cell
  // serves 3 of them. Strict agreement still extends a single cell: a frame of 1 against 5 repeats
  // the left one 5 times, and 1 by 1 against 4 works the same way.
  const Case ok[] = {
      {{2, 3}, {2}, false, {2, 3}, 1, 3},
      {{2}, {2, 3}, false, {2, 3}, 3, 1},
      {{1}, {5}, true, {5}, 5, 1},
      {{1, 1}, {4}, true, {4}, 4, 1},
      {{}, {}, false, {}, 1, 1},
      {{4, 2}, {4, 2}, true, {4, 2}, 1, 1},
  };
  for (const Case& c : ok) {
    auto a = agree(c.l, c.r, c.strict, kSpan);
    ASSERT_TRUE(a) << a.error().msg;
    EXPECT_EQ(a->frame, c.frame);
    EXPECT_EQ(a->left_repeat, c.lrep);
    EXPECT_EQ(a->right_repeat, c.rrep);
  }
  struct Bad {
    std::vector<Dim> l, r;
    bool strict;
    ErrorKind kind;
    std::string msg, note;
  };
  // Two frames of one axis that differ give a length error, the other mismatches a shape error.
  // The last pair would agree under the loose rule; strict refuses it, and the note names axis 1,
  // the first one that the shorter frame lacks.
  const Bad bad[] = {
      {{3}, {4}, false, ErrorKind::Length, "arguments do not agree: left shape 3, right shape 4",
       "frames first differ at axis 0: 3 vs 4"},
      {{2, 3}, {3, 2}, false, ErrorKind::Shape, "arguments do not agree: left shape 2 3, right shape 3 2",
       "frames first differ at axis 0: 2 vs 3"},
      {{2, 3}, {2}, true, ErrorKind::Shape, "arguments do not agree: left shape 2 3, right shape 2",
       "frames have different numbers of axes: 2 vs 1, diverging at axis 1"},
  };
  for (const Bad& c : bad) {
    auto a = agree(c.l, c.r, c.strict, kSpan);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, c.kind);
    EXPECT_EQ(a.error().msg, c.msg);
    ASSERT_EQ(a.error().notes.size(), 1u);
    EXPECT_EQ(a.error().notes[0], c.note);
    EXPECT_EQ(a.error().span, kSpan);
  }
}

TEST(Rank, DyadicCellsRepeatTheShorterFrame) {
  Session run;
  Array x = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  Array y = ints({10, 20});
  // The verb returns its right argument, so the result shows which item of y each atom of x was
  // paired with: 10 for the whole first row, 20 for the second.
  auto r = ranked(right(), {0, 0, 0})->dyad(x, y, run.ctx, kSpan);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(dims(*r), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(as_ints(*r), (std::vector<int64_t>{10, 10, 10, 20, 20, 20}));
  auto bad = ranked(right(), {0, 0, 0})->dyad(ints({1, 2, 3}), ints({1, 2, 3, 4}), run.ctx, kSpan);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Length);
  EXPECT_EQ(bad.error().notes.at(0), "frames first differ at axis 0: 3 vs 4");
}

TEST(Rank, APLFramesAreStrict) {
  Session apl(true), j(false);
  Array x = ints({1, 2, 3, 4, 5, 6}, {2, 3});
  Array y = ints({10, 20});
  // The same arguments go through both modes. Frame 2 is a prefix of frame 2 3, which J accepts
  // and APL refuses.
  EXPECT_FALSE(ranked(right(), {0, 0, 0})->dyad(x, y, apl.ctx, kSpan));
  EXPECT_TRUE(ranked(right(), {0, 0, 0})->dyad(x, y, j.ctx, kSpan));
}

TEST(Rank, CellLoopReportsTheFirstFailingCell) {
  Session run;
  // Atomic because the jobs of the second run may count from several threads at once.
  std::atomic<int> calls{0};
  // Two cells can fail, so the message shows which one was reported. It has to be cell 5 even if
  // cell 9 fails earlier in time.
  auto job = [&](size_t i, Ctx&) -> Result<Array> {
    ++calls;
    if (i == 5 || i == 9) return fail(ErrorKind::Domain, "cell " + std::to_string(i));
    return Array::scalar_i64(static_cast<int64_t>(i));
  };
  // With a small second argument the cells run one after another, so exactly cells 0 to 5 are
  // called. The large value further down may spread the cells over threads, where the number of
  // calls is only bounded.
  auto serial = each_cell(20, 20, true, run.ctx, job);
  ASSERT_FALSE(serial);
  EXPECT_EQ(serial.error().msg, "cell 5");
  EXPECT_EQ(calls.load(), 6);  // cell 9 never ran

  calls = 0;
  auto wide = each_cell(20, 1 << 20, true, run.ctx, job);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().msg, "cell 5");
  // Cells not started when one failed are skipped; those before the first
  // failure run afterwards: no cell runs twice.
  EXPECT_LE(calls.load(), 20);

  auto fresh = [](size_t i, Ctx& c) -> Result<Array> {
    // Each job has its own environment and discards output.
    c.print("lost");
    return Array::scalar_i64(static_cast<int64_t>(c.env->locale_names(false).size() + i));
  };
  auto good = each_cell(3, 1 << 20, true, run.ctx, fresh);
  ASSERT_TRUE(good);
  // A fresh environment holds two locales, base and z, so cell 2 gives 2 + 2 = 4.
  EXPECT_EQ(as_ints((*good)[2]), (std::vector<int64_t>{4}));
}

TEST(Rank, EmptyFrames) {
  Session run;
  VerbPtr shape = prim("$", MonadTag::ShapeOf, DyadTag::Reshape, {kInf, 1, kInf});
  // At rank 1 this is a frame of no rows with cells of three items. No cell exists to run, so the
  // item shape and type of the result have to come from a trial.
  Array empty_table = Array::make(Shape{0, 3}, Data::empty(DType::I64));
  // Tried once on a fill cell of three zeros: one row of one count each.
  auto r = ranked(shape, {1, 1, 1}, 1)->monad(empty_table, run.ctx, kSpan);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(dims(*r), (std::vector<Dim>{0, 1}));
  EXPECT_EQ(r->dtype(), DType::I64);

  // A name is tried as a primitive is: g has no value, so the trial fails and
  // leaves the frame, boolean.
  VerbPtr named = Verb::make(Verb::Atop{shape, Verb::make(Verb::Named{"g"})});
  auto nm = ranked(named, {1, 1, 1}, 1)->monad(Array::make(Shape{0, 3}, Data::empty(DType::Char)), run.ctx, kSpan);
  ASSERT_TRUE(nm) << nm.error().msg;
  EXPECT_EQ(dims(*nm), (std::vector<Dim>{0}));
  EXPECT_EQ(nm->dtype(), DType::Bool);

  // An impure primitive is never tried: the frame and y's type.
  VerbPtr impure = Verb::make(Verb::Atop{shape, prim("echo", MonadTag::Echo, DyadTag::None, {kInf, kInf, kInf})});
  auto i = ranked(impure, {1, 1, 1}, 1)->monad(Array::make(Shape{0, 3}, Data::empty(DType::Char)), run.ctx, kSpan);
  ASSERT_TRUE(i) << i.error().msg;
  EXPECT_EQ(dims(*i), (std::vector<Dim>{0}));
  EXPECT_EQ(i->dtype(), DType::Char);

  // Under J, open of an empty boxed argument is the argument.
  VerbPtr open = prim(">", MonadTag::Open, DyadTag::None, {0, 0, 0});
  Array empty_boxes = Array::make(Shape{0, 2}, Data::empty(DType::Box));
  auto o = ranked(open, {1, 1, 1}, 1)->monad(empty_boxes, run.ctx, kSpan);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->dtype(), DType::Box);
  EXPECT_EQ(dims(*o), (std::vector<Dim>{0, 2}));

  // A dyad over an empty frame: one trial on the two fill cells.
  auto d = ranked(right(), {0, 0, 0})->dyad(Array::empty(DType::I64), Array::empty(DType::F64), run.ctx, kSpan);
  ASSERT_TRUE(d);
  EXPECT_EQ(dims(*d), (std::vector<Dim>{0}));
  // The verb returns its right fill cell, so the type is that of y, not of x.
  EXPECT_EQ(d->dtype(), DType::F64);
  // A failing trial that is not a shape refusal gives a boolean frame.
  auto n = ranked(none_v(), {0, 0, 0})->dyad(Array::empty(DType::I64), Array::empty(DType::I64), run.ctx, kSpan);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dtype(), DType::Bool);
}

TEST(Rank, FillCellsAndRefusals) {
  auto fc = fill_cell(Array::make(Shape{0, 3}, Data::empty(DType::I64)), 1, true);
  ASSERT_TRUE(fc);
  EXPECT_EQ(as_ints(*fc), (std::vector<int64_t>{0, 0, 0}));
  // When the frame has cells, the flag decides: true takes the first real one, here 1 2 3, and
  // false gives nothing.
  auto first_row = fill_cell(ints({1, 2, 3, 4, 5, 6}, {2, 3}), 1, true);
  EXPECT_EQ(as_ints(*first_row), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(fill_cell(ints({1, 2, 3, 4, 5, 6}, {2, 3}), 1, false));
  EXPECT_FALSE(fill_cell(Array::make(Shape{0, 2048, 1024}, Data::empty(DType::I64)), 1, true));

  // The two flags admit different errors. The first makes a length error count as a refusal of the
  // shape, the second an index out of range; each error is tried with the right flag and without
  // it.
  Error idx(ErrorKind::Domain, "index 7 is out of range");
  EXPECT_TRUE(shape_refusal(idx, false, true));
  EXPECT_FALSE(shape_refusal(idx, false, false));
  EXPECT_TRUE(shape_refusal(Error(ErrorKind::Length, "x"), true, false));
  EXPECT_FALSE(shape_refusal(Error(ErrorKind::Length, "x"), false, true));
}

// ---- assembly

TEST(Assemble, PaddingAndTypes) {
  // The frame below is a span over this local and owns nothing, so the variable has to live as
  // long as the span is used.
  Dim two = 2;
  std::span<const Dim> f2(&two, 1);
  // The scalar becomes the first item of its row and zeros follow, giving 5 0 0 beside 1 2 3.
  auto a = assemble(f2, {Array::scalar_i64(5), ints({1, 2, 3})}, kSpan);
  ASSERT_TRUE(a);
  EXPECT_EQ(dims(*a), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(as_ints(*a), (std::vector<int64_t>{5, 0, 0, 1, 2, 3}));

  // The common cell takes the larger length on each axis: 2 by 3 and 3 by 2 give 3 by 3. The first
  // cell gains a row of zeros, the second a column.
  auto b = assemble(f2, {ints({1, 2, 3, 4, 5, 6}, {2, 3}), ints({7, 8, 9, 10, 11, 12}, {3, 2})}, kSpan);
  ASSERT_TRUE(b);
  EXPECT_EQ(dims(*b), (std::vector<Dim>{2, 3, 3}));
  EXPECT_EQ(as_ints(*b), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 0, 0, 0, 7, 8, 0, 9, 10, 0, 11, 12, 0}));

  Dim three = 3;
  auto c = assemble(std::span<const Dim>(&three, 1),
                    {Array::scalar_bool(true), Array::scalar_i64(2), Array::scalar_f64(2.5)}, kSpan);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dtype(), DType::F64);
  EXPECT_EQ(std::vector<double>(c->elems<double>().begin(), c->elems<double>().end()),
            (std::vector<double>{1, 2, 2.5}));

  // An empty character result takes no part in the type; its cell is fill.
  auto d = assemble(f2, {ints({1, 2}), Array::empty(DType::Char)}, kSpan);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dtype(), DType::I64);
  EXPECT_EQ(as_ints(*d), (std::vector<int64_t>{1, 2, 0, 0}));
  // All empty: the later type of the order wins, nothing refused.
  auto e = assemble(f2, {Array::empty(DType::Char), Array::empty(DType::I64)}, kSpan);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dtype(), DType::I64);

  std::vector<Dim> f03{0, 3};
  // A frame without cells has nothing to take a type from, and the result is integer with just the
  // frame as its shape.
  auto none = assemble(f03, {}, kSpan);
  ASSERT_TRUE(none);
  EXPECT_EQ(dims(*none), f03);
  EXPECT_EQ(none->dtype(), DType::I64);
}

TEST(Assemble, Refusals) {
  Dim two = 2;
  std::span<const Dim> f2(&two, 1);
  auto c = assemble(f2, {chars(U"ab"), ints({1})}, kSpan);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().msg, "cannot frame character and numeric results into one array");
  EXPECT_EQ(c.error().kind, ErrorKind::Type);
  auto b = assemble(f2, {Array::boxed(ints({1})), Array::scalar_i64(1)}, kSpan);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().msg, "cannot frame boxed and unboxed results into one array");

  // A mix like the one assemble has just refused is accepted here, because each cell becomes one
  // element: the list 1 2 is boxed whole and the shape is the frame alone.
  auto each = assemble_each(f2, {Array::boxed(ints({1})), ints({1, 2})}, kSpan);
  ASSERT_TRUE(each);
  EXPECT_EQ(each->dtype(), DType::Box);
  EXPECT_EQ(dims(*each), (std::vector<Dim>{2}));
  // Here the atoms of a cell keep their own places, so the lone box is padded to the length of 1 2
  // and the result is 2 by 2.
  auto items = assemble_items(f2, {Array::boxed(ints({1})), ints({1, 2})}, kSpan);
  ASSERT_TRUE(items);
  EXPECT_EQ(dims(*items), (std::vector<Dim>{2, 2}));
}

TEST(Assemble, PaddedSizeIsCheckedBeforeAllocating) {
  // 1e5 by 1 against 1 by 1e5 would pad to 2 * 1e10 atoms.
  Dim two = 2;
  Array tall = Array::make(Shape{100000, 1}, Data::from_vec<uint8_t>(make_vec<uint8_t>(100000)));
  Array wide = Array::make(Shape{1, 100000}, Data::from_vec<uint8_t>(make_vec<uint8_t>(100000)));
  // Each argument holds only 100000 bytes, so nothing but the product of the padded axes can reach
  // the limit. Checking the sizes of the inputs alone would let it through.
  auto r = assemble(std::span<const Dim>(&two, 1), {tall, wide}, kSpan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  EXPECT_EQ(r.error().span, kSpan);
}

TEST(Assemble, FittedFill) {
  // Data and fill meet in a common type: integers with 0.5 become floating, and booleans with 7
  // become integers. Characters and numbers have none, so that pair is refused.
  auto f = fitted_fill(ints({1, 2}), FillAtom::of_f64(0.5), kSpan);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first.dtype(), DType::F64);
  auto g = fitted_fill(Array::make(Shape::list(1), Data::single<uint8_t>(1)), FillAtom::of_i64(7), kSpan);
  EXPECT_EQ(g->first.dtype(), DType::I64);
  auto bad = fitted_fill(chars(U"ab"), FillAtom::of_i64(0), kSpan);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().msg, "a fill of type integer does not fit character data");
  // Data without elements cannot clash, so it simply takes the type of the fill, even from numeric
  // to character.
  auto empty = fitted_fill(Array::empty(DType::I64), FillAtom::of_char(U'x'), kSpan);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first.dtype(), DType::Char);

  // The list 1 2 has one axis fewer, so it counts as a single row. It is widened to 1 2 0 and then
  // gains a row of zeros to match the 2 by 3 table.
  auto p = padded_with({ints({1, 2}), ints({3, 4, 5, 6, 7, 8}, {2, 3})}, FillAtom::of_i64(0), kSpan);
  ASSERT_TRUE(p);
  EXPECT_EQ(dims((*p)[0]), (std::vector<Dim>{2, 3}));
  EXPECT_EQ(as_ints((*p)[0]), (std::vector<int64_t>{1, 2, 0, 0, 0, 0}));
}

// ---- boxes

TEST(Boxes, OpenFirstDepth) {
  // Only a plain scalar escapes boxing in this mode. A list of one item is boxed although it also
  // holds a single number.
  EXPECT_EQ(enclose(Array::scalar_i64(5), EncloseMode::ExceptSimpleScalar).dtype(), DType::I64);
  EXPECT_EQ(enclose(ints({5}), EncloseMode::ExceptSimpleScalar).dtype(), DType::Box);
  EXPECT_EQ(enclose(Array::scalar_i64(5), EncloseMode::Always).dtype(), DType::Box);
  EXPECT_EQ(as_ints(open_cell(boxes({ints({1, 2}), ints({3})}))), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(open_cell(Array::empty(DType::Box)).dtype(), DType::Box);

  // The first of an empty array is the fill of its type: 0 for integers and a blank for
  // characters. For boxes it is an empty boolean list, not a box.
  EXPECT_EQ(as_ints(first(Array::empty(DType::I64))), (std::vector<int64_t>{0}));
  EXPECT_EQ(first(Array::empty(DType::Char)).elems<char32_t>()[0], U' ');
  Array fb = first(Array::empty(DType::Box));
  EXPECT_EQ(fb.dtype(), DType::Bool);
  EXPECT_EQ(dims(fb), (std::vector<Dim>{0}));

  // Scalars have depth 0 and a plain list 1, and a box adds one to what it holds. An empty list of
  // boxes counts 1, since there is nothing inside to measure.
  EXPECT_EQ(depth(Array::scalar_i64(1)), 0u);
  EXPECT_EQ(depth(ints({1, 2})), 1u);
  EXPECT_EQ(depth(Array::empty(DType::Box)), 1u);
  EXPECT_EQ(depth(Array::boxed(ints({1, 2}))), 2u);
  // The items have depths 1 and 2. The list adds one to the deeper, which gives 3, and the unequal
  // items make it not uniform.
  Array ragged = boxes({Array::boxed(Array::scalar_i64(1)), Array::boxed(Array::boxed(Array::scalar_i64(2)))});
  EXPECT_EQ(depth(ragged), 3u);
  EXPECT_FALSE(uniform(ragged));

  // A deep nest is measured without recursion.
  Array deep = Array::scalar_i64(0);
  for (int i = 0; i < 100000; ++i) deep = Array::boxed(deep);
  EXPECT_EQ(depth(deep), 100000u);
}

TEST(Boxes, EnlistRazeLinkStrand) {
  // The integers 1 2 and the 3.5 meet in floating point. Below, characters and a number share no
  // simple type, so each of the three atoms ends up in its own box.
  Array e = enlist(boxes({ints({1, 2}), Array::scalar_f64(3.5)}));
  EXPECT_EQ(e.dtype(), DType::F64);
  EXPECT_EQ(e.count(), 3u);
  Array mixed = enlist(boxes({chars(U"ab"), Array::scalar_i64(1)}));
  EXPECT_EQ(mixed.dtype(), DType::Box);
  EXPECT_EQ(mixed.count(), 3u);
  EXPECT_EQ(enlist(Array::empty(DType::Box)).dtype(), DType::I64);

  auto r1 = raze(boxes({ints({1, 2, 3}), ints({4, 5})}), std::nullopt, kSpan);
  EXPECT_EQ(as_ints(*r1), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // The list counts as one row beside the two rows of the table, and the rows are padded to three
  // columns: 1 2 3, 4 5 0, 6 7 0.
  auto r2 = raze(boxes({ints({1, 2, 3}), ints({4, 5, 6, 7}, {2, 2})}), std::nullopt, kSpan);
  EXPECT_EQ(dims(*r2), (std::vector<Dim>{3, 3}));
  EXPECT_EQ(as_ints(*r2), (std::vector<int64_t>{1, 2, 3, 4, 5, 0, 6, 7, 0}));
  // A scalar is repeated across a whole row, 5 5, where a short list would be padded with zeros.
  auto r3 = raze(boxes({Array::scalar_i64(5), ints({1, 2, 3, 4}, {2, 2})}), std::nullopt, kSpan);
  EXPECT_EQ(as_ints(*r3), (std::vector<int64_t>{5, 5, 1, 2, 3, 4}));
  auto r4 = raze(boxes({Array::empty(DType::Char), Array::empty(DType::Char)}), std::nullopt, kSpan);
  EXPECT_EQ(r4->count(), 0u);

  auto l1 = link(Array::scalar_i64(1), Array::scalar_i64(2), kSpan);
  EXPECT_EQ(dims(*l1), (std::vector<Dim>{2}));
  // A boxed right argument is already a list of links, so x is put in front of its two boxes and
  // the result has three.
  auto l2 = link(Array::scalar_i64(1), boxes({ints({2}), ints({3})}), kSpan);
  EXPECT_EQ(dims(*l2), (std::vector<Dim>{3}));
  // An empty list of boxes is not treated as a list to extend. It becomes an element itself, so
  // the result has two items, the second being that empty box array.
  auto l3 = link(Array::scalar_i64(1), Array::empty(DType::Box), kSpan);
  EXPECT_EQ(dims(*l3), (std::vector<Dim>{2}));
  EXPECT_EQ(l3->elems<Array>()[1].dtype(), DType::Box);

  // The scalar joins the items of the list as one more item. With characters on the right there is
  // no common simple type, so the same join gives three boxes.
  auto s1 = strand(Array::scalar_i64(1), ints({2, 3}), kSpan);
  EXPECT_EQ(s1->dtype(), DType::I64);
  EXPECT_EQ(as_ints(*s1), (std::vector<int64_t>{1, 2, 3}));
  auto s2 = strand(Array::scalar_i64(1), chars(U"ab"), kSpan);
  EXPECT_EQ(s2->dtype(), DType::Box);
  EXPECT_EQ(s2->count(), 3u);
}

TEST(Boxes, MixedArrays) {
  // Boxes that hold only scalars of compatible types collapse to a simple array, here a floating
  // one. A number beside a character stays boxed, and so does a box whose content is a list.
  Array m = boxes({Array::scalar_i64(1), Array::scalar_f64(2.5)});
  EXPECT_EQ(tightened_mixed(m).dtype(), DType::F64);
  Array clash = boxes({Array::scalar_i64(1), Array::scalar_char(U'a')});
  EXPECT_EQ(tightened_mixed(clash).dtype(), DType::Box);
  Array nested = boxes({ints({1, 2})});
  EXPECT_EQ(tightened_mixed(nested).dtype(), DType::Box);
  // x is truly mixed, so with the flag set the simple y is boxed to match it. With the flag off, y
  // keeps its integers.
  auto [x, y] = align_mixed(clash, ints({1, 2}), true);
  EXPECT_EQ(y.dtype(), DType::Box);
  auto [x2, y2] = align_mixed(clash, ints({1, 2}), false);
  EXPECT_EQ(y2.dtype(), DType::I64);
}

// ---- application

TEST(Apply, NestingLimit) {
  Session run;
  // Each Atop runs its inner verb within its own application, so n of them around one primitive
  // nest n + 1 deep: 399 reaches the limit of 400 exactly, and 400 goes over it.
  auto chain = [](int atops) {
    VerbPtr v = right();
    for (int i = 0; i < atops; ++i) v = Verb::make(Verb::Atop{right(), v});
    return v;
  };
  VerbPtr ok = chain(399);  // 400 nested applications
  VerbPtr deep = chain(400);
  EXPECT_TRUE(ok->monad(Array::scalar_i64(1), run.ctx, kSpan));
  auto r = deep->monad(Array::scalar_i64(1), run.ctx, kSpan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Limit);
  EXPECT_EQ(r.error().msg, "this program nests more than 400 applications deep");
  // The counter has to return to zero when an error unwinds the calls, or later programs would
  // start with less room. The chain of full depth is run again to show that they do not.
  EXPECT_EQ(nesting(), 0u);
  EXPECT_TRUE(ok->monad(Array::scalar_i64(1), run.ctx, kSpan));
}

// A rank-0 argument may hold its element inline, in a view of a list or in
// borrowed memory: the atom routes read each the same.
TEST(Apply, AtomsInEveryFormGiveTheSame) {
  Session run;
  // Needs no members: the borrowed memory is static, so there is nothing to release when the last
  // buffer lets go.
  struct Owner : ForeignOwner {};
  // The borrowed form points straight into these arrays, so they have to outlive the atoms. The
  // largest integer makes increment and addition overflow, and the floats include a negative zero
  // and a NaN.
  static const int64_t kInts[3] = {7, -4, std::numeric_limits<int64_t>::max()};
  static const double kFloats[3] = {2.5, -0.0, NAN};
  static const uint8_t kBools[3] = {1, 0, 1};
  auto forms = [](auto elems) {
    using T = std::remove_cvref_t<decltype(elems[0])>;
    std::vector<Array> out;
    for (size_t i = 0; i < 3; ++i) {
      Data list = Data::from_vec(Vec<T>(elems, elems + 3));
      // Each value yields three arrays in a fixed order: inline, view, borrowed. The comparisons
      // further down rely on that order to find the inline one.
      out.push_back(Array::scalar<T>(elems[i]));
      out.push_back(Array::make(Shape(), list.slice(i, i + 1)));
      out.push_back(Array::make(Shape(), Data(Buf<T>::foreign(elems + i, 1, make_owner<Owner>()))));
    }
    return out;
  };
  std::vector<Array> atoms;
  for (auto v : {forms(kInts), forms(kFloats), forms(kBools)}) atoms.insert(atoms.end(), v.begin(), v.end());
  VerbPtr inc = prim(">:", MonadOp::scalar(ScalarMonad::Inc), DyadOp::scalar(ScalarDyad::Ge), {0, 0, 0});
  VerbPtr sub = prim("-", MonadOp::scalar(ScalarMonad::Neg), DyadOp::scalar(ScalarDyad::Sub), {0, 0, 0});
  // Comparing texts lets a NaN match itself, which comparing values would not. A failure becomes
  // text as well, so two forms that fail alike count as the same.
  auto shown = [](const Result<Array>& r) { return r ? r->debug() : "error " + r.error().msg; };
  // Each form against the inline atom of the same value.
  for (size_t i = 0; i < atoms.size(); ++i) {
    const Array& x = atoms[i];
    SCOPED_TRACE(x.debug());
    for (const VerbPtr& v : {inc, sub, plus()}) {
      // i - i % 3 is the index of the inline form of the same value: atoms 3, 4 and 5 are all
      // compared with atom 3.
      EXPECT_EQ(shown(v->monad(x, run.ctx, kSpan)), shown(v->monad(atoms[i - i % 3], run.ctx, kSpan)));
      for (const Array& y : atoms) {
        EXPECT_EQ(shown(v->dyad(x, y, run.ctx, kSpan)), shown(v->dyad(atoms[i - i % 3], y, run.ctx, kSpan)));
        EXPECT_EQ(shown(v->dyad(y, x, run.ctx, kSpan)), shown(v->dyad(y, atoms[i - i % 3], run.ctx, kSpan)));
      }
    }
  }
}

TEST(Apply, TrainsAndBonds) {
  Session run;
  Array x = Array::scalar_i64(1), y = Array::scalar_i64(2);
  // The outer verbs pick x and y and the middle one links them, which gives the boxes 1 and 2.
  auto fork = Verb::make(Verb::Fork{left(), link_v(), right()})->dyad(x, y, run.ctx, kSpan);
  ASSERT_TRUE(fork);
  EXPECT_EQ(dims(*fork), (std::vector<Dim>{2}));
  EXPECT_EQ(as_ints(open_cell(*fork)), (std::vector<int64_t>{1}));
  // Commute hands over the arguments swapped, so the verb that returns its left argument returns
  // y.
  auto commute = Verb::make(Verb::Commute{left()})->dyad(x, y, run.ctx, kSpan);
  EXPECT_EQ(as_ints(*commute), (std::vector<int64_t>{2}));
  // The noun already fills the left side of the link, so a further left argument is refused
  // instead of being ignored.
  auto bond = Verb::make(Verb::BondLeft{x, link_v()})->dyad(x, y, run.ctx, kSpan);
  ASSERT_FALSE(bond);
  EXPECT_EQ(bond.error().msg, "(n&;) has no dyadic meaning");

  // Adverse catches everything but NotYet.
  auto adv = Verb::make(Verb::Adverse{none_v(), right()})->monad(y, run.ctx, kSpan);
  EXPECT_TRUE(adv);
  VerbPtr shape = prim("$", MonadTag::ShapeOf, DyadTag::Reshape);
  auto passed = Verb::make(Verb::Adverse{Verb::make(Verb::Atop{shape, left()}), right()})->dyad(x, y, run.ctx, kSpan);
  EXPECT_TRUE(passed);
  VerbPtr later = prim("later", MonadOp::not_yet("later"), DyadOp::not_yet("later"));
  // The fallback would succeed on these arguments, so getting an error proves that it was not
  // tried.
  auto ny = Verb::make(Verb::Adverse{later, right()})->dyad(x, y, run.ctx, kSpan);
  ASSERT_FALSE(ny);
  EXPECT_EQ(ny.error().kind, ErrorKind::NotYet);
  EXPECT_EQ(ny.error().msg, "later is not supported yet");
}

TEST(Apply, InsertEachUnderRavel) {
  Session run;
  VerbPtr link_insert = Verb::make(Verb::Reduce{link_v()});
  auto folded = link_insert->monad(ints({1, 2, 3}), run.ctx, kSpan);
  ASSERT_TRUE(folded);  // 1 ; (2 ; 3): three boxes, not two
  EXPECT_EQ(dims(*folded), (std::vector<Dim>{3}));
  // A single item leaves nothing to combine, and the result is that item as a scalar, not a list
  // of one.
  auto one = link_insert->monad(ints({7}), run.ctx, kSpan);
  EXPECT_EQ(one->rank(), 0u);
  VerbPtr from = prim("{", MonadTag::Catalogue, DyadTag::From);
  // Reducing no rows yields a neutral value shaped by the missing row. For { it is 0 1 2 3 4, the
  // indices that pick all five columns; for %. a boolean 3 by 3 table; for the append, rows of 4
  // but none of them.
  auto id = Verb::make(Verb::Reduce{from})->monad(Array::make(Shape{0, 5}, Data::empty(DType::I64)), run.ctx, kSpan);
  EXPECT_EQ(as_ints(*id), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  VerbPtr div = prim("%.", MonadTag::MatrixInverse, DyadTag::MatrixDivide);
  auto eye = Verb::make(Verb::Reduce{div})->monad(Array::make(Shape{0, 3}, Data::empty(DType::F64)), run.ctx, kSpan);
  EXPECT_EQ(dims(*eye), (std::vector<Dim>{3, 3}));
  EXPECT_EQ(eye->dtype(), DType::Bool);
  VerbPtr append = prim(",", MonadTag::Ravel, DyadTag::AppendLeading);
  auto app = Verb::make(Verb::Reduce{append})->monad(Array::make(Shape{0, 3, 4}, Data::empty(DType::I64)), run.ctx, kSpan);
  EXPECT_EQ(dims(*app), (std::vector<Dim>{0, 4}));

  VerbPtr each = Verb::make(Verb::Each{right(), EncloseMode::Always});
  // No item means no result to take a type from, yet the list stays boxed, in line with the boxed
  // result for 1 2 below.
  auto none = each->monad(Array::make(Shape{0}, Data::empty(DType::Box)), run.ctx, kSpan);
  EXPECT_EQ(none->dtype(), DType::Box);
  auto boxed = each->monad(ints({1, 2}), run.ctx, kSpan);
  EXPECT_EQ(boxed->dtype(), DType::Box);

  // The verb sees the six atoms as a list, and its result is put back under the shape 2 by 3. A
  // verb that returns no atoms, as the constant below, leaves nothing to fill that shape.
  auto same = Verb::make(Verb::UnderRavel{right()})->monad(ints({1, 2, 3, 4, 5, 6}, {2, 3}), run.ctx, kSpan);
  EXPECT_EQ(dims(*same), (std::vector<Dim>{2, 3}));
  VerbPtr nothing = Verb::make(Verb::Constant{Array::empty(DType::I64)});
  auto lost = Verb::make(Verb::UnderRavel{nothing})->monad(ints({1, 2}), run.ctx, kSpan);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().msg, "u&., has no atom to put back under the shape");
}

TEST(Apply, InfixesAndOutfixes) {
  Session run;
  // Counting the items of each window makes its length visible in the result.
  VerbPtr tally = prim("#", MonadTag::Tally, DyadTag::Copy, {kInf, 1, kInf});
  VerbPtr infix = Verb::make(Verb::Windowed{tally, WindowKind::Prefix});
  VerbPtr outfix = Verb::make(Verb::Windowed{tally, WindowKind::Suffix});
  Array five = ints({1, 2, 3, 4, 5});
  struct Case {
    VerbPtr v;
    int64_t x;
    std::vector<int64_t> tallies;
  };
  // A positive x slides one step at a time: length 2 over five items has 4 windows. A negative x
  // cuts windows that do not overlap, so -2 gives 2 2 1 with a short last one, and 0 gives six
  // empty windows. The outfix counts what stays outside: 5 - 2 = 3 each time, and 5 - 1 = 4 for
  // the short last window.
  const Case cases[] = {
      {infix, -2, {2, 2, 1}}, {infix, 0, {0, 0, 0, 0, 0, 0}}, {infix, 2, {2, 2, 2, 2}},
      {outfix, 2, {3, 3, 3, 3}}, {outfix, -2, {3, 3, 4}},
  };
  for (const Case& c : cases) {
    auto r = c.v->dyad(Array::scalar_i64(c.x), five, run.ctx, kSpan);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(as_ints(*r), c.tallies) << c.v->name() << " " << c.x;
  }
  // No window: typed by # on a window of fill, a scalar.
  auto none = infix->dyad(Array::scalar_i64(6), five, run.ctx, kSpan);
  EXPECT_EQ(dims(*none), (std::vector<Dim>{0}));
  auto no_out = outfix->dyad(Array::scalar_i64(6), five, run.ctx, kSpan);
  EXPECT_EQ(dims(*no_out), (std::vector<Dim>{0}));
  VerbPtr times = prim("*", MonadOp::scalar(ScalarMonad::Signum), DyadOp::scalar(ScalarDyad::Mul), {0, 0, 0});
  VerbPtr prod_out = Verb::make(Verb::Windowed{Verb::make(Verb::Reduce{times}), WindowKind::Suffix});
  // An infinite length cannot be used as a window size, and it has to end in an error instead of
  // an overflowing conversion.
  auto inf = prod_out->dyad(Array::scalar_f64(INFINITY), five, run.ctx, kSpan);
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().kind, ErrorKind::Length);
}

TEST(Apply, BoundAxisIsRestoredOnFailure) {
  Session run;
  // An outer axis is already bound when the call binds its own. The call fails, and the old value
  // 9 has to be back afterwards, or later verbs would work on the axis of the failed call.
  run.ctx.axis = Array::scalar_i64(9);
  auto r = apply_bound_axis(*none_v(), Array::scalar_i64(1), nullptr, Array::scalar_i64(0), run.ctx, kSpan);
  EXPECT_FALSE(r);
  ASSERT_TRUE(run.ctx.axis);
  EXPECT_EQ(as_ints(*run.ctx.axis), (std::vector<int64_t>{9}));
}

TEST(Apply, IndirectLocativeFallsBackToZ) {
  Session run;
  auto rec = std::make_shared<Deferred>();
  // The operand evaluates to a boxed q, which names the locale to search. choices has no entry for
  // q, so the verb stored under z is used.
  rec->operand = std::shared_ptr<const ir::Expr>(ir::Expr::make(kSpan, ir::Expr::Const{Array::boxed(chars(U"q"))}));
  rec->spelling = "f__v";
  rec->choices["z"] = right();
  VerbPtr d = Verb::make(Verb::Deferred{rec});
  auto r = d->monad(Array::scalar_i64(4), run.ctx, kSpan);
  ASSERT_TRUE(r) << r.error().msg;
  // The verb shares this record, so changing it here changes what d finds. With neither q nor z
  // among the choices, the error spells the name with its resolved locale, not as f__v.
  rec->choices.clear();
  rec->choices["other"] = right();
  auto missing = d->monad(Array::scalar_i64(4), run.ctx, kSpan);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "undefined name: f_q_");
}

TEST(Apply, PrimitiveTables) {
  Session run;
  auto none = none_v()->monad(Array::scalar_i64(1), run.ctx, kSpan);
  EXPECT_EQ(none.error().msg, "E. has no monadic meaning");
  auto none2 = none_v()->dyad(Array::scalar_i64(1), Array::scalar_i64(1), run.ctx, kSpan);
  EXPECT_EQ(none2.error().msg, "E. has no dyadic meaning");
  auto later = prim("u:", MonadOp::not_yet("u:"), DyadOp::not_yet("u:"))->monad(Array::scalar_i64(1), run.ctx, kSpan);
  EXPECT_EQ(later.error().msg, "u: is not supported yet");

  VerbPtr shape = prim("$", MonadTag::ShapeOf, DyadTag::Reshape, {kInf, 1, kInf});
  auto s = shape->monad(Array::scalar_i64(1), run.ctx, kSpan);
  // A scalar has no axes, so its shape is an empty list, yet it counts as one item below and
  // becomes a 1 by 1 table under the item ravel.
  EXPECT_EQ(dims(*s), (std::vector<Dim>{0}));
  VerbPtr tally = prim("#", MonadTag::Tally, DyadTag::Copy, {kInf, 1, kInf});
  EXPECT_EQ(as_ints(*tally->monad(Array::scalar_i64(1), run.ctx, kSpan)), (std::vector<int64_t>{1}));
  VerbPtr ravel_items = prim(",.", MonadTag::RavelItems, DyadTag::AppendLast);
  EXPECT_EQ(dims(*ravel_items->monad(Array::scalar_i64(1), run.ctx, kSpan)), (std::vector<Dim>{1, 1}));
  EXPECT_EQ(dims(*ravel_items->monad(ints({1, 2, 3, 4, 5}), run.ctx, kSpan)), (std::vector<Dim>{5, 1}));

  // An argument without elements has no values to settle the result type, so it is looked up by
  // operation and argument type. Negated booleans need integers; for the floor of floats there is
  // no fixed answer and nullopt comes back.
  EXPECT_EQ(empty_monad_type(MonadTag::Scalar, uint8_t(ScalarMonad::Neg), DType::Bool), DType::I64);
  EXPECT_EQ(empty_monad_type(MonadTag::Scalar, uint8_t(ScalarMonad::Floor), DType::F64), std::nullopt);
  EXPECT_EQ(empty_monad_type(MonadTag::ComplexParts, 1, DType::Bool), DType::F64);
}

// ---- environment

TEST(Env, FreshLocalesAndNames) {
  Env env;
  EXPECT_EQ(env.locale_names(false), (std::vector<std::string>{"base", "z"}));
  EXPECT_TRUE(env.locale_names(true).empty());
  EXPECT_EQ(env.locale_path("base"), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(env.locale_path("z").empty());
  // Asking about an unknown locale gives an empty path and must not create it, which the next line
  // checks.
  EXPECT_TRUE(env.locale_path("nowhere").empty());
  EXPECT_EQ(env.locales.count("nowhere"), 0u);

  // An empty locale part means base. Otherwise the split is at the last underscore before the
  // closing one, so a_b_c_ is a_b in c.
  EXPECT_EQ(split_locative("x__"), (std::pair<std::string, std::string>{"x", "base"}));
  EXPECT_EQ(split_locative("a_b_c_"), (std::pair<std::string, std::string>{"a_b", "c"}));
  // A locale part that starts with a digit has to be a number. 1a is not one, so there is no
  // locative here, although the whole still passes as an ordinary name.
  EXPECT_FALSE(split_locative("x_1a_"));
  EXPECT_TRUE(is_name("x_1a_"));
  EXPECT_FALSE(is_name("_x"));
  EXPECT_EQ(split_indirect("abc__v"), (std::pair<std::string, std::string>{"abc", "v"}));

  EXPECT_EQ(locale_of_value(Array::boxed(chars(U"q")), "v", kSpan), "q");
  auto unboxed = locale_of_value(chars(U"q"), "v", kSpan);
  EXPECT_EQ(unboxed.error().msg, "v names a locale for an indirect locative, so it holds one box");
  EXPECT_EQ(unboxed.error().kind, ErrorKind::Rank);
  EXPECT_EQ(env.indirect_locale("v", kSpan).error().msg, "undefined name: v");

  EXPECT_EQ(j_number(std::nan("")), "_.");
  EXPECT_EQ(j_number(-INFINITY), "__");
  EXPECT_EQ(j_number(2.5), "2.5");
  // Very small and very large values are written out in full digits, with no exponent.
  EXPECT_EQ(j_number(1e-7), "0.0000001");
  EXPECT_EQ(j_number(1e21), "1000000000000000000000");
  EXPECT_EQ(j_number(-0.0), "-0");
}

TEST(Env, ScopesFramesAndPaths) {
  Env env;
  auto def = std::make_shared<ir::ExplicitDef>();
  def->id = 1;
  env.assign("x", Array::scalar_i64(1), ir::Scope::Global);
  ASSERT_TRUE(env.enter(def, kSpan));
  // The local value hides the global x for the length of the call; leave drops it and the global 1
  // shows again.
  env.assign("x", Array::scalar_i64(2), ir::Scope::Local);
  EXPECT_EQ(as_ints(*env.get("x")), (std::vector<int64_t>{2}));
  // A global assignment within a call goes to the locale, so y is still there after leave.
  env.assign("y", Array::scalar_i64(3), ir::Scope::Global);
  // The locale in the name outweighs the local scope: w lands in abc and not in the frame.
  env.assign("w_abc_", Array::scalar_i64(4), ir::Scope::Local);
  // A local default applies only to a name that the frame does not hold yet, so x keeps 2.
  env.assign("x", Array::scalar_i64(5), ir::Scope::LocalDefault);
  EXPECT_EQ(as_ints(*env.get("x")), (std::vector<int64_t>{2}));
  env.leave();
  EXPECT_EQ(as_ints(*env.get("x")), (std::vector<int64_t>{1}));
  EXPECT_EQ(as_ints(*env.get("y")), (std::vector<int64_t>{3}));
  EXPECT_EQ(as_ints(*env.in_locale("abc", "w")), (std::vector<int64_t>{4}));

  env.set_in_locale("z", "zed", Array::scalar_i64(6));
  EXPECT_TRUE(env.get("zed"));
  // An empty path cuts the locale off from z, so zed is not found. abc was given no path of its
  // own and still reaches z.
  env.set_locale_path("lonely", {});
  EXPECT_FALSE(env.in_locale("lonely", "zed"));
  EXPECT_EQ(as_ints(*env.get("zed_abc_")), (std::vector<int64_t>{6}));

  EXPECT_EQ(env.missing_numbered("x_5_"), "5");
  // A numbered locale does not come into being by being mentioned, while the named qq below is
  // created with z on its path.
  env.touch_locative("x_5_");
  EXPECT_EQ(env.locales.count("5"), 0u);
  env.touch_locative("x_qq_");
  EXPECT_EQ(env.locale_path("qq"), (std::vector<std::string>{"z"}));
}

TEST(Env, NumberedLocalesAndClasses) {
  Env env;
  // Switching to locale 0 makes it exist, so the next numbers handed out are 1 and 2.
  env.set_current_locale("0");
  env.set_current_locale("base");
  EXPECT_EQ(env.create_locale(std::nullopt), "1");
  EXPECT_EQ(env.create_locale(std::nullopt), "2");
  env.set_in_locale("2", "n", Array::scalar_i64(1));
  env.erase_locale("2");
  EXPECT_EQ(env.locales.count("2"), 0u);
  // Unlike a numbered locale, base is still there after being erased.
  env.erase_locale("base");
  EXPECT_EQ(env.locales.count("base"), 1u);

  env.assign("B", Array::scalar_i64(1), ir::Scope::Global);
  env.assign("a", Array::scalar_i64(1), ir::Scope::Global);
  // The noun a stays in place, so the name now holds both. name_class reports the noun, 0, while
  // names_of_class lists a under 0 and under 3.
  env.define_verb("a", right());
  env.define_verb("f_other_", right());
  env.define_mod("adv", false, nullptr);
  env.define_mod("conj", true, nullptr);
  EXPECT_EQ(env.name_class("1x"), -2);
  EXPECT_EQ(env.name_class("nothing"), -1);
  EXPECT_EQ(env.name_class("a"), 0);
  EXPECT_EQ(env.name_class("adv"), 1);
  EXPECT_EQ(env.name_class("conj"), 2);
  EXPECT_EQ(env.name_class("f_other_"), 3);
  EXPECT_EQ(env.names_of_class({0}), (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(env.names_of_class({3}), (std::vector<std::string>{"a"}));
  env.set_current_locale("other");
  // From the locale other the list shows its own f and also a, which was defined without a locale.
  // From base, f was not listed.
  EXPECT_EQ(env.names_of_class({3}), (std::vector<std::string>{"a", "f"}));
}

TEST(Env, CallDepthAndFrameReuse) {
  Env env;
  auto def = std::make_shared<ir::ExplicitDef>();
  // The depth is bounded by the stack, not by a count.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(env.enter(def, kSpan));
  EXPECT_EQ(env.depth, 1000u);
  for (int i = 0; i < 1000; ++i) env.leave();
  // The check looks at the kind as well as the wording: the same sentence under the kind Limit
  // does not count.
  EXPECT_TRUE(is_call_depth_error(Error(ErrorKind::Domain, "explicit definitions called each other more than 7 deep")));
  EXPECT_FALSE(is_call_depth_error(Error(ErrorKind::Limit, "explicit definitions called each other more than 7 deep")));

  // Runs one call that binds n names, then leaves it, so the tests below can see what the frame
  // keeps.
  auto bind = [&](int n) {
    ASSERT_TRUE(env.enter(def, kSpan));
    for (int i = 0; i < n; ++i) env.top_frame().insert("v" + std::to_string(i), Array::scalar_i64(i));
    env.leave();
  };
  // A frame keeps its entries for reuse up to 16 names; with 17 the storage is dropped on leaving.
  bind(17);
  EXPECT_TRUE(env.frames[0].entries.empty());
  bind(16);
  EXPECT_EQ(env.frames[0].entries.size(), 16u);
  // The 16 old entries are still stored in the frame, but a new call must not see them as its own
  // names.
  ASSERT_TRUE(env.enter(def, kSpan));
  EXPECT_FALSE(env.get("v3"));
  env.leave();
}

// ---- context

TEST(Ctx, InputAndTolerance) {
  Session run;
  auto none = run.ctx.read_line(kSpan);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "this expression reads input, and this run has no input source attached");
  EXPECT_EQ(none.error().notes.size(), 1u);
  // The source gives one line and then nullopt, which marks the end of the input. That is a
  // different error from having no source at all.
  int calls = 0;
  run.ctx.input = [&]() -> std::optional<std::string> {
    if (calls++ == 0) return "line";
    return std::nullopt;
  };
  EXPECT_EQ(run.ctx.read_line(kSpan), "line");
  EXPECT_EQ(run.ctx.read_line(kSpan).error().msg, "the input has ended: there is no line to read");

  const double before = run.ctx.cfg.tol.ct;
  Tol t = run.ctx.cfg.tol;
  t.ct = 0.25;
  VerbPtr probe = Verb::make(Verb::Constant{Array::scalar_i64(0)});
  // The tolerance applies to this one application, and the old value has to be back when it
  // returns.
  EXPECT_TRUE(run.ctx.with_tol(t, *probe, Array::scalar_i64(0), kSpan));
  EXPECT_EQ(run.ctx.cfg.tol.ct, before);

  // The function gets an environment of its own with base and z, and what it prints is discarded,
  // so run.out stays empty.
  auto folded = EvalCfg::pure(run.ctx.cfg, [](Ctx& c) {
    c.print("gone");
    return c.env->locale_names(false).size();
  });
  EXPECT_EQ(folded, 2u);
  EXPECT_TRUE(run.out.empty());
}
