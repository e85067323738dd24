// J explicit definitions run end to end: the written forms, calls and their
// limits, control words, explicit modifiers, tacit translation, locales,
// the foreign codes and the service entries they reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt/display.h"
#include "frontend/mod.h"
#include "ir/compile.h"
#include "ir/control.h"
#include "ir/eval.h"
#include "ir/program.h"
#include "verb/core/env.h"
#include "verb/core/origin.h"
#include "verb/core/prim_codes.h"
#include "verb/core/verb.h"

namespace rarare {
namespace {

using ir::Dialect;
using ir::Lang;

// The two channels stay apart so a test can tell what a program wrote from the value it ended
// with: `echo 5` followed by `6` gives printed "5\n" and shown "6".
struct Ran {
  std::string shown;    // the value's display, "<none>", or the rendered error
  std::string printed;  // what reached the output callback
};

// Compiles and runs J source; `input` feeds 1!:1 (no input source when null).
Ran run(std::string_view src, const std::vector<std::string>* input = nullptr) {
  Ran out;
  auto p = frontend::compile(Lang::J, src, Dialect{});
  if (!p) {
    // No program exists after a failed compile, so the error is rendered against the text passed
    // in. A run-time error further down uses the program's own copy of the source.
    out.shown = p.error().render(src);
    return out;
  }
  // The input callback captures this counter by reference, so it is usable only while this call is
  // active. Each run starts again at the first line, which lets one vector serve several runs.
  size_t next = 0;
  ir::InputFn in;
  // With no vector, `in` stays an empty function, and a read reports that no input source is
  // attached. With a vector that is used up, the callback returns nullopt, and a read reports that
  // the input has ended. The tests rely on these being two different errors.
  if (input)
    in = [&]() -> std::optional<std::string> {
      if (next < input->size()) return (*input)[next++];
      return std::nullopt;
    };
  auto r = (*p)->run_detail_on_io(nullptr, {}, [&](std::string_view t) { out.printed += t; }, in);
  out.shown = !r ? r.error().render((*p)->source) : r->value ? fmt::format_array(*r->value, r->display) : "<none>";
  return out;
}

std::string shown(std::string_view src) { return run(src).shown; }

// The error of a program (compile or run), as kind and message.
std::pair<ErrorKind, std::string> error_of(std::string_view src) {
  auto p = frontend::compile(Lang::J, src, Dialect{});
  if (!p) return {p.error().kind, p.error().msg};
  auto r = (*p)->run_detail_on_io(nullptr, {}, {}, {});
  // A program that unexpectedly succeeds gives a pair that matches none of the expected errors, so
  // the comparison fails with a readable message instead of reading an error that is not there.
  if (r) return {ErrorKind::Internal, "<no error>"};
  return {r.error().kind, r.error().msg};
}

// One whole program and the exact text expected from shown(). A compile or run error would appear
// in that text too, so it fails the comparison like a wrong value.
struct Case {
  const char* src;
  const char* shown;
};

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace adds the J source to a failure message, since all cases share the one line below.
    // EXPECT rather than ASSERT lets the remaining cases run after a failure.
    SCOPED_TRACE(c.src);
    EXPECT_EQ(shown(c.src), c.shown);
  }
}

// Sentences run right to left, so in the nested direct definition `f 2` takes y + 1 = 3 first and
// then applies the inner verb, giving 30. In the body split by `:`, the monad gives _3 and the
// dyad 10 - 3 = 7, which sum to 4. An if. that takes no branch yields an empty result, which is
// checked through its shape 0 0 because the display alone would not tell it.
TEST(JDefs, WrittenForms) {
  check_all({
      {"f =: 3 : 0\n  y + 1   NB. a comment\n)\nf 4", "5"},
      {"g =: 4 : 0\nx - y\n)\n10 g 3", "7"},
      {"f =: 3 : 'y * 2'\nf 21", "42"},
      {"f =: {{ y * 2 }}\nf 21", "42"},
      {"f =: {{ x - y }}\n10 f 4", "6"},
      {"f =: {{\n  y + 100\n}}\nf 1", "101"},
      {"f =: {{)d\nx + y\n}}\n2 f 1", "3"},
      {"f =: {{)v\ny * 3\n}}\nf 2", "6"},
      {"({{ y + 1 }}) 3", "4"},
      {"f =: {{ {{ y * 10 }} y + 1 }}\nf 2", "30"},
      {"f =: 3 : 0\n  - y\n:\n  x - y\n)\n(f 3) + 10 f 3", "4"},
      {"f =: 3 : ('a =. y + 1';'a * 2')\nf 4", "10"},
      {"t =: 0 : 'abc'\nt", "abc"},
      {"f =: 3 : 'y =. y + 1'\nf 1", "2"},
      {"f =: 3 : 0\nif. 0 do. 1 end.\n)\n$ f 0", "0 0"},
  });
}

