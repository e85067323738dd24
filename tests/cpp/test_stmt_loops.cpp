// Loops that grow or amend a name: neither the value a loop statement leaves
// for the statements around it nor a test's value holds the name's array a
// second time, so that every append or amendment but the first few writes in
// place.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "fmt/display.h"
#include "frontend/mod.h"
#include "ir/eval.h"
#include "ir/program.h"

namespace rarare {
namespace {

// The value's display and the appends that copied the stored array meanwhile.
std::pair<std::string, uint64_t> run(ir::Lang lang, const std::string& src) {
  auto p = frontend::compile(lang, src, ir::Dialect{});
  if (!p) return {p.error().render(src), 0};
  const uint64_t before = ir::in_place_copies();
  auto r = (*p)->run_detail_on_io(nullptr, {}, {}, {});
  const uint64_t copies = ir::in_place_copies() - before;
  if (!r) return {r.error().render((*p)->source), copies};
  return {r->value ? fmt::format_array(*r->value, r->display) : "<none>", copies};
}

struct Case {
  ir::Lang lang;
  const char* src;
  const char* shown;
};

// Each case's value, with at most a few copies of the stored array.
template <size_t N>
void expect_in_place(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto [shown, copies] = run(c.lang, c.src);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LT(copies, 4u);
  }
}

TEST(StmtLoops, OuterStepsDoNotCopyTheGrownArray) {
  // 40 outer steps of 30 appends each: a copy at each outer step's first
  // append would make 39; growth in place makes none.
  const Case cases[] = {
      {ir::Lang::J, "f =: 3 : 0\nr =. 0\nfor_i. i. 40 do.\n  for_j. i. 30 do. r =. r , j end.\nend.\n# r\n)\nf 0",
       "1201"},
      {ir::Lang::J, "f =: 3 : 0\nr =. 0\ni =. 0\nwhile. i < 40 do.\n  for_j. i. 30 do. r =. r , j end.\n"
                    "  i =. i + 1\nend.\n# r\n)\nf 0",
       "1201"},
      {ir::Lang::J, "f =: 3 : 0\nr =. 0\nfor_i. i. 40 do.\n  if. i >: 0 do.\n    for_j. i. 30 do. r =. r , j , j end.\n"
                    "  end.\nend.\n# r\n)\nf 0",
       "2401"},
      {ir::Lang::J, "f =: 3 : 0\nr =. 0\nfor_i. i. 40 do.\n  for_k. i. 2 do.\n    for_j. i. 15 do. r =. r , j end.\n"
                    "  end.\nend.\n# r\n)\nf 0",
       "1201"},
      {ir::Lang::Apl, "∇Z←F N;I;J\nZ←0\n:For I :In ⍳40\n  :For J :In ⍳30\n    Z←Z,J\n  :EndFor\n:EndFor\n∇\n⍴F 0",
       "1201"},
  };
  expect_in_place(cases);
}

TEST(StmtLoops, TestsReadingTheNameDoNotCopyTheAmendedArray) {
  // The test's value, an item of p, is gone before the body amends p.
  const Case cases[] = {
      {ir::Lang::J, "f =: 3 : 0\np =. 1 $~ 100\nfor_i. i. 40 do.\n  if. i { p do. p =. 0 (i + 41) } p end.\nend.\n+/ p\n)\nf 0",
       "60"},
      {ir::Lang::J, "f =: 3 : 0\np =. 1 $~ 100\ni =. 0\nwhile. i { p do.\n  p =. 0 (i + 41) } p\n  i =. i + 1\nend.\n+/ p\n)\nf 0",
       "59"},
      {ir::Lang::Apl, "∇Z←F N;I\nZ←100⍴1\n:For I :In ⍳40\n  :If Z[I]\n    Z[I+41]←0\n  :EndIf\n:EndFor\n∇\n+/F 0",
       "60"},
  };
  expect_in_place(cases);
}

}  // namespace
}  // namespace rarare
