// The explicit-definition collector: finds the definitions written in a
// sentence (direct definitions and the m : n forms) and puts one fragment
// in place of each.
//
// Done so far: the noun form 0 : 'text', the checks of m and n, and the
// refusal of control words outside definitions. Building explicit verbs
// and modifiers (3 : 0, {{ }}, 13 : ...) is still refused as not supported yet.
#include <algorithm>
#include <charconv>

#include "frontend/j/build.h"
#include "frontend/j/driver.h"

namespace rarare::frontend::j {

namespace {

const Array* constant(const Frag& f) {
  auto* n = f.get_if<Frag::Noun>();
  if (!n || !n->expr) return nullptr;
  auto* c = n->expr->get_if<ir::Expr::Const>();
  return c ? &c->value : nullptr;
}

bool is_colon(const Frag& f) {
  auto* c = f.get_if<Frag::Conj>();
  auto* s = c ? c->mod.prim_spelling() : nullptr;
  return s && *s == ":";
}

// m as messages write it: the shortest plain decimal, no exponent.
std::string plain_decimal(double m) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(m);
}

// The first m : n with constant operands, its fragments replaced; false
// when the sentence holds none.
Result<bool> header_form(Line& s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    const Array* m = constant(s[i]);
    const Array* n = constant(s[i + 2]);
    if (!m || m->rank() != 0 || !is_colon(s[i + 1]) || !n) continue;
    const Span def = span_of(s[i].span(), s[i + 2].span());
    auto mv = m->to_f64_vec();
    if (!mv || mv->empty()) return fail(ErrorKind::Parse, "an explicit definition starts with a number", def);
    const double mval = (*mv)[0];
    if (mval == 0) {
      if (n->dtype() != DType::Char)
        return fail(ErrorKind::Parse, "a noun definition takes 0 or a string", s[i + 2].span());
      Frag noun = Frag::constant(*n, def);
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + 3));
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(i), std::move(noun));
      return true;
    }
    if (mval == 1 || mval == 2 || mval == 3 || mval == 4 || mval == 13)
      return fail(Error::not_yet("explicit definitions (m : n)", def));
    return fail(ErrorKind::Parse, plain_decimal(mval) + " is not an explicit definition", def);
  }
  return false;
}

}  // namespace

Result<Line> collect_definitions(std::vector<Line>& lines, size_t& pos, Names& names, bool top) {
  Line s = std::move(lines[pos]);
  ++pos;
  for (;;) {
    auto open = std::find_if(s.begin(), s.end(), [](const Frag& f) { return f.kind() == Frag::Kind::DdOpen; });
    if (open != s.end()) return fail(Error::not_yet("direct definitions ({{ }})", open->span()));
    RR_TRY(bool replaced, header_form(s));
    if (!replaced) break;
  }
  if (top) {
    for (const Frag& f : s)
      if (auto* c = f.get_if<Frag::Control>())
        return fail(ErrorKind::Parse, "control words are only meaningful inside an explicit definition", c->span);
  }
  return s;
}

}  // namespace rarare::frontend::j