TEST(JDefs, DefinitionErrors) {
  struct E {
    const char* src;
    ErrorKind kind;
    const char* msg;
  };
  // A `)` closes a body only when it stands alone on its line: `) 5` is taken as body text, so
  // that definition is still open at the end of the source. A definition that lacks the valence it
  // is called with is a Domain error, while a malformed definition is a Parse error.
  const std::vector<E> cases = {
      {"f =: {{ y", ErrorKind::Parse, "this definition has no closing `}}`"},
      {"f =: 3 : 0\ny", ErrorKind::Parse, "this definition's body has no closing `)`"},
      {"f =: 3 : 0\n) 5\ny", ErrorKind::Parse, "this definition's body has no closing `)`"},
      {"f =: 5 : 'y'", ErrorKind::Parse, "5 is not an explicit definition"},
      {"f =: 0.5 : 'y'", ErrorKind::Parse, "0.5 is not an explicit definition"},
      {"f =: 3 : 1", ErrorKind::Parse, "an explicit definition takes 0 or a string"},
      {"t =: 0 : 5", ErrorKind::Parse, "a noun definition takes 0 or a string"},
      {"f =: 3 : (<1 2)", ErrorKind::Parse, "every box of an explicit body holds one line"},
      {"f =: 3 : (1 + 1)", ErrorKind::Parse, "an explicit definition takes 0, a string, or a boxed list of lines"},
      {"f =: {{)q\ny\n}}", ErrorKind::NotYet, "a direct definition marked `)q` is not supported yet"},
      {"if. 1 do. 2 end.", ErrorKind::Parse, "control words are only meaningful inside an explicit definition"},
      {"f =: 13 : 0\nif. y do. 1 end.\n)", ErrorKind::Parse, "a tacit definition has no control words"},
      {"f =: 4 : 'x + y'\nf 1", ErrorKind::Domain, "4 : '...' has no monadic definition: it names x"},
      {"f =: 3 : 'y'\n1 f 2", ErrorKind::Domain, "3 : '...' has no dyadic definition"},
      {"f =: 3 : 0\n:\nx\n)\nf 1", ErrorKind::Domain,
       "3 : '...' has an empty body: it defines neither a monad nor a dyad"},
      {"f =: 3 : 0\ng =: +\n)\nf 1", ErrorKind::Domain,
       "3 : '...' ends by naming an entity, and a noun result was required"},
  };
  for (const E& c : cases) {
    SCOPED_TRACE(c.src);
    auto [kind, msg] = error_of(c.src);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(msg, c.msg);
  }
}

// Some traced cases: whilst. runs its body once before the first test, so 1 becomes 2, where
// while. leaves it 1. With for_k. over 5 6 7, the sum of k * k_index is 0 + 6 + 14 = 20. An fcase.
// falls into the next body, so f 1 is 1 + 10 and f 3 is 100, together 111. A for_k. over an empty
// list leaves an earlier k untouched, and of two catch. blocks the last one answers.
TEST(JDefs, ControlWords) {
  check_all({
      {"h =: 3 : 'if. y > 0 do. y else. - y end.'\n(h 5) + h _3", "8"},
      {"h =: 3 : 0\nif. y = 1 do. 10 elseif. y = 2 do. 20 elseif. do. 30 end.\n)\n(h 1) + (h 2) + h 9", "60"},
      {"c =: 3 : 0\ns =. 0\ni =. 0\nwhile. i < y do.\n  s =. s + i\n  i =. i + 1\nend.\ns\n)\nc 10", "45"},
      {"f =: 3 : 0\nwhilst. 0 do. y =. y + 1 end.\ny\n)\nf 1", "2"},
      {"f =: 3 : 0\nwhile. 0 do. y =. y + 1 end.\ny\n)\nf 1", "1"},
      {"f =: 3 : 0\ns =. 0\nfor. y do. s =. s + 1 end.\ns\n)\nf 5 6 7", "3"},
      {"f =: 3 : 0\ns =. 0\nfor_k. y do. s =. s + k * k_index end.\ns\n)\nf 5 6 7", "20"},
      {"f =: 3 : 0\nk =. 9\nfor_k. '' do. 0 end.\nk\n)\nf 0", "9"},
      {"f =: 3 : 0\nfor_b. y do. r =. b end.\nr\n)\nf 'ab';'cd'", "+--+\n|cd|\n+--+"},
      {"f =: 3 : 0\nselect. y\ncase. 1 do. 10\ncase. 2 do. 20\ncase. do. 99\nend.\n)\n(f 1) + (f 2) + f 7",
       "129"},
      {"f =: 3 : 0\nr =. 0\nselect. y\nfcase. 1 do. r =. r + 1\ncase. 2 do. r =. r + 10\ncase. 3 do. r =. r + 100\n"
       "end.\nr\n)\n(f 1) + f 3",
       "111"},
      {"f =: 3 : 0\ntry. 1 + 'a' catch. 7 end.\n)\nf 0", "7"},
      {"f =: 3 : 0\ntry. 1 + 'a' catch. 1 catch. 2 end.\n)\nf 0", "2"},
      {"f =: 3 : 0\ntry. 1 + 'a' end.\n)\n$ f 0", "0 0"},
      {"g =: 3 : 'throw.'\nf =: 3 : 0\ntry. g y catcht. 42 end.\n)\nf 0", "42"},
      {"f =: 3 : 0\ni =. 0\nlabel_top.\ni =. i + 1\nif. i < y do. goto_top. end.\ni\n)\nf 5", "5"},
      {"f =: 3 : 0\ni =. 0\nwhile. 1 do.\n  i =. i + 1\n  if. i = 3 do. continue. end.\n  if. i > y do. break. end.\n"
       "end.\ni\n)\nf 5",
       "6"},
      {"f =: 3 : 0\nreturn.\n5\n)\n$ f 1", "0 0"},
      {"f =: 3 : 0\ny + 1\nreturn.\n5\n)\nf 1", "2"},
  });
}

// By default the condition `1 0` is accepted and its leading 1 selects the do. branch. With
// control_strictness the same source still compiles, and the error comes only when the condition
// is evaluated.
TEST(JDefs, StrictConditions) {
  const std::string src = "f =: 3 : 'if. y do. 1 else. 0 end.'\nf 1 0";
  EXPECT_EQ(shown(src), "1");
  Dialect strict;
  strict.control_strictness = true;
  auto p = frontend::compile(Lang::J, src, strict);
  ASSERT_TRUE(p);
  auto r = (*p)->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a condition must be a single value");
}

