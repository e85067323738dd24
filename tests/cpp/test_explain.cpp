// The explain report: its layout around the statements, the expression and
// control lines, the verb descriptions, and the notes of the traced run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/j/spellings.h"
#include "fuse/fuse.h"
#include "frontend/mod.h"
#include "ir/compile.h"
#include "ir/explain.h"
#include "ir/program.h"
#include "verb/core/verb.h"

namespace rarare {
namespace {

using ir::Dialect;
using ir::Expr;
using ir::ExprList;
using ir::ExprPtr;
using ir::Lang;
using verb::Verb;

// A compile error fails the running test with the message rendered against the source, and the
// answer is then null.
std::shared_ptr<ir::Program> compiled(std::string_view src) {
  auto p = frontend::compile(Lang::J, src, Dialect{});
  EXPECT_TRUE(p) << (p ? "" : p.error().render(src));
  if (!p) return nullptr;
  // The frontend hands out a pointer to a const program. The cast drops the const and keeps the
  // shared ownership, so the result has the same type as what plus_one builds.
  return std::const_pointer_cast<ir::Program>(*p);
}

// The program {y} + 1 built by hand: + of ranks 0 0 0 on Param 0 and the integer 1.
std::shared_ptr<ir::Program> plus_one() {
  // The trivial program is compiled for its rules and display settings, which the hand-built
  // program borrows; its own statement is left behind.
  auto base = compiled("1");
  auto p = std::make_shared<ir::Program>();
  p->source = "{y} + 1";
  p->params = {ir::ParamSpec{"y"}};
  p->rules = base->rules;
  p->display = base->display;
  // The spans are byte offsets into p->source and must match it: 0 to 7 is the whole sentence, 0
  // to 3 is {y}, and 6 to 7 is the 1. The text in the sentence heading is cut out by these
  // offsets.
  p->statements.push_back(Expr::make(
      Span{0, 7}, Expr::Dyad{frontend::j::verb_for("+"), Expr::make(Span{0, 3}, Expr::Param{0}),
                             Expr::make(Span{6, 7}, Expr::Const{Array::scalar_i64(1)})}));
  return p;
}

// The same program is explained twice. Without a value for y the report holds structure alone and
// says so; with one, the values line goes away and each expression gains an arrow note.
TEST(Explain, TheWorkedExample) {
  auto p = plus_one();
  EXPECT_EQ(ir::explain(*p, std::nullopt),
            "source:\n"
            "  {y} + 1\n"
            "parameters: y\n"
            "values: none supplied \u2014 structure only\n"
            "\n"
            "sentence 1  |  {y} + 1\n"
            "  dyad +\n"
            "    + primitive  ranks 0 0 0\n"
            "    x:\n"
            "      {y}\n"
            "    y:\n"
            "      const 1\n");
  // The run computes 2 + 1, yet the notes give the shape and type of each result and not the 3
  // itself.
  EXPECT_EQ(ir::explain(*p, std::vector<Array>{Array::scalar_i64(2)}),
            "source:\n"
            "  {y} + 1\n"
            "parameters: y\n"
            "\n"
            "sentence 1  |  {y} + 1\n"
            "  dyad +  \u2192 scalar integer\n"
            "    + primitive  ranks 0 0 0\n"
            "    x:\n"
            "      {y}  \u2192 scalar integer\n"
            "    y:\n"
            "      const 1  \u2192 scalar integer\n");
}

// A trace needs a value for each parameter. A program without parameters meets that with no values
// at all, while {a} + {b} with one value does not.
TEST(Explain, TraceAndItsAbsence) {
  // No parameters and no values: traced, so notes appear.
  auto none = compiled("2 + 3");
  std::string r = ir::explain(*none, std::nullopt);
  EXPECT_EQ(r.find("values: none supplied"), std::string::npos);
  EXPECT_NE(r.find("dyad +  \u2192 scalar integer"), std::string::npos);
  // Two parameters, one value: not traced.
  auto two = compiled("{a} + {b}");
  std::string s = ir::explain(*two, std::vector<Array>{Array::scalar_i64(1)});
  EXPECT_NE(s.find("parameters: a, b\nvalues: none supplied \u2014 structure only\n"), std::string::npos);
  // The arrow stands in front of every note, so a report without one shows that nothing was
  // traced.
  EXPECT_EQ(s.find("\u2192"), std::string::npos);
  // A run that stops: the later statement has no note, the error ends the report.
  auto stops = compiled("a =: 1\nb =: nope + 1\na + 1");
  std::string t = ir::explain(*stops, std::nullopt);
  // The line end straight after the + is the check: a traced dyad would have its arrow there.
  EXPECT_NE(t.find("  dyad +\n"), std::string::npos);
  const std::string tail =
      "\nthe run stopped here:\nvalue error: undefined name: nope\n  b =: nope + 1\n       ^^^^\n";
  // Without this stop a report shorter than the tail would wrap the unsigned subtraction below,
  // and substr would throw instead of giving a readable failure.
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
}

// A final newline ends the last line and does not open an empty one. A carriage return before a
// newline is dropped: the 20 characters compared for the second program leave no room for it.
TEST(Explain, SourceLines) {
  auto lf = compiled("1\n2\n");
  EXPECT_EQ(ir::explain(*lf, std::nullopt).substr(0, 15), "source:\n  1\n  2");
  EXPECT_EQ(ir::explain(*lf, std::nullopt).find("  2\n  \n"), std::string::npos);
  auto crlf = compiled("1\r\n2");
  EXPECT_EQ(ir::explain(*crlf, std::nullopt).substr(0, 20), "source:\n  1\n  2\n\nsen");
}

// Offsets count bytes: a is 0, its arrow 1 to 3, the 1 is 4, the diamond 6 to 8, b is 10, its
// arrow 11 to 13, the 2 is 14 and the newline 15. The literals are split after \x90 because a hex
// escape swallows every hex digit that follows it.
TEST(Explain, SourceExcerpts) {
  const std::string src = "a\xe2\x86\x90" "1 \xe2\x8b\x84 b\xe2\x86\x90" "2\nnext";
  auto excerpt = [&](size_t from, size_t to) {
    ExprPtr e = Expr::make(Span{from, to}, Expr::Const{Array::scalar_i64(0)});
    return explain::source_of(src, *e);
  };
  // A span inside a statement widens to the whole statement, ending at the diamond or the newline,
  // with the blanks around it trimmed.
  EXPECT_EQ(excerpt(4, 5), "a\xe2\x86\x90" "1");
  EXPECT_EQ(excerpt(13, 14), "b\xe2\x86\x90" "2");
  // An empty span, and one that runs past the 20 bytes of the source, give empty text.
  EXPECT_EQ(excerpt(3, 3), "");
  EXPECT_EQ(excerpt(3, 999), "");
  // A definition over several lines shows them all.
  auto def = compiled("f =: {{\n  y + 1\n}}\nf 2");
  EXPECT_NE(ir::explain(*def, std::nullopt).find("sentence 1  |  f =: {{\n  y + 1\n}}\n"), std::string::npos);
}

// A list of six elements is still written out, and one of seven is given by shape and type. The 2
// by 2 table has just four elements and is described too, so the rank counts as well as the size.
TEST(Explain, BriefAndShapes) {
  EXPECT_EQ(explain::brief(Array::from_i64({1, 2, 3, 4, 5, 6})), "1 2 3 4 5 6");
  EXPECT_EQ(explain::brief(Array::from_i64({1, 2, 3, 4, 5, 6, 7})), "7 $ integer");
  EXPECT_EQ(explain::brief(Array::boxed(Array::scalar_i64(1))), "scalar boxed");
  EXPECT_EQ(explain::brief(Array::from_str("ab")), "ab");
  EXPECT_EQ(explain::brief(Array::from_i64({-2})), "_2");
  EXPECT_EQ(explain::brief(Array::from_vec<double>({1.5, 2, 3, 4}, Shape{2, 2})), "2 2 $ float");
  // The second argument is the type's code: 6 reads as character and 3 as rational, and the 4 in
  // the note below reads as float.
  EXPECT_EQ(explain::shape_dtype({}, 6), "scalar character");
  EXPECT_EQ(explain::shape_dtype({2, 3}, 3), "2 3 $ rational");
  ir::Recorder rec;
  ExprPtr e = Expr::make(Span{}, Expr::Name{"m"});
  // Notes are keyed by the address of the expression node, so the lookup must go through this same
  // node and not an equal copy.
  rec[e.get()] = ir::Note{{3, 4}, 4, true, 2, 6, std::nullopt};
  EXPECT_EQ(explain::note(*e, rec), "  \u2192 3 4 $ float, column-major");
  // Infinite ranks print in J's spelling, _ and __, while a finite negative rank keeps a plain
  // minus sign.
  EXPECT_EQ(explain::ranks({verb::kInfRank, -1, -verb::kInfRank}), "_ -1 __");
}

// Three fused nodes differ in their notes: one whose kernel ran, one whose kernel declined, and
// one with no note, as when the run never got there. The kernel pointer is null throughout, since
// the nodes are printed and not run.
TEST(Explain, FusedKernelNotes) {
  auto p = plus_one();
  ir::Recorder rec;
  ExprList inputs;
  inputs.push_back(Expr::make(Span{}, Expr::Param{0}));
  ExprPtr ran = Expr::make(Span{}, Expr::Fused{nullptr, std::move(inputs), Expr::make(Span{}, Expr::Param{0})});
  ExprPtr declined = Expr::make(Span{}, Expr::Fused{nullptr, {}, Expr::make(Span{}, Expr::Param{0})});
  ExprPtr unreached = Expr::make(Span{}, Expr::Fused{nullptr, {}, Expr::make(Span{}, Expr::Param{0})});
  rec[ran.get()] = ir::Note{{1000}, 4, false, 1, 6, std::string("device: gpu")};
  rec[declined.get()] = ir::Note{{0}, 4, false, 0, 1, std::nullopt};
  std::string out;
  explain::expr_lines(*ran, 1, *p, rec, out);
  // The summary is taken from the first node and expected in the lines of all three, so it must
  // not depend on the number of inputs: the first has one, the others none.
  const std::string summary = fuse::summary_text(*ran->get_if<Expr::Fused>());
  EXPECT_EQ(out, "  fused kernel (" + summary + ")  \u2192 1000 $ float  [kernel ran; device: gpu]\n"
                 "    in 0:\n      {y}\n    falls back to:\n      {y}\n");
  out.clear();
  explain::expr_lines(*declined, 1, *p, rec, out);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "  fused kernel (" + summary + ")  \u2192 0 $ float  [kernel declined: there is nothing to compute]");
  out.clear();
  explain::expr_lines(*unreached, 1, *p, rec, out);
  EXPECT_EQ(out.substr(0, out.find('\n')), "  fused kernel (" + summary + ")");
}

// The first argument after the node is the depth, and each level indents by two spaces. The helper
// lines gives a verb's full text, head its first line.
TEST(Explain, VerbDescriptions) {
  auto p = plus_one();
  ir::Recorder rec;
  auto lines = [&](const verb::VerbPtr& v) {
    std::string out;
    explain::verb_lines(*v, 1, *p, rec, out);
    return out;
  };
  verb::VerbPtr plus = frontend::j::verb_for("+");
  verb::VerbPtr reduce = Verb::make(Verb::Reduce{plus});
  std::string out;
  ExprPtr m = Expr::make(Span{}, Expr::Monad{reduce, Expr::make(Span{}, Expr::Param{0})});
  explain::expr_lines(*m, 1, *p, rec, out);
  EXPECT_EQ(out,
            "  monad +/\n"
            "    reduce (insert between items)  ranks _ _ _\n"
            "      + primitive  ranks 0 0 0\n"
            "    y:\n"
            "      {y}\n");
  auto head = [&](const verb::VerbPtr& v) {
    std::string all = lines(v);
    return all.substr(0, all.find('\n'));
  };
  // The third member of Fold picks between every result and the last one; the fourth, false here,
  // has the items taken from the front.
  EXPECT_EQ(head(Verb::make(Verb::Fold{plus, plus, true, false})),
            "  fold F:. (every results, items taken from the front)  ranks _ _ _");
  EXPECT_EQ(head(Verb::make(Verb::Fold{plus, plus, false, false})),
            "  fold F.. (the last result, items taken from the front)  ranks _ _ _");
  // The number in Evoke changes the meaning: 0 applies the verbs to the arguments, 3 inserts them
  // between items.
  EXPECT_EQ(head(Verb::make(Verb::Evoke{{plus, plus}, 0})),
            "  evoke `:0 \u2014 2 verbs applied to the arguments  ranks _ _ _");
  EXPECT_EQ(head(Verb::make(Verb::Evoke{{plus}, 3})), "  evoke `:3 \u2014 1 verbs inserted between items  ranks _ _ _");
  // Two noun operands both show as n, and with no verb inside there are no nested lines.
  EXPECT_EQ(lines(Verb::make(Verb::At{verb::Operand::of_value(Array::scalar_i64(1)),
                                      verb::Operand::of_value(Array::scalar_i64(2))})),
            "  at @ (n where n)  ranks _ _ _\n");
  EXPECT_EQ(lines(Verb::make(Verb::Rank{plus, verb::Ranks{{-1, -1, -1}, 1, nullptr}})),
            "  rank \"-1 -1 -1  ranks -1 -1 -1\n    + primitive  ranks 0 0 0\n");
  EXPECT_EQ(lines(Verb::make(Verb::Named{"g"})), "  verb named g, resolved when it is applied  ranks _ _ _\n");
  EXPECT_EQ(lines(Verb::make(Verb::SelfRef{})), "  self-reference (the definition it stands in)  ranks _ _ _\n");
}

// The dyadic form 4 lists x and y as arguments, the monadic form 3 lists y alone.
TEST(Explain, ExplicitDefinitionLines) {
  auto p = compiled("f =: 4 : 0\nx + y\n)\ng =: 3 : 'y'");
  std::string r = ir::explain(*p, std::nullopt);
  EXPECT_NE(r.find("    explicit definition 4 : '...'  ranks _ _ _\n"
                   "      arguments x and y; body of 1 sentence(s)\n"
                   "      sentence 1:\n"
                   "        dyad +\n"),
            std::string::npos);
  EXPECT_NE(r.find("      arguments y; body of 1 sentence(s)\n      sentence 1:\n        name y\n"),
            std::string::npos);
  // Neither definition declares locals or names a result variable, so the lines for those must
  // stay out.
  EXPECT_EQ(r.find("declared local"), std::string::npos);
  EXPECT_EQ(r.find("result read from"), std::string::npos);
}

TEST(Explain, ControlStructureLines) {
  auto p = compiled(
      "f =: 3 : 0\nif. y do. 1 elseif. 0 do. 2 else. 3 end.\nfor_k. y do. k end.\nselect. y\ncase. 1 do. 2\n"
      "fcase. 3 do. 4\ncase. do. 5\nend.\ntry. 1 catch. 2 end.\nwhilst. 0 do. end.\n)");
  std::string r = ir::explain(*p, std::nullopt);
  // The expected text starts below the heading of sentence 1. The elseif counts as a second arm,
  // for_k also names k_index, a case without a test is the default, fcase marks its body as
  // falling through, and catcht is printed though the source has none.
  const std::string want =
      "        if \u2014 2 arm(s)\n"
      "          test 1:\n            name y\n          body 1:\n            const 1\n"
      "          test 2:\n            const 0\n          body 2:\n            const 2\n"
      "          else:\n            const 3\n"
      "      sentence 2:\n"
      "        for over items, item in k, index in k_index\n"
      "          source:\n            name y\n          body:\n            name k\n"
      "      sentence 3:\n"
      "        select \u2014 3 case(s), matched with -:\n"
      "          subject:\n            name y\n"
      "          case 1:\n            const 1\n          body 1:\n            const 2\n"
      "          case 2:\n            const 3\n          body 2 (falls through):\n            const 4\n"
      "          case 3 (default):\n          body 3:\n            const 5\n"
      "      sentence 4:\n"
      "        try\n          body:\n            const 1\n          catch:\n            const 2\n          catcht:\n"
      "      sentence 5:\n"
      "        while, body first\n          test:\n            const 0\n          body:\n";
  EXPECT_NE(r.find(want), std::string::npos) << r;
}

TEST(Explain, DeviceLine) {
  auto p = compiled("1");
  // No device name gives the plain text cpu. With a name, the last argument set to false adds that
  // the device computes in f32.
  explain::DeviceLine cpu{nullptr, explain::device_text(std::nullopt, "", "", true)};
  EXPECT_NE(ir::explain(*p, std::nullopt, &cpu).find("\ndevice: cpu\n"), std::string::npos);
  EXPECT_EQ(explain::device_text(std::string("M1"), "metal", "integrated GPU", false),
            "M1 (metal, integrated GPU), computing in f32");
}

}  // namespace
}  // namespace rarare
