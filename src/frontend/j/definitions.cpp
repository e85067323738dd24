// The explicit-definition collector: finds the definitions written in a
// sentence (direct definitions {{ }}, m : 0 with its body lines, m : 'text',
// 13 : tacit definitions) and puts one fragment in place of each; and the
// builder of explicit verbs that the collector, m : n over boxed lines and
// the explicit modifiers share.
//
// The collector and the builder call each other for definitions nested in
// bodies; Names::nesting counts the levels and stops them at kMaxNesting.
#include <algorithm>
#include <charconv>

#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/driver.h"
#include "frontend/j/lexer.h"
#include "frontend/j/reduce.h"
#include "frontend/j/spellings.h"
#include "ir/eval.h"
#include "verb/core/env.h"
#include "par/stack.h"

namespace rarare::frontend::j {

namespace {

using verb::Verb;

constexpr std::string_view kDirectName = "{{ ... }}";

const Array* constant(const Frag& f) { return f.literal(); }

// The colon arrives as an ordinary conjunction fragment, so it is known by its primitive spelling;
// a conjunction without one does not match.
bool is_colon(const Frag& f) {
  auto* c = f.get_if<Frag::Conj>();
  auto* s = c ? c->mod.prim_spelling() : nullptr;
  return s && *s == ":";
}

// Names are compared whole and as written: `x` is found in `x + y` but not in `xs + y`. The
// callers use this to infer the kind or valence of a definition that does not state it.
bool names_any(const std::vector<Line>& lines, std::initializer_list<std::string_view> wanted) {
  for (const Line& l : lines)
    for (const Frag& f : l)
      if (auto* nm = f.get_if<Frag::Name>())
        for (std::string_view w : wanted)
          if (nm->name == w) return true;
  return false;
}

// Empty lines have no fragment to take a position from and are passed over; with nothing but empty
// lines the span is 0..0.
Span lines_span(const std::vector<Line>& lines) {
  std::optional<Span> s;
  for (const Line& l : lines) {
    if (l.empty()) continue;
    Span ls = sentence_span(l, l.size());
    s = s ? span_of(*s, ls) : ls;
  }
  return s.value_or(Span{0, 0});
}

// m as messages write it: the shortest plain decimal, no exponent.
std::string plain_decimal(double m) {
  // Fixed notation can be long: 1e300 takes 301 characters and the smallest doubles well over 300,
  // which the buffer still holds.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(m);
}

// The whole source line (or lines) a body sentence stands on.
std::string source_line_of(const std::string& src, const Line& sentence) {
  Span s = sentence_span(sentence, sentence.size());
  // Both ends are clamped to the source so that the searches and substr stay in range. With source
  // `a\nbc\nd` and a sentence at 2..4, the feed before it is at 1 and the next at 4, giving `bc`.
  const size_t from = std::min(s.start, src.size());
  const size_t to = std::min(s.end, src.size());
  size_t b = 0;
  // At offset 0 there is no earlier character, and `from - 1` would wrap round to the largest
  // size_t.
  if (from > 0)
    if (size_t nl = src.rfind('\n', from - 1); nl != std::string::npos) b = nl + 1;
  size_t e = src.find('\n', to);
  if (e == std::string::npos) e = src.size();
  return src.substr(b, e - b);
}

// Gives at least one piece, and a feed at the end adds an empty one: `a\n` becomes `a` and an
// empty string, and empty text becomes one empty string.
std::vector<std::string> cut_at_feeds(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool is_numeric_type(DType t) {
  return t == DType::Bool || t == DType::I64 || t == DType::Ext || t == DType::Rat || t == DType::F64 ||
         t == DType::Complex;
}

// The explicit modifier fragment of a source.
Frag modifier_frag(std::shared_ptr<ModSource> src, Span span) {
  // Read before the source is moved into the modifier, after which `src` is null.
  const bool conj = src->conjunction;
  Modifier m = Modifier::explicit_(std::move(src));
  if (conj) return Frag{Frag::Conj{std::move(m), span}};
  return Frag{Frag::Adverb{std::move(m), span}};
}

// Works on a sentence already taken out of the lines. A body that runs on is read from `lines_`
// through the caller's own `pos_`, so the caller resumes after the definition. All three members
// are references and must outlive the collector.
class Collector {
 public:
  Collector(std::vector<Line>& lines, size_t& pos, Names& names) : lines_(lines), pos_(pos), names_(names) {}

  // Step 2: the first direct definition of the sentence, replaced.
  Result<void> direct(Line& s, size_t i, const std::optional<std::string>& own) {
    // Copied out first, because the fragments of `s` are moved away below while the opening span
    // and kind letter are still needed.
    const auto open = *s[i].get_if<Frag::DdOpen>();
    std::vector<Line> body;
    Line current;
    Line remainder;
    std::optional<Span> close;
    // Counts open braces, the one at `i` included: in `{{ a {{ b }} c }}` it goes 1, 2, 1, 0, and
    // only the `}}` that brings it to 0 closes this definition.
    uint32_t depth = 1;
    // The sentence is taken apart into what precedes the `{{` and what follows it. It is put
    // together again at the end, so `s` is not usable in between.
    Line here(std::make_move_iterator(s.begin() + static_cast<std::ptrdiff_t>(i + 1)),
              std::make_move_iterator(s.end()));
    Line before(std::make_move_iterator(s.begin()), std::make_move_iterator(s.begin() + static_cast<std::ptrdiff_t>(i)));
    for (;;) {
      size_t k = 0;
      for (; k < here.size(); ++k) {
        Frag& f = here[k];
        if (f.kind() == Frag::Kind::DdOpen) {
          // Each inner level would copy the rest of the body again: refuse the depth first.
          if (names_.nesting + ++depth > kMaxNesting) return fail(too_deep_blocks(f.span()));
        } else if (auto* c = f.get_if<Frag::DdClose>()) {
          if (--depth == 0) {
            close = c->span;
            break;
          }
        }
        // Inner `{{` and `}}` stay in the body as fragments; a nested definition is collected
        // later, when the body that holds it is built.
        current.push_back(std::move(f));
      }
      // `k` stands on the closing braces, so what follows them on that line belongs to the outer
      // sentence.
      if (close) {
        remainder.assign(std::make_move_iterator(here.begin() + static_cast<std::ptrdiff_t>(k + 1)),
                         std::make_move_iterator(here.end()));
        if (!current.empty()) body.push_back(std::move(current));
        break;
      }
      if (!current.empty()) body.push_back(std::move(current));
      current.clear();
      // The body may go on over further lines, each taken from `lines_` whole. Running out is
      // reported at the opening braces, the one place known to belong to the definition.
      if (pos_ >= lines_.size()) return fail(ErrorKind::Parse, "this definition has no closing `}}`", open.span);
      here = std::move(lines_[pos_]);
      ++pos_;
    }
    const Span def = span_of(open.span, *close);
    // Empty when the two offsets do not fit the source text; the definition is then built without
    // a representation.
    auto display = direct_body_text(*names_.source, open.span.end, close->start);

    enum class Kind { Verb, Adverb, Conj } kind = Kind::Verb;
    std::optional<bool> dyadic;
    // A kind letter wins over the names in the body. `v` settles that it is a verb but leaves the
    // valence open, so the use of `x` decides that further down.
    if (open.kind) {
      switch (*open.kind) {
        case 'a': kind = Kind::Adverb; break;
        case 'c': kind = Kind::Conj; break;
        case 'd': dyadic = true; break;
        case 'm': dyadic = false; break;
        case 'v': break;
        default:
          return fail(Error::not_yet("a direct definition marked `)" + std::string(1, *open.kind) + "`", open.span));
      }
    } else if (names_any(body, {"v", "n"})) {
      // Tested before `u` and `m`, since a conjunction's body usually names its left operand too:
      // `{{ u v y }}` is a conjunction, not an adverb.
      kind = Kind::Conj;
    } else if (names_any(body, {"u", "m"})) {
      kind = Kind::Adverb;
    }

    Frag made;
    if (kind == Kind::Verb) {
      // Read while the body is still here, as the build below moves it away. `{{ x + y }}` comes
      // out dyadic and `{{ y + 1 }}` monadic.
      const bool dy = dyadic.value_or(names_any(body, {"x"}));
      std::optional<ir::ExplicitRep> rep;
      if (display) rep = ir::ExplicitRep{uint8_t(dy ? 4 : 3), std::move(*display), true};
      RR_TRY(VerbPtr v, build_definition(std::move(body), dy, kDirectName, std::move(rep), names_, own));
      made = Frag::of_verb(std::move(v), def);
    } else {
      const bool conj = kind == Kind::Conj;
      auto src = mod_source(std::string(kDirectName), conj, std::move(body), own);
      if (display) src->rep = ir::ExplicitRep{uint8_t(conj ? 2 : 1), std::move(*display), true};
      made = modifier_frag(std::move(src), def);
    }
    // Everything on either side keeps its order round the one new fragment, so a second `{{` later
    // in the sentence is found by the caller's next pass.
    s = std::move(before);
    s.push_back(std::move(made));
    for (Frag& f : remainder) s.push_back(std::move(f));
    return {};
  }

  // Step 3: the first m : n with constant operands, replaced; false when
  // the sentence holds none.
  Result<bool> header(Line& s, const std::optional<std::string>& own) {
    // Looks for three neighbours: a constant scalar, a colon and a constant. Operands that are not
    // literals do not match and stay in the sentence. At most one definition is replaced per call.
    for (size_t i = 0; i + 2 < s.size(); ++i) {
      const Array* m = constant(s[i]);
      const Array* n = constant(s[i + 2]);
      if (!m || m->rank() != 0 || !is_colon(s[i + 1]) || !n) continue;
      const Span def = span_of(s[i].span(), s[i + 2].span());
      const Span nspan = s[i + 2].span();
      auto mv = m->to_f64_vec();
      if (!mv || mv->empty()) return fail(ErrorKind::Parse, "an explicit definition starts with a number", def);
      const double mval = (*mv)[0];
      Frag made;
      if (mval == 0) {
        if (n->dtype() != DType::Char) return fail(ErrorKind::Parse, "a noun definition takes 0 or a string", nspan);
        made = Frag::constant(*n, def);
      } else {
        // Compared as doubles, so 3.5 is refused rather than cut to 3, and the cast below is
        // exact.
        if (!(mval == 1 || mval == 2 || mval == 3 || mval == 4 || mval == 13))
          return fail(ErrorKind::Parse, plain_decimal(mval) + " is not an explicit definition", def);
        const int mi = static_cast<int>(mval);
        std::vector<Line> body;
        std::vector<std::string> display;
        // Runs before the kinds part ways, since each of them needs the body; when the right
        // operand is 0 this also moves `pos_` past the closing `)`.
        RR_CHECK(body_of(*n, nspan, body, display));
        if (mi == 13) {
          RR_TRY(made, tacit(std::move(body), std::move(display), def));
        } else {
          ir::ExplicitRep rep{uint8_t(mi), std::move(display), false};
          if (mi == 3 || mi == 4) {
            RR_TRY(VerbPtr v, build_definition(std::move(body), mi == 4, mi == 4 ? "4 : '...'" : "3 : '...'",
                                               std::move(rep), names_, own));
            made = Frag::of_verb(std::move(v), def);
          } else {
            auto src = mod_source(mi == 2 ? "2 : '...'" : "1 : '...'", mi == 2, std::move(body), own);
            src->rep = std::move(rep);
            made = modifier_frag(std::move(src), def);
          }
        }
      }
      // Three fragments become one: `f =. 3 : 'y'` has five with the definition at index 2, and
      // three are left.
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + 3));
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(i), std::move(made));
      return true;
    }
    return false;
  }