TEST(JDefs, ThrowsAndCatches) {
  // A throw is caught by a catcht. of a calling definition, never its own.
  EXPECT_EQ(shown("g =: 3 : 0\ntry. throw. catcht. 5 end.\n)\ng 0"),
            "uncaught throw: uncaught throw.\n  try. throw. catcht. 5 end.\n       ^^^^^^");
  // With only catcht. an ordinary error passes on.
  EXPECT_EQ(error_of("f =: 3 : 0\ntry. 1 + 'a' catcht. 5 end.\n)\nf 0").second, error_of("1 + 'a'").second);
}

TEST(JDefs, ControlWordErrors) {
  struct E {
    const char* body;
    const char* msg;
  };
  // The stray `end.` in `if. y end.` is reported, not the missing do., because the if. has not
  // opened a body yet. In the last case the label sits inside an if. block, and a goto. outside
  // that block cannot reach it.
  const std::vector<E> cases = {
      {"if. y do. 1 end. end.", "`end.` has no matching opening word"},
      {"if. y end.", "`end.` has no matching opening word"},
      {"if. y do. 1", "this block needs a `end.`"},
      {"do.", "`do.` has no matching opening word"},
      {"catcht.", "`catcht.` has no matching opening word"},
      {"for. do. 1 end.", "this control word needs a value"},
      {"label_a.\nlabel_a.", "`label_a.` is written twice in this definition"},
      {"goto_a.\nif. 1 do. label_a. end.", "`goto_a.` has no `label_a.` to go to"},
  };
  for (const E& c : cases) {
    SCOPED_TRACE(c.body);
    // Each body is wrapped in a definition because a control word outside one gives a different
    // Parse error. Since f is never called, the errors must come from compiling.
    std::string src = std::string("f =: 3 : 0\n") + c.body + "\n)";
    auto [kind, msg] = error_of(src);
    EXPECT_EQ(kind, ErrorKind::Parse);
    EXPECT_EQ(msg, c.msg);
  }
  // This stands outside the table because its kind is NotYet, not Parse: the for. header holds two
  // sentences where one value is needed.
  auto two = error_of("f =: 3 : 0\nfor. 1\n2 do. 1 end.\n)");
  EXPECT_EQ(two.first, ErrorKind::NotYet);
  EXPECT_EQ(two.second, "several sentences where one value is needed is not supported yet");
}

TEST(JDefs, RecursionAndItsLimit) {
  EXPECT_EQ(shown("fact =: 3 : 0\nif. y <: 1 do. 1 else. y * fact y - 1 end.\n)\nfact 10"), "3628800");
  // The depth is bounded by the stack, and the error names the depth it met.
  const std::string runaway = shown("r =: 3 : 'r y + 1'\nr 0");
  // The depth in the middle of the message varies with the stack available, so only the text on
  // either side of the number is compared.
  EXPECT_TRUE(runaway.starts_with("domain error: explicit definitions called each other more than ")) << runaway;
  EXPECT_TRUE(runaway.ends_with(" deep\n"
                                "  r =: 3 : 'r y + 1'\n"
                                "            ^^^^^^^\n"
                                "note: a definition that recurses needs a case that stops"))
      << runaway;
  // A finite recursion of 3000 nested calls, from d 1 down to d 3000, must fit under the limit. A
  // change that makes each call use more stack can break this line while the runaway check still
  // passes.
  EXPECT_EQ(shown("d =: 3 : 'if. y < 3000 do. d y + 1 else. y end.'\nd 1"), "3000");
}

// Statements of the loop below: i =. 0, the while, 2 per pass, the last
// test and the final i: 2n + 4.
std::string counted_loop(int64_t n) {
  return "f =: 3 : 0\ni =. 0\nwhile. i < y do. i =. i + 1 end.\ni\n)\nf " + std::to_string(n);
}

TEST(JDefs, StepBudgetCountsNestedStatements) {
  // By the formula above, n = 2097150 costs 2 * 2097150 + 4 = 4194304 statements, exactly the
  // budget, and must succeed. One more pass costs 4194306 and must fail. Counting one statement
  // more in any run would break the first check.
  EXPECT_EQ(shown(counted_loop((4194304 - 4) / 2)), "2097150");
  auto over = error_of(counted_loop((4194304 - 4) / 2 + 1));
  EXPECT_EQ(over.first, ErrorKind::Domain);
  EXPECT_EQ(over.second, "a definition branched more than 4194304 times");
  // A loop nested in a block is stopped, with the note and the statement's span.
  EXPECT_EQ(shown("f =: 3 : 0\nif. 1 do.\n  while. 1 do. y =. y + 1 end.\nend.\n)\nf 0"),
            "domain error: a definition branched more than 4194304 times\n"
            "    while. 1 do. y =. y + 1 end.\n"
            "                 ^^^^^^^^^^\n"
            "note: a loop written with \u2192 needs a branch that leaves it");
}

