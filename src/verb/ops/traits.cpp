// Verb characteristics u b. 0, u b. _1 and u b. 1: ranks, the obverse's text and the identity function's text.
#include <cmath>
#include <limits>

#include "fmt/display.h"
#include "gerund/gerund.h"
#include "verb/ops/ops.h"
#include "verb/reduce/insert.h"

namespace rarare::verb {

namespace {

// The J text a verb is written with: its linear form, else its name.
std::string j_text(const Verb& v) {
  if (auto t = gerund::verb_text(v)) return *t;
  return v.name();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  size_t b = s.find_first_not_of(" \n");
  return b == std::string::npos ? std::string() : s.substr(b);
}

}  // namespace

Result<Array> characteristics(const VerbPtr& u, const Array& y, Ctx&, Span span) {
  auto codes = y.to_i64_vec();
  auto unknown = [&] {
    return fail(Error::not_yet("a verb characteristic other than 0, 1 and _1", span));
  };
  if (!codes || codes->empty()) return unknown();
  const int64_t code = (*codes)[0];
  if (code == 0) {
    RankTriple r = u->ranks();
    bool inf = r[0] == kInfRank || r[1] == kInfRank || r[2] == kInfRank;
    if (!inf) return Array::from_i64(Vec<int64_t>{r[0], r[1], r[2]});
    Vec<double> f;
    for (int64_t x : r) f.push_back(x == kInfRank ? std::numeric_limits<double>::infinity() : double(x));
    return Array::from_f64(std::move(f));
  }
  if (code == -1) {
    RR_TRY(VerbPtr o, obverse_or_error(u, u->name(), span));
    return Array::from_str(j_text(*o));
  }
  if (code == 1) {
    auto id = reduce_identity(*u, 1, false);
    if (!id) return fail(Error::not_yet("the identity function of " + u->name() + " (u b. 1)", span));
    Array atom = Array::make(Shape(), std::move(*id));
    static const ir::DisplayOptions j = ir::DisplayOptions::for_lang(ir::Lang::J, ir::Rules::defaults());
    return Array::from_str(trimmed(fmt::format_array(atom, j)) + " $~ }.@$");
  }
  return unknown();
}

}  // namespace rarare::verb