 private:
  // The body lines of m : n, and their display lines.
  Result<void> body_of(const Array& n, Span nspan, std::vector<Line>& body, std::vector<std::string>& display) {
    const DType t = n.dtype();
    if (t == DType::Char) {
      Array chars = n.to_row_major();
      std::string text = text_of_chars(chars.elems<char32_t>(), names_.bytes_literals);
      Line line;
      // One is added to step over the opening quote, so that spans inside the body fall on the
      // characters of the string.
      RR_CHECK(lex_line(text, nspan.start + 1, names_.bytes_literals, line));
      body.push_back(std::move(line));
      display = cut_at_feeds(text);
      return {};
    }
    if (!is_numeric_type(t)) return fail(ErrorKind::Parse, "an explicit definition takes 0 or a string", nspan);
    // Among numbers only a single 0 announces body lines; other values and longer lists are
    // refused.
    auto v = n.to_f64_vec();
    if (!v || v->size() != 1 || (*v)[0] != 0)
      return fail(ErrorKind::Parse, "an explicit definition takes 0 or a string", nspan);
    for (;;) {
      if (pos_ >= lines_.size()) return fail(ErrorKind::Parse, "this definition's body has no closing `)`", nspan);
      Line& l = lines_[pos_];
      // Advanced before the test, so the line holding the lone `)` is used up and does not come
      // back as a sentence.
      ++pos_;
      if (l.size() == 1 && l[0].kind() == Frag::Kind::RParen) return {};
      // Must come before the move below, because the text is located through the spans of the
      // line's fragments.
      display.push_back(source_line_of(*names_.source, l));
      body.push_back(std::move(l));
    }
  }