TEST(JDefs, StepBudgetAtProgramLevel) {
  // A loop at program level (the APL front end writes them) runs under a budget too.
  auto p = frontend::compile(Lang::J, "1", Dialect{});
  ASSERT_TRUE(p);
  auto prog = std::make_shared<ir::Program>();
  prog->source = "1";
  prog->rules = (*p)->rules;
  prog->display = (*p)->display;
  ir::ExprList test;
  test.push_back(ir::Expr::make(Span{0, 1}, ir::Expr::Const{Array::scalar_i64(1)}));
  // The test is the constant 1 and the body is empty, so the evaluation of the test alone must use
  // up the budget. Both spans are {0, 1}, which lies within the one-character source.
  prog->statements.push_back(
      ir::Expr::make_control(Span{0, 1}, ir::Control::While{std::move(test), {}, false, false}));
  auto r = prog->run_detail_on_io(nullptr, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a definition branched more than 4194304 times");
}

TEST(JDefs, AdverseLetsRunawaysThrough) {
  // An ordinary domain error is caught, and the constant verb `0:` supplies the result. The
  // runaway cases below carry the same Domain kind and yet must pass through, so the kind alone
  // cannot decide what `::` catches.
  EXPECT_EQ(shown("(+ :: 0:) 'a'"), "0");
  auto deep = error_of("f =: 3 : 'f y'\n(f :: 0:) 5");
  EXPECT_EQ(deep.first, ErrorKind::Domain);
  // The error is rebuilt from its kind and message alone, so the depth error has to be
  // recognisable from those two.
  EXPECT_TRUE(verb::is_call_depth_error(Error(deep.first, deep.second))) << deep.second;
  auto loop = error_of("f =: 3 : 'while. 1 do. end.'\n(f :: 0:) 5");
  EXPECT_EQ(loop.second, "a definition branched more than 4194304 times");
  // Limit, Internal and NotYet errors are not answered by the right-hand verb, so a program cannot
  // hide them behind `::`. A plain Domain error can be caught.
  EXPECT_FALSE(ir::adverse_catches(Error(ErrorKind::Limit, "this program nests more than 400 applications deep")));
  EXPECT_FALSE(ir::adverse_catches(Error(ErrorKind::Internal, "x")));
  EXPECT_FALSE(ir::adverse_catches(Error(ErrorKind::NotYet, "x")));
  EXPECT_TRUE(ir::adverse_catches(Error(ErrorKind::Domain, "x")));
}

// A body that names no argument yields a verb: 'u/' applied to + gives +/, and 1 2 3 sums to 6. A
// body that names y runs when the derived verb is called. In the last two cases m settles the if.
// while deriving: 0 selects v@v, which negates 5 twice and gives 5, and 1 selects v, which gives
// _5.
TEST(JDefs, ExplicitModifiers) {
  check_all({
      {"a =: 1 : 'u/'\n+ a 1 2 3", "6"},
      {"a =: 1 : 'u/ y'\n+ a 4", "4"},
      {"a =: {{ u y }}\n- a 4", "_4"},
      {"c =: {{ u v y }}\n- c - 4", "4"},
      {"c =: 2 : 'u@v'\n(- c +) 5", "_5"},
      {"a =: {{ m + y }}\n3 a 4", "7"},
      {"c =: 2 : 0\nif. m do. v else. v@v end.\n)\n(0 c -) 5", "5"},
      {"c =: 2 : 0\nif. m do. v else. v@v end.\n)\n(1 c -) 5", "_5"},
  });
  struct E {
    const char* src;
    ErrorKind kind;
    const char* msg;
  };
  // Here k is a computed noun, so its value cannot settle the if. when the modifier is derived.
  // The body 'u a' derives itself again each time and is stopped after 16 levels, while 'u a y'
  // names an argument and is refused instead.
  const std::vector<E> cases = {
      {"k =: 1 + 1\nc =: 2 : 0\nif. m do. v end.\n)\n(k c -) 5", ErrorKind::NotYet,
       "a condition in a modifier body that the operands do not settle is not supported yet"},
      {"a =: 1 : 0\nwhile. 1 do. u end.\n)\n+ a", ErrorKind::NotYet,
       "`while.` in a modifier body that runs where the modifier is derived is not supported yet"},
      {"a =: 1 : 0\nu\nu\n)\n+ a", ErrorKind::NotYet,
       "an explicit modifier that names no argument and is more than one sentence is not supported yet"},
      {"a =: 1 : '/'\n+ a", ErrorKind::NotYet, "an explicit modifier that produces an adverb is not supported yet"},
      {"a =: 1 : 'u a'\n+ a", ErrorKind::Domain, "modifiers derived each other more than 16 deep"},
      {"a =: 1 : 'u a y'\n+ a", ErrorKind::NotYet,
       "an explicit modifier whose body names an argument and derives the modifier itself is not supported yet"},
  };
  for (const E& c : cases) {
    SCOPED_TRACE(c.src);
    auto [kind, msg] = error_of(c.src);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(msg, c.msg);
  }
}

// The verb the last statement `f =: ...` of a source defines.
verb::VerbPtr defined(std::string_view src) {
  // The source is only parsed, under default rules, and never run. A name given a computed value
  // earlier in the source therefore has no known value here.
  auto r = frontend::j::parse(ir::SourceParts::from_source(src), ir::Rules::defaults());
  // EXPECT is used because the ASSERT macros need a function that returns void. The result is null
  // when parsing fails or the last statement defines no verb, so callers test it first.
  EXPECT_TRUE(r) << src << ": " << (r ? "" : r.error().msg);
  if (!r || r->empty()) return nullptr;
  auto* d = r->back()->get_if<ir::Expr::VerbDef>();
  return d ? d->verb : nullptr;
}

TEST(JDefs, TacitTranslation) {
  struct T {
    const char* body;
    const char* name;
    verb::VerbKind kind;
  };
  using K = verb::VerbKind;
  // In a displayed name `n` stands for the noun. A noun fork takes its noun on the left, so an
  // operation that is not commutative is turned round: y - 2 becomes n -~ ], and y < 3 becomes n >
  // ]. For the same reason y < x becomes plain >. Alone, y + y can be +~, but beside x it must be
  // ] + ], since a dyadic +~ would add x to y.
  const std::vector<T> cases = {
      {"+/ y", "+/", K::Reduce},
      {"y", "]", K::Prim},
      {"(+/ y) % # y", "(+/ % #)", K::Fork},
      {"y * 2", "(n * ])", K::NounFork},
      {"y - 2", "(n -~ ])", K::NounFork},
      {"y < 3", "(n > ])", K::NounFork},
      {"2 - y", "(n - ])", K::NounFork},
      {"y + y", "+~", K::Commute},
      {"(+/ y) - y", "(+/ - ])", K::Fork},
      {"((+/ % #) y) - y", "(] -~ (+/ % #))", K::Fork},
      {"x + y", "+", K::Prim},
      {"y - x", "-~", K::Commute},
      {"y < x", ">", K::Prim},
      {"x - x", "([ - [)", K::Fork},
      {"x , +/ y", "([ , ([: +/ ]))", K::Fork},
      {"x , y + y", "([ , (] + ]))", K::Fork},
      {"z =. x + y", "+", K::Prim},
      {"5", "(n [ ])", K::NounFork},
      {"10", "a constant verb", K::Rank},
      {"1", "a constant verb", K::Rank},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.body);
    verb::VerbPtr v = defined(std::string("f =: 13 : '") + c.body + "'");
    ASSERT_TRUE(v);
    // The name is only rendered text, so the kind is checked as well to pin the structure: `(n *
    // ])` must be a NounFork and not a Fork with a similar display.
    EXPECT_EQ(v->name(), c.name);
    EXPECT_EQ(v->kind(), c.kind);
  }
  // A noun name that is no parse-time constant has no tacit form.
  verb::VerbPtr v = defined("n =: 1 + 1\nf =: 13 : 'y + n'");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind(), K::Explicit);
  // The translated verb is also run: the sum 6 divided by the count 3 is 2.
  EXPECT_EQ(shown("f =: 13 : '(+/ y) % # y'\nf 1 2 3"), "2");
}