  // Step 4: 13 : body, translated to a tacit verb when it can be.
  Result<Frag> tacit(std::vector<Line> body, std::vector<std::string> display, Span def) {
    // Checked for the whole body first, so control words are refused even where the translation
    // would fail and an explicit verb be built instead.
    for (const Line& l : body)
      for (const Frag& f : l)
        if (auto* c = f.get_if<Frag::Control>())
          return fail(ErrorKind::Parse, "a tacit definition has no control words", c->span);
    const bool dyadic = names_any(body, {"x"});
    ir::ExplicitRep rep{uint8_t(dyadic ? 4 : 3), std::move(display), false};
    // The arguments are declared in a copy, so `x` and `y` do not become nouns in the surrounding
    // sentence. Earlier meanings are erased; a known constant `y`, for example, would otherwise be
    // put in place of the argument.
    Names copy = names_.clone();
    for (const char* a : {"x", "y"}) {
      copy.locals.insert(a);  // keyed as written in any locale
      copy.nouns.insert(a);
      copy.verbs.erase(a);
      copy.modifiers.erase(a);
      copy.consts.erase(a);
    }
    // Only a one-line body is tried as tacit. When that gives null, or there are more lines, the
    // same body becomes an ordinary explicit verb, dyadic if `x` is used.
    if (body.size() == 1)
      if (VerbPtr v = translated(body[0], dyadic, copy)) return Frag::of_verb(std::move(v), def);
    RR_TRY(VerbPtr v, build_definition(std::move(body), dyadic, dyadic ? "4 : '...'" : "3 : '...'", std::move(rep),
                                       copy, std::nullopt));
    return Frag::of_verb(std::move(v), def);
  }

  // The tacit verb of a one-line body, or null when it has none.
  static VerbPtr translated(const Line& line, bool dyadic, Names& names) {
    // Works on a copy because the caller still needs the line for the explicit build. Failures in
    // here are not reported: they mean no tacit form, and that build then meets any real error
    // itself.
    Line l = clone_line(line);
    substitute_names(l, names);
    // Names with a known value are replaced by it, so the tacit verb holds the value instead of
    // looking the name up.
    for (Frag& f : l) {
      auto* nm = f.get_if<Frag::Name>();
      if (!nm) continue;
      auto it = names.consts.find(nm->name);
      if (it != names.consts.end()) f = Frag::constant(it->second, nm->span);
    }
    auto r = reduce_to_fragment(std::move(l), names);
    if (!r || !*r) return nullptr;
    ir::ExprPtr e = noun_expr(**r);
    if (!e) return nullptr;
    auto t = translate_tacit(*e, dyadic);
    if (!t) return nullptr;
    if (t->verb) return t->verb;
    // Without a verb the translation is a noun, so the body ignores its arguments. A scalar
    // integer such as 5 goes to constant_verb; 12, 2.5 or a list becomes a constant at infinite
    // rank, applied once to the whole argument rather than to each cell.
    const Array& n = *t->noun;
    if (n.rank() == 0 && n.dtype() == DType::I64) {
      const int64_t k = n.elems<int64_t>()[0];
      if (k >= -9 && k <= 9) return constant_verb(n);
    }
    return Verb::make(Verb::Rank{Verb::make(Verb::Constant{n}),
                                 verb::Ranks{{verb::kInfRank, verb::kInfRank, verb::kInfRank}, 1, nullptr}});
  }