// The body names x, so the record is marked dyad_only and its left argument name is set. The short
// name is a fixed `{{ ... }}`, while the spelling keeps the full text.
TEST(JDefs, DefinitionRecords) {
  verb::VerbPtr v = defined("f =: {{ x + y }}");
  ASSERT_TRUE(v);
  const auto* e = v->get_if<verb::Verb::Explicit>();
  ASSERT_TRUE(e && e->def);
  EXPECT_EQ(e->def->name, "{{ ... }}");
  EXPECT_EQ(e->def->left, std::optional<std::string>("x"));
  EXPECT_TRUE(e->def->dyad_only);
  EXPECT_EQ(e->def->spelling, std::optional<std::string>("{{ x + y }}"));
  EXPECT_EQ(e->def->home, std::optional<std::string>("base"));

  verb::VerbPtr h = defined("f =: 3 : 0\n  y + 1  NB. one\n\n)");
  const auto* he = h ? h->get_if<verb::Verb::Explicit>() : nullptr;
  ASSERT_TRUE(he);
  ASSERT_TRUE(he->def->rep);
  // The recorded lines keep the indentation and the NB. comment but drop the blank line before the
  // closing `)`. With one line left, the spelling is the quoted form, although the source used `3
  // : 0`.
  EXPECT_EQ(he->def->rep->lines, std::vector<std::string>{"  y + 1  NB. one"});
  EXPECT_EQ(*he->def->spelling, "3 : '  y + 1  NB. one'");

  // A locative name decides the home locale: assigning to f_abc_ records abc, where the plain name
  // f above records base.
  verb::VerbPtr loc = defined("f_abc_ =: 3 : 'y'");
  EXPECT_EQ(loc->get_if<verb::Verb::Explicit>()->def->home, std::optional<std::string>("abc"));
  // A `:` line with text on both sides gives an Ambivalent verb that holds both valences, not a
  // single Explicit one.
  verb::VerbPtr amb = defined("f =: 3 : 0\ny\n:\nx\n)");
  EXPECT_EQ(amb->kind(), verb::VerbKind::Ambivalent);
}

// Each case is a separate program, so locales made by one do not show in the next: 18!:1 lists
// only base and z, and the first numbered locale is 0. A verb named f_q_ runs with q as its
// current locale, so its `v =: y` sets v_q_. A cocurrent inside a definition ends with the call,
// which is why 18!:5 answers base afterwards.
TEST(JDefs, Locales) {
  check_all({
      {"cocurrent 'abc'\nv =: 5\ncocurrent 'base'\nv_abc_", "5"},
      {"f_q_ =: 3 : 0\nv =: y\n18!:5 $0\n)\nf_q_ 7", "+-+\n|q|\n+-+"},
      {"f_q_ =: 3 : 'v =: y'\nf_q_ 7\nv_q_", "7"},
      {"f =: 3 : 0\ncocurrent 'elsewhere'\ny\n)\nf 1\n18!:5 $0", "+----+\n|base|\n+----+"},
      {"n =: 18!:3 $0\nn", "+-+\n|0|\n+-+"},
      {"x =: 18!:3 <'k'\n18!:0 x", "0"},
      {"18!:1 ] 0", "+----+-+\n|base|z|\n+----+-+"},
      {"(<'z') 18!:2 <'m'\n18!:2 <'m'", "+-+\n|z|\n+-+"},
      {"q =: 5\n4!:0 <'q'", "0"},
      {"4!:0 <'nope'", "_1"},
      {"q =: 5\n4!:55 <'q'\n4!:0 <'q'", "_1"},
  });
  EXPECT_EQ(error_of("v_7_").second, "there is no locale 7, so v_7_ names nothing");
  EXPECT_EQ(error_of("18!:3 '12'").second,
            "18!:3 makes a numbered locale from an EMPTY name; a name of digits is not one it will make");
  EXPECT_EQ(error_of("18!:1 ] 2").second, "18!:1 knows no locale class 2");
}

TEST(JDefs, StreamsAndEcho) {
  Ran e = run("echo 5\n6");
  EXPECT_EQ(e.printed, "5\n");
  EXPECT_EQ(e.shown, "6");
  // Writing to stream 2 prints the left argument and also returns it, so x is 5.
  Ran w = run("x =: 5 (1!:2) 2\nx");
  EXPECT_EQ(w.printed, "5\n");
  EXPECT_EQ(w.shown, "5");
  const std::vector<std::string> lines = {"first line", "second"};
  // The second read gives "second", whose length 6 shows that lines are consumed in order and
  // arrive without a newline.
  Ran r = run("a =: 1!:1 ] 1\nb =: 1!:1 ] 1\n# b", &lines);
  EXPECT_EQ(r.shown, "6");
  // The third read goes past the two lines supplied and must fail as ended input, unlike the next
  // check, where no source is attached at all.
  Ran ended = run("a =: 1!:1 ] 1\nb =: 1!:1 ] 1\n1!:1 ] 1", &lines);
  EXPECT_EQ(ended.shown, "value error: the input has ended: there is no line to read\n  1!:1 ] 1\n  ^^^^^^^^");
  EXPECT_EQ(error_of("1!:1 ] 1").second, "this expression reads input, and this run has no input source attached");
  EXPECT_EQ(error_of("1!:1 ] 3").second, "1!:1 reads the standard stream 1 only; a file is outside the program");
  EXPECT_EQ(error_of("1!:1 <'f'").first, ErrorKind::Sandbox);
  EXPECT_EQ(error_of("1!:1 ] 1.5").second, "1!:1 reads one stream number");
  EXPECT_EQ(error_of("5 (1!:2) 4").second, "1!:2 writes the standard stream 2 only; a file is outside the program");
}

// A setting lasts for one program: the first case lowers the precision to 3, and the next still
// reads the default 6. The setters also tell apart a wrong shape, which is a Rank error, from a
// value out of range or of the wrong type, which is a Domain error.
TEST(JDefs, Settings) {
  check_all({
      {"9!:11 ] 3\n1r3 + 0.0", "0.333"},
      {"9!:10 $0", "6"},
      {"9!:19 ] 1e_12\n9!:18 $0", "1e_12"},
      {"3!:0 ] 1.5", "8"},
      {"3!:0 'a'", "2"},
  });
  struct E {
    const char* src;
    ErrorKind kind;
    const char* msg;
  };
  const std::vector<E> cases = {
      {"9!:11 ] 18", ErrorKind::Domain, "9!:11 sets a print precision of 1 to 17 digits, not 18"},
      {"9!:11 ] 2.5", ErrorKind::Domain, "9!:11 takes a whole number"},
      {"9!:11 ] 1 2", ErrorKind::Rank, "9!:11 takes one number"},
      {"9!:10 ] 1", ErrorKind::Rank, "9!:10 reads a setting, and is written with an empty argument"},
      {"9!:19 ] 1", ErrorKind::Domain,
       "9!:19 sets a comparison tolerance from 0 up to but not including 0.00000000005820766091346741, and 1 is "
       "outside that"},
      {"9!:19 'a'", ErrorKind::Domain, "9!:19 takes one number"},
  };
  for (const E& c : cases) {
    SCOPED_TRACE(c.src);
    auto [kind, msg] = error_of(c.src);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(msg, c.msg);
  }
}