  std::vector<Line>& lines_;
  size_t& pos_;
  Names& names_;
};

}  // namespace

// Needs `pos` to be inside `lines`. Takes one line, plus those used up by definitions begun on it,
// and leaves `pos` on the first line not used.
Result<Line> collect_definitions(std::vector<Line>& lines, size_t& pos, Names& names, bool top) {
  Line s = std::move(lines[pos]);
  ++pos;
  // Set when the sentence starts with `name =.` or `name =:`. It goes to the definitions found in
  // the sentence so that a verb can refer to itself.
  std::optional<std::string> own;
  if (s.size() >= 2)
    if (auto* nm = s[0].get_if<Frag::Name>())
      if (s[1].kind() == Frag::Kind::AssignLocal || s[1].kind() == Frag::Kind::AssignGlobal) own = nm->name;
  Collector c(lines, pos, names);
  // One definition is replaced per pass and the search starts over, since each replacement shifts
  // the fragments. Direct definitions go first, so no header is looked for while a `{{` is left.
  for (;;) {
    auto open = std::find_if(s.begin(), s.end(), [](const Frag& f) { return f.kind() == Frag::Kind::DdOpen; });
    if (open != s.end()) {
      RR_CHECK(c.direct(s, static_cast<size_t>(open - s.begin()), own));
      continue;
    }
    RR_TRY(bool replaced, c.header(s, own));
    if (!replaced) break;
  }
  // Checked after the replacements, when control words inside definitions have gone into their
  // bodies. Inside a body the caller passes false, as the words are its structure.
  if (top) {
    for (const Frag& f : s)
      if (auto* ctl = f.get_if<Frag::Control>())
        return fail(ErrorKind::Parse, "control words are only meaningful inside an explicit definition", ctl->span);
  }
  return s;
}