TEST(JDefs, ForeignCodes) {
  struct F {
    const char* code;
    ErrorKind kind;
    const char* msg;  // empty: the code resolves to a primitive
  };
  const std::string lang9 =
      " is a setting of the reference interpreter's own machinery; rarare honours 9!:10 and 9!:11 (print precision) "
      "and 9!:18 and 9!:19 (comparison tolerance)";
  const std::vector<F> cases = {
      {"0!:100", ErrorKind::Sandbox, "0!:100 runs a script file, which is outside the program"},
      {"1!:3", ErrorKind::Sandbox, "1!:3 reaches the filesystem, which is outside the program"},
      {"2!:0", ErrorKind::Sandbox,
       "2!:0 reaches the host \u2014 its environment, its shell, its processes, which is outside the program"},
      {"2!:55", ErrorKind::Sandbox,
       "2!:55 reaches the host \u2014 its environment, its shell, its processes, which is outside the program"},
      {"6!:0", ErrorKind::Sandbox, "6!:0 reads the clock, which is outside the program"},
      {"15!:0", ErrorKind::Sandbox, "15!:0 calls into a shared library, which is outside the program"},
      {"7!:0", ErrorKind::Language,
       "7!:0 measures the reference interpreter's own memory, which rarare does not have"},
      {"9!:2", ErrorKind::Language, ""},
      {"9!:25", ErrorKind::Language, ""},
      {"13!:0", ErrorKind::Language, "13!:0 drives the reference interpreter's debugger, which rarare does not have"},
      {"18!:4", ErrorKind::Language,
       "18!:4 is not a foreign the reference defines; `cocurrent` is how a program changes locale"},
      {"18!:6", ErrorKind::Language, "18!:6 answers the interpreter's own name tables, which rarare does not have"},
      {"9!:0", ErrorKind::NotYet, "the foreign 9!:0 is not supported yet"},
      {"18!:7", ErrorKind::NotYet, "the foreign 18!:7 is not supported yet"},
      {"5!:3", ErrorKind::NotYet, "the foreign 5!:3 is not supported yet"},
      {"8!:3", ErrorKind::NotYet, "the foreign 8!:3 is not supported yet"},
      {"128!:2", ErrorKind::NotYet, "the foreign 128!:2 is not supported yet"},
      {"200!:0", ErrorKind::NotYet, "the foreign 200!:0 is not supported yet"},
      {"3!:9", ErrorKind::NotYet, "the foreign 3!:9 is not supported yet"},
      {"_1!:1", ErrorKind::Parse, "a foreign is spelled m!:n, with two whole numbers"},
      {"3!:_1", ErrorKind::Parse, "a foreign is spelled m!:n, with two whole numbers"},
      {"1.5!:1", ErrorKind::Parse, "a foreign is spelled m!:n, with two whole numbers"},
      {"+!:1", ErrorKind::Parse, "a foreign is spelled m!:n, with two numbers"},
      {"+ T. 0", ErrorKind::Sandbox, "T. starts J's own threads, which rarare does not open"},
      {"+ t. 0", ErrorKind::Sandbox, "t. runs a verb in one of J's thread pools, which rarare does not open"},
      {"+ t: 0", ErrorKind::Language, "t: is not a J inflection; the reference rejects the spelling"},
  };
  for (const F& c : cases) {
    SCOPED_TRACE(c.code);
    // The foreign is named but never applied, so the error comes from resolving the code itself
    // and no argument is involved.
    std::string src = std::string("f =: ") + c.code;
    auto [kind, msg] = error_of(src);
    EXPECT_EQ(kind, c.kind);
    if (*c.msg) EXPECT_EQ(msg, c.msg);
    // A Language case with an empty msg expects the code followed by the shared text above, as in
    // "9!:2 is a setting of ...". The check before this one skips such cases.
    if (c.kind == ErrorKind::Language && !*c.msg) EXPECT_EQ(msg, std::string(c.code + 0) + lang9);
  }
  // Here m is a name whose value is computed, so the number is not known when the foreign is
  // resolved.
  auto computed = error_of("m =: 1 + 1\nf =: m!:1");
  EXPECT_EQ(computed.second, "a computed foreign number (m!:n) is not supported yet");

  struct P {
    const char* code;
    verb::MonadTag monad;
    verb::DyadTag dyad;
  };
  // A valence the foreign does not offer carries the tag None: 1!:1 only reads, so it has no dyad,
  // and 1!:2 only writes, so it has no monad.
  const std::vector<P> provided = {
      {"1!:1", verb::MonadTag::ReadStream, verb::DyadTag::None},
      {"1!:2", verb::MonadTag::None, verb::DyadTag::WriteStream},
      {"18!:2", verb::MonadTag::LocalePath, verb::DyadTag::LocalePathSet},
      {"9!:19", verb::MonadTag::SetTolerance, verb::DyadTag::None},
      {"128!:3", verb::MonadTag::Crc32, verb::DyadTag::None},
      {"8!:1", verb::MonadTag::FormatForeign, verb::DyadTag::FormatForeign},
  };
  for (const P& c : provided) {
    SCOPED_TRACE(c.code);
    verb::VerbPtr v = defined(std::string("f =: ") + c.code);
    ASSERT_TRUE(v);
    const verb::Prim* p = v->as_prim();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, c.code);
    EXPECT_EQ(p->monad.tag(), c.monad);
    EXPECT_EQ(p->dyad.tag(), c.dyad);
    // All three ranks are infinite, so a foreign receives its whole argument at once and not cell
    // by cell.
    EXPECT_EQ(p->ranks, (verb::RankTriple{verb::kInfRank, verb::kInfRank, verb::kInfRank}));
  }
  // The FormatForeign tag does not show which form is meant. That is held separately, so it needs
  // a check of its own.
  EXPECT_EQ(defined("f =: 8!:1")->as_prim()->monad.format_form(), verb::FormatForm::PerColumn);
  // The representation foreigns resolve and read their boxed names when applied.
  EXPECT_EQ(error_of("5!:5 'f'").first, ErrorKind::Domain);
}

TEST(JDefs, NestingBound) {
  // n direct definitions inside one another, each applying the one inside to y.
  auto nested_dd = [](int n) {
    std::string s = "y + 1";
    // Each round wraps the text so far and applies it to y: n = 2 gives ({{ {{ y + 1 }} y }}) 0.
    // Only the innermost body adds anything, so the answer is 1 at any depth.
    for (int i = 1; i < n; ++i) s = "{{ " + s + " }} y";
    return "({{ " + s + " }}) 0";
  };
  EXPECT_EQ(shown(nested_dd(40)), "1");
  // Definitions inside one another, not called: 400 compile, 401 do not.
  auto defined_dd = [](int n) {
    std::string s = "f =: ";
    for (int i = 0; i < n; ++i) s += "{{ ";
    s += "y";
    for (int i = 0; i < n; ++i) s += " }}";
    return s;
  };
  EXPECT_TRUE(frontend::compile(Lang::J, defined_dd(400), Dialect{}));
  EXPECT_EQ(error_of(defined_dd(401)).first, ErrorKind::Limit);
  // Nesting far past the bound must still come back as a Limit error and not exhaust the stack
  // while the source is read.
  EXPECT_EQ(error_of(defined_dd(3000)).first, ErrorKind::Limit);
  auto nested_if = [](int n) {
    std::string s = "f =: 3 : 0\n";
    for (int i = 0; i < n; ++i) s += "if. 1 do.\n";
    s += "y\n";
    for (int i = 0; i < n; ++i) s += "end.\n";
    return s + ")\nf 3";
  };
  // Definitions and control structures share one bound of 400. The definition itself takes one
  // level, so 399 if. blocks reach the bound exactly and still run.
  EXPECT_EQ(shown(nested_if(399)), "3");
  auto deep = error_of(nested_if(3000));
  EXPECT_EQ(deep.first, ErrorKind::Limit);
  EXPECT_EQ(deep.second, "this program nests definitions and control structures more than 400 deep");
  // The if. blocks of a modifier body that runs where it is derived, in
  // bodies and in tests.
  auto modifier_if = [](int n, bool in_tests) {
    std::string s = "a =: 1 : 0\n";
    // With in_tests each if. sits in the condition of the one around it: n = 2 gives `if. if. 1
    // do. 1 end. do. u end.`. Otherwise each block sits in the body of the one before. Both shapes
    // leave u as the result, so f is + and f 4 is 4.
    if (in_tests) {
      for (int i = 0; i < n; ++i) s += "if. ";
      s += "1";
      for (int i = 1; i < n; ++i) s += " do. 1 end.";
      s += " do. u end.\n";
    } else {
      for (int i = 0; i < n; ++i) s += "if. 1 do.\n";
      s += "u\n";
      for (int i = 0; i < n; ++i) s += "end.\n";
    }
    return s + ")\nf =: + a\nf 4";
  };
  for (bool in_tests : {false, true}) {
    SCOPED_TRACE(in_tests);
    EXPECT_EQ(shown(modifier_if(399, in_tests)), "4");
    EXPECT_EQ(error_of(modifier_if(401, in_tests)).first, ErrorKind::Limit);
    EXPECT_EQ(error_of(modifier_if(20000, in_tests)).first, ErrorKind::Limit);
  }
}