Result<VerbPtr> build_definition(std::vector<Line> lines, bool dyadic, std::string_view display,
                                 std::optional<ir::ExplicitRep> rep, const Names& names,
                                 const std::optional<std::string>& own_name) {
  // Definitions in bodies recurse through collect_definitions and back here, so both the level
  // count and the free stack are checked before the lines are touched.
  if (names.nesting >= kMaxNesting) return fail(too_deep_blocks(lines_span(lines)));
  if (par::stack_short(kDefinitionStack)) return fail(too_deep_for_stack(lines_span(lines)));
  for (size_t j = 0; j < lines.size(); ++j) {
    // A line with nothing but a colon splits the body: with `-y`, `:`, `x-y` the first line is the
    // monadic case and the third the dyadic one. The `dyadic` argument then plays no part, and
    // neither half receives the representation. Both are built from the same `names`, so the split
    // does not count as a level.
    if (lines[j].size() != 1 || !is_colon(lines[j][0])) continue;
    std::vector<Line> monadic(std::make_move_iterator(lines.begin()),
                              std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(j)));
    std::vector<Line> dyadic_half(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(j + 1)),
                                  std::make_move_iterator(lines.end()));
    RR_TRY(VerbPtr u, build_definition(std::move(monadic), false, display, std::nullopt, names, own_name));
    RR_TRY(VerbPtr v, build_definition(std::move(dyadic_half), true, display, std::nullopt, names, own_name));
    return Verb::make(Verb::Ambivalent{std::move(u), std::move(v)});
  }

  // A name with a locative sends the body to the locale it names; otherwise the body belongs to
  // the locale of the surrounding names.
  std::string home = names.locale;
  if (own_name)
    if (auto loc = verb::split_locative(*own_name)) home = loc->second;

  // The body starts from what is known outside, but with its own locals. `x` is declared only for
  // a dyadic body, so in a monadic one it keeps whatever meaning it had. Changes stay in this
  // copy.
  Names body_names = names.clone();
  body_names.nesting = names.nesting + 1;
  body_names.locale = home;
  body_names.in_definition = true;
  body_names.locals.clear();
  std::vector<std::string> args{"y"};
  if (dyadic) args.push_back("x");
  for (const std::string& a : args) {
    body_names.locals.insert(a);
    body_names.nouns.insert(a);
    body_names.verbs.erase(a);
    body_names.consts.erase(a);
  }
  // The verb does not exist yet, so its name is entered as a reference by name. A recursive call
  // in the body is then read as applying a verb.
  if (own_name) {
    body_names.forget(*own_name);
    body_names.verbs[body_names.key(*own_name)] = NamedVerb{Verb::make(Verb::Named{*own_name}), 1};
  }

  std::vector<Line> sentences;
  size_t pos = 0;
  // One call may use up several lines, so `pos` moves inside it. All nested definitions are
  // replaced before control words are looked at, which keeps their control words out of this
  // body's structure.
  while (pos < lines.size()) {
    RR_TRY(Line s, collect_definitions(lines, pos, body_names, false));
    if (!s.empty()) sentences.push_back(std::move(s));
  }
  // The depth starts at the definition level, so blocks and definitions draw on one limit: in a
  // body at level 3 the first `if.` makes it 4.
  Cursor cursor{split_items(std::move(sentences)), 0, body_names.nesting};
  RR_TRY(ir::ExprList body, parse_block(cursor, body_names, {}));
  // Has to wait for the complete body, as labels are resolved to positions in it.
  RR_CHECK(resolve_gotos(body));

  auto def = std::make_shared<ir::ExplicitDef>();
  def->name = std::string(display);
  if (dyadic) def->left = "x";
  def->right = "y";
  def->dyad_only = dyadic;
  def->empty = ir::empty_result();
  // Worked out before the body is moved into the definition. An empty body counts as pure, and a
  // null statement makes the whole impure.
  def->pure = std::all_of(body.begin(), body.end(), [](const ir::ExprPtr& s) { return s && block_is_pure(*s); });
  def->body = std::move(body);
  // Taken before `rep` is moved on the next line.
  if (rep) def->spelling = rep->display();
  def->rep = std::move(rep);
  def->home = std::move(home);
  return Verb::make(Verb::Explicit{ir::ExplicitRef(std::move(def))});
}

// Serves `m : n` whose operands are computed rather than written as literals. The left one is
// settled first, so a bad number is reported before anything is said about the body.
Result<Frag> boxed_body_definition(Frag left, Frag right, const Names& names, Span span) {
  auto starts = [&] { return fail(ErrorKind::Parse, "an explicit definition starts with a number", span); };
  if (!left.is_noun_like()) return starts();
  std::optional<Array> m = noun_value(left);
  if (!m || m->rank() != 0) return starts();
  auto mv = m->to_f64_vec();
  if (!mv || mv->empty() || !is_numeric_type(m->dtype())) return starts();
  const double mval = (*mv)[0];
  if (mval == 1 || mval == 2) return fail(Error::not_yet("an explicit modifier whose body is a boxed list of lines", span));
  if (mval == 13) return fail(Error::not_yet("tacit definitions (13 : '...')", span));
  if (mval != 3 && mval != 4) return fail(ErrorKind::Parse, plain_decimal(mval) + " is not an explicit definition", span);

  std::optional<Array> n = noun_value(right);
  // The body has to be parsed now, so its value must be known now; one that depends on running the
  // sentence cannot be used.
  if (!n) return fail(Error::not_yet("an explicit definition whose body is not known until the sentence runs", span));
  const bool dyadic = mval == 4;
  const std::string_view display = dyadic ? "4 : '...'" : "3 : '...'";
  if (n->dtype() == DType::Char && n->rank() <= 2) {
    // A computed string, such as the (,'y') that the header form writes for a
    // one-character body: a list is one line, a table one line per row.
    Array chars = n->densified().to_row_major();
    // A 2 by 3 table gives two rows of width 3, cut at 0 and 3 of the row-major characters; a list
    // or a single character is one row of its full count.
    const size_t rows = chars.rank() == 2 ? chars.shape[0] : 1;
    const size_t width = chars.rank() == 2 ? chars.shape[1] : chars.count();
    std::vector<Line> lines;
    std::vector<std::string> shown;
    for (size_t r = 0; r < rows; ++r) {
      std::string text = text_of_chars(chars.elems<char32_t>().subspan(r * width, width), names.bytes_literals);
      Line line;
      // Computed text has no place of its own in the source, so its positions are counted from the
      // start of the whole expression.
      RR_CHECK(lex_line(text, span.start, names.bytes_literals, line));
      lines.push_back(std::move(line));
      for (std::string& s : cut_at_feeds(text)) shown.push_back(std::move(s));
    }
    ir::ExplicitRep rep{uint8_t(mval), std::move(shown), false};
    RR_TRY(VerbPtr v, build_definition(std::move(lines), dyadic, display, std::move(rep), names, std::nullopt));
    return Frag::of_verb(std::move(v), span);
  }
  if (n->dtype() != DType::Box)
    return fail(ErrorKind::Parse, "an explicit definition takes 0, a string, or a boxed list of lines", span);
  std::vector<Line> lines;
  Array boxes = n->densified().to_row_major();
  // One box makes one body line, and a box that is not text is refused. Unlike the string form, no
  // display lines are gathered, so the verb is built without a representation.
  for (const Array& b : boxes.elems<Array>()) {
    if (b.dtype() != DType::Char) return fail(ErrorKind::Parse, "every box of an explicit body holds one line", span);
    Array chars = b.densified().to_row_major();
    Line line;
    RR_CHECK(lex_line(text_of_chars(chars.elems<char32_t>(), names.bytes_literals), span.start,
                      names.bytes_literals, line));
    lines.push_back(std::move(line));
  }
  RR_TRY(VerbPtr v, build_definition(std::move(lines), dyadic, display, std::nullopt, names, std::nullopt));
  return Frag::of_verb(std::move(v), span);
}

// Blanks and tabs after the opening braces go, then one feed at each end. `\n  y\n` gives the
// single line `  y` with its indent kept, and text of blanks alone gives one empty line.
std::optional<std::vector<std::string>> direct_body_text(std::string_view source, size_t start, size_t end) {
  if (end < start || end > source.size()) return std::nullopt;
  std::string_view text = source.substr(start, end - start);
  size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  text.remove_prefix(b);
  if (text.empty()) return std::vector<std::string>{std::string()};
  if (text.front() == '\n') text.remove_prefix(1);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return cut_at_feeds(text);
}

Span Item::span() const {
  if (auto* c = control()) return c->span;
  const Line& l = std::get<Sentence>(v).frags;
  return sentence_span(l, l.size());
}

// Sentences are cut at control words and at line ends, so none runs across two lines. `if. y do. 1
// end.` becomes five items: `if.`, the sentence `y`, `do.`, the sentence `1`, `end.`.
Items split_items(std::vector<Line> sentences) {
  Items out;
  for (Line& s : sentences) {
    Line run;
    for (Frag& f : s) {
      if (auto* c = f.get_if<Frag::Control>()) {
        if (!run.empty()) out.push_back(Item{Item::Sentence{std::move(run)}});
        run.clear();
        Item::Control ctl;
        ctl.word = c->word;
        ctl.span = c->span;
        if (c->name) ctl.name.emplace(std::move(*c->name));
        out.emplace_back(Item{std::move(ctl)});
      } else {
        run.push_back(std::move(f));
      }
    }
    // Flushes what follows the last control word of the line, or the whole line when it had none.
    if (!run.empty()) out.push_back(Item{Item::Sentence{std::move(run)}});
  }
  return out;
}

// For the places that take exactly one value, such as the source of `for.` and the subject of
// `select.`; an empty block and one of several sentences fail with different errors.
Result<ir::ExprPtr> one_expr(ir::ExprList block, Span span) {
  if (block.empty()) return fail(ErrorKind::Parse, "this control word needs a value", span);
  if (block.size() > 1) return fail(Error::not_yet("several sentences where one value is needed", span));
  return std::move(block[0]);
}