TEST(JDefs, IndexOriginBinding) {
  using verb::Verb;
  // Both valences are built with index origin 1, so the check below shows that with_origin rebinds
  // the monad and the dyad together.
  verb::VerbPtr grade = Verb::prim("\xe2\x8d\x8b", verb::MonadOp::grade_up(1), verb::DyadOp::index_of(1, false),
                                   {1, verb::kInfRank, verb::kInfRank});
  auto r = verb::with_origin(*grade, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->as_prim()->monad, verb::MonadOp::grade_up(0));
  EXPECT_EQ((*r)->as_prim()->dyad, verb::DyadOp::index_of(0, false));
  verb::VerbPtr plus = Verb::prim("+", verb::MonadOp::scalar(verb::ScalarMonad::Conj),
                                  verb::DyadOp::scalar(verb::ScalarDyad::Add), {0, 0, 0});
  // A verb that does not depend on the origin comes back equal to what went in. The comparison is
  // by value, not by pointer.
  auto same = verb::with_origin(*plus, 5);
  ASSERT_TRUE(same);
  EXPECT_EQ(*(*same)->as_prim(), *plus->as_prim());
  // The origin is passed through the rank wrapper to the verb inside, and the wrapper keeps its
  // own ranks.
  auto ranked = verb::with_origin(*Verb::make(Verb::Rank{grade, verb::Ranks{{1, 1, 1}, 1, nullptr}}), 0);
  ASSERT_TRUE(ranked);
  const auto* rk = (*ranked)->get_if<Verb::Rank>();
  EXPECT_EQ(rk->ranks.r, (verb::RankTriple{1, 1, 1}));
  EXPECT_EQ(rk->u->as_prim()->monad.origin(), 0);
  // An Atop gives no rebound verb even though both its parts could be rebound, so a caller must
  // test the result before using it.
  EXPECT_FALSE(verb::with_origin(*Verb::make(Verb::Atop{grade, grade, verb::AtopKind::At}), 0));
}

TEST(JDefs, BranchTargets) {
  ir::ExplicitDef d;
  d.body.push_back(ir::Expr::make(Span{}, ir::Expr::Const{Array::scalar_i64(1)}));
  d.body.push_back(ir::Expr::make(Span{}, ir::Expr::Const{Array::scalar_i64(2)}));
  using B = ir::BranchTo;
  EXPECT_EQ(ir::branch_target(nullptr, 1).first, B::Leave);
  // With no line table, a target is a 1-based statement number and the answer is a 0-based index:
  // 2 gives index 1. A target of 0 or one past the last statement leaves the definition.
  EXPECT_EQ(ir::branch_target(&d, 2), (std::pair<B, size_t>{B::Jump, 1}));
  EXPECT_EQ(ir::branch_target(&d, 0).first, B::Leave);
  EXPECT_EQ(ir::branch_target(&d, 3).first, B::Leave);
  d.lines = {1, 4};
  EXPECT_EQ(ir::branch_target(&d, 4), (std::pair<B, size_t>{B::Jump, 1}));
  EXPECT_EQ(ir::branch_target(&d, 2).first, B::IntoStructure);
  EXPECT_EQ(ir::branch_target(&d, 9).first, B::Leave);
  // The last statement a structure over lines 4 to 7: inside it until 7.
  d.line_ends = {3, 7};
  EXPECT_EQ(ir::branch_target(&d, 4), (std::pair<B, size_t>{B::Jump, 1}));
  EXPECT_EQ(ir::branch_target(&d, 5).first, B::IntoStructure);
  EXPECT_EQ(ir::branch_target(&d, 7).first, B::IntoStructure);
  EXPECT_EQ(ir::branch_target(&d, 8).first, B::Leave);
  EXPECT_TRUE(*ir::guard_holds(Array::scalar_i64(1), {}));
  // The dereference reads the guard's answer, false. The empty array in the last check is tested
  // without it, because there the result itself must be an error: an empty condition is refused,
  // not taken as false.
  EXPECT_FALSE(*ir::guard_holds(Array::scalar_bool(false), {}));
  EXPECT_EQ(ir::guard_holds(Array::scalar_i64(2), {}).error().msg, "a guard's condition must be a single 0 or 1");
  EXPECT_FALSE(ir::guard_holds(Array::empty(DType::I64), {}));
}

}  // namespace
}  // namespace rarare