// Walks the tree with its own work list, so a deep expression does not use up the call stack. Only
// assignments, monads and dyads are opened; what lies inside other kinds is not searched.
bool reads_args(const ir::Expr& e) {
  std::vector<const ir::Expr*> work{&e};
  while (!work.empty()) {
    const ir::Expr* x = work.back();
    work.pop_back();
    if (auto* n = x->get_if<ir::Expr::Name>()) {
      if (n->name == "x" || n->name == "y") return true;
    } else if (auto* a = x->get_if<ir::Expr::Assign>()) {
      if (a->value) work.push_back(a->value.get());
    } else if (auto* m = x->get_if<ir::Expr::Monad>()) {
      if (m->y) work.push_back(m->y.get());
    } else if (auto* d = x->get_if<ir::Expr::Dyad>()) {
      if (d->x) work.push_back(d->x.get());
      if (d->y) work.push_back(d->y.get());
    }
  }
  return false;
}

// Errs towards false: a kind not listed, or a missing verb, operand or value, makes the statement
// impure. True means that every part reached passed.
bool block_is_pure(const ir::Expr& stmt) {
  std::vector<const ir::Expr*> work{&stmt};
  auto push_list = [&](const ir::ExprList& l) {
    for (const auto& s : l)
      if (s) work.push_back(s.get());
  };
  auto push_branches = [&](const std::vector<ir::Branch>& bs) {
    for (const ir::Branch& b : bs) {
      if (b.test) push_list(*b.test);
      push_list(b.body);
    }
  };
  while (!work.empty()) {
    const ir::Expr* e = work.back();
    work.pop_back();
    switch (e->kind()) {
      case ir::ExprKind::Const:
      case ir::ExprKind::Param:
      case ir::ExprKind::Name: continue;
      // The assignment itself does not count against purity; only its value is examined.
      case ir::ExprKind::Assign: {
        auto* a = e->get_if<ir::Expr::Assign>();
        if (!a->value) return false;
        work.push_back(a->value.get());
        continue;
      }
      case ir::ExprKind::Monad: {
        auto* m = e->get_if<ir::Expr::Monad>();
        // Both the verb and its operand must qualify: the verb answers for itself, and the operand
        // is queued for its own check.
        if (!m->verb || !m->verb->is_pure() || !m->y) return false;
        work.push_back(m->y.get());
        continue;
      }
      case ir::ExprKind::Dyad: {
        auto* d = e->get_if<ir::Expr::Dyad>();
        if (!d->verb || !d->verb->is_pure() || !d->x || !d->y) return false;
        work.push_back(d->x.get());
        work.push_back(d->y.get());
        continue;
      }
      case ir::ExprKind::Control: {
        const auto* c = e->get_if<ir::Expr::Control>();
        if (!c->control) return false;
        // Only queues the children. Optional parts that are absent are skipped rather than held
        // against purity, and kinds with nothing to queue, such as a goto or a label, leave the
        // answer as it is.
        std::visit(
            [&](const auto& k) {
              using T = std::decay_t<decltype(k)>;
              if constexpr (std::is_same_v<T, ir::Control::If>) {
                push_branches(k.arms);
                if (k.otherwise) push_list(*k.otherwise);
              } else if constexpr (std::is_same_v<T, ir::Control::While> || std::is_same_v<T, ir::Control::Guard>) {
                push_list(k.test);
                push_list(k.body);
              } else if constexpr (std::is_same_v<T, ir::Control::For>) {
                if (k.source) work.push_back(k.source.get());
                push_list(k.body);
              } else if constexpr (std::is_same_v<T, ir::Control::Select>) {
                if (k.subject) work.push_back(k.subject.get());
                push_branches(k.cases);
              } else if constexpr (std::is_same_v<T, ir::Control::Try>) {
                push_list(k.body);
                push_list(k.catch_);
                push_list(k.catcht);
              } else if constexpr (std::is_same_v<T, ir::Control::Cond>) {
                push_list(k.test);
                push_list(k.body);
                push_list(k.otherwise);
              } else if constexpr (std::is_same_v<T, ir::Control::Branch>) {
                if (k.target) work.push_back(k.target.get());
              } else if constexpr (std::is_same_v<T, ir::Control::BranchBy>) {
                if (k.by) work.push_back(k.by.get());
                if (k.test) work.push_back(k.test.get());
              }
            },
            c->control->node);
        continue;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace rarare::frontend::j
