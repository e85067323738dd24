// The linear (5!:5), parenthesised (5!:6) and boxed (5!:2) representations, and the J text of nouns in them.
#include <cmath>

#include "array/symbol.h"
#include "fmt/display.h"
#include "gerund/depth.h"
#include "gerund/gerund.h"
#include "verb/core/env.h"

namespace rarare::gerund {

using verb::append_utf8;

namespace {

using Opt = std::optional<std::string>;

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The space keeps a brace from meeting another brace and reading as {{ or }}. It also makes
// right_text wrap the word, because that function looks for a trailing space.
std::string word_text(const std::string& s) { return s == "{" || s == "}" ? s + " " : s; }

// Doubles each quote inside the literal, as J requires: it's becomes 'it''s'.
std::string quoted(std::string_view t) {
  std::string q = "'";
  for (char c : t) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Appends b to a with a space only where the two would otherwise read as one word. A leading . or
// : would inflect the word before it, and a leading letter would extend a name or number, so x1
// and b. give "x1 b." while + and / give "+/". No second space is added when a already ends in
// one.
std::string join(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  const bool dotty = b[0] == '.' || b[0] == ':';
  if (a.empty()) return dotty ? " " + b : b;
  const char e = a.back();
  if (e != ' ' && ((alpha(b[0]) && (alpha(e) || digit(e) || e == '_')) || dotty)) return a + " " + b;
  return a + b;
}

// Built on the first call and shared afterwards, so the reference stays valid for the rest of the
// program.
const ir::DisplayOptions& j_display() {
  static const ir::DisplayOptions d = ir::DisplayOptions::for_lang(ir::Lang::J, ir::Rules::defaults());
  return d;
}

// Writes a numeric scalar as a J constant verb, with _ as the negative sign: 7 gives 7: and -3
// gives _3:. Only whole numbers from -9 to 9 and the two infinities have such a word; 10, 0.5 and
// NaN give none.
Opt constant_word(const Array& n) {
  if (n.rank() != 0) return std::nullopt;
  auto f = n.to_f64_vec();
  if (!f || f->size() != 1) return std::nullopt;
  double x = (*f)[0];
  if (x == INFINITY) return std::string("_:");
  if (x == -INFINITY) return std::string("__:");
  if (x == std::trunc(x) && std::fabs(x) <= 9) {
    int v = int(x);
    return (v < 0 ? "_" + std::to_string(-v) : std::to_string(v)) + ":";
  }
  return std::nullopt;
}

const Ar::Prim* as_word(const Ar& a) { return std::get_if<Ar::Prim>(&a.node); }

// N [ ] with a noun constant_word can write.
Opt constant_form(const Ar& a) {
  const auto* t = std::get_if<Ar::Train>(&a.node);
  if (!t || t->parts.size() != 3) return std::nullopt;
  const auto* n = std::get_if<Ar::Noun>(&t->parts[0].node);
  const auto* l = as_word(t->parts[1]);
  const auto* r = as_word(t->parts[2]);
  // In a fork with a noun on the left, [ returns that noun whatever the argument is, so the train
  // equals the constant verb and can be written as one word.
  if (!n || !l || !r || l->text != "[" || r->text != "]") return std::nullopt;
  return constant_word(n->value);
}

// Recognises an explicit definition: head : with a scalar code from 1 to 4 on the left and a
// character body of rank 2 or less on the right. Anything else gives none, and the callers go on
// to spell the node as an ordinary derived one.
Opt definition_text(const Ar& a) {
  const auto* d = std::get_if<Ar::Derived>(&a.node);
  if (!d || d->head != ":" || d->parts.size() != 2) return std::nullopt;
  const auto* m = std::get_if<Ar::Noun>(&d->parts[0].node);
  const auto* b = std::get_if<Ar::Noun>(&d->parts[1].node);
  if (!m || !b || m->value.rank() != 0 || b->value.rank() > 2 || b->value.dtype() != DType::Char) return std::nullopt;
  auto f = m->value.to_f64_vec();
  if (!f || f->size() != 1) return std::nullopt;
  double k = (*f)[0];
  if (k != std::trunc(k) || k < 1 || k > 4) return std::nullopt;
  ir::ExplicitRep rep;
  rep.valence = uint8_t(k);
  Array body = b->value.to_row_major();
  auto cs = body.elems<char32_t>();
  // A scalar or list body is a single line, even when it is empty.
  if (body.rank() < 2) {
    std::string line;
    for (char32_t c : cs) append_utf8(line, c);
    rep.lines.push_back(line);
  } else {
    const size_t w = body.shape[1];
    for (size_t r = 0; r < body.shape[0]; ++r) {
      // Rows of a table share one width, so trailing blanks are treated as padding and dropped. A
      // row of blanks alone still adds an empty line, which keeps the line count.
      std::u32string row(cs.begin() + r * w, cs.begin() + (r + 1) * w);
      while (!row.empty() && row.back() == U' ') row.pop_back();
      std::string line;
      for (char32_t c : row) append_utf8(line, c);
      rep.lines.push_back(line);
    }
  }
  return rep.header_form();
}

// Lists the parts of a train, opening a nested train at the right end where the parentheses are
// redundant. J groups long trains from the right, so f g (h j k) flattens to f g h j k. Both
// lengths must be odd: f g (h j) keeps its hook as one tine, because f g h j would group
// differently. A constant form is also kept whole, since it is written as one word.
std::vector<const Ar*> tines(const Ar& a) {
  const auto* t = std::get_if<Ar::Train>(&a.node);
  if (!t) return {&a};
  std::vector<const Ar*> out;
  for (size_t i = 0; i + 1 < t->parts.size(); ++i) out.push_back(&t->parts[i]);
  if (t->parts.empty()) return out;
  const Ar& last = t->parts.back();
  if (t->parts.size() % 2 == 1 && std::holds_alternative<Ar::Train>(last.node) && !constant_form(last)) {
    auto inner = tines(last);
    if (inner.size() % 2 == 1) {
      out.insert(out.end(), inner.begin(), inner.end());
      return out;
    }
  }
  out.push_back(&last);
  return out;
}

// A noun's text, and whether it can stand as an operand without parentheses. noun_data_text adds
// them when self_delimiting is false.
struct NounText {
  std::string text;
  bool self_delimiting;
};

std::optional<NounText> plain_noun_text(const Array& n);
std::optional<NounText> boxed_text(const Array& n);

// Boxed text is tried first and declines anything that is not a box; plain_noun_text in turn
// declines boxes. A box that fails in the first call therefore fails here too.
Opt inner_text(const Array& e) {
  if (auto b = boxed_text(e)) return b->text;
  if (auto p = plain_noun_text(e)) return p->text;
  return std::nullopt;
}

// Picks the first of space, |, / and tab that occurs in none of the items, so cutting on it gives
// back exactly the same items. None when all four occur. The items must be character arrays, which
// the caller checks.
std::optional<char32_t> separator(const std::vector<Array>& items) {
  for (char32_t s : {U' ', U'|', U'/', U'\t'}) {
    bool found = false;
    for (const Array& it : items) {
      Array r = it.to_row_major();
      for (char32_t c : r.elems<char32_t>()) found = found || c == s;
    }
    if (!found) return s;
  }
  return std::nullopt;
}

std::optional<NounText> boxed_text(const Array& n) {
  // Boxes can nest to any depth, and each nested box re-enters this function through inner_text,
  // so the level is counted here. Past the limit the text is none, and too_deep tells the callers
  // why.
  Deeper guard;
  if (!guard.ok) return std::nullopt;
  if (n.dtype() != DType::Box || n.rank() > 1) return std::nullopt;
  Array r = n.densified().to_row_major();
  auto els = r.elems<Array>();
  if (n.rank() == 0) {
    const Array& c = els[0];
    // a: is J's word for a box holding an empty numeric list, so it needs neither < nor
    // parentheses.
    if (c.rank() == 1 && c.shape[0] == 0 && (c.dtype() == DType::Bool || c.dtype() == DType::I64))
      return NounText{"a:", true};
    auto t = inner_text(c);
    if (!t) return std::nullopt;
    return NounText{"<" + *t, false};
  }
  if (els.empty()) return NounText{"0$a:", false};
  // A one-element list needs the ravel in ",<" because < alone would give a scalar box.
  if (els.size() == 1) {
    auto t = inner_text(els[0]);
    if (!t) return std::nullopt;
    return NounText{",<" + *t, false};
  }
  std::vector<Array> items(els.begin(), els.end());
  bool nested = false, all_chars = true;
  for (const Array& e : items) {
    nested = nested || e.dtype() == DType::Box;
    all_chars = all_chars && e.dtype() == DType::Char && e.rank() == 1;
  }
  if (nested) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
      auto t = inner_text(items[i]);
      if (!t) return std::nullopt;
      std::string ti = "<" + *t;
      if (i == 0) s = "(" + ti + "),";
      else s += (i > 1 ? "," : "") + ti;
    }
    return NounText{s, false};
  }
  if (all_chars) {
    if (auto sep = separator(items)) {
      std::string body;
      for (const Array& e : items) {
        // The separator goes before every item, including the first, because ;._1 takes its fret
        // from the first character. For ab and cd the text is <;._1 ' ab cd'.
        append_utf8(body, *sep);
        body += *text_of(e);
      }
      return NounText{"<;._1 " + quoted(body), false};
    }
  }
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    auto t = inner_text(items[i]);
    if (!t) return std::nullopt;
    s += (i ? ";" : "") + *t;
  }
  return NounText{s, false};
}

// Text of an unboxed scalar or list; boxes and higher ranks give none. Characters and symbols are
// settled in the switch, so the empty-list test after it concerns the remaining types only.
std::optional<NounText> plain_noun_text(const Array& n0) {
  if (n0.rank() > 1 || n0.dtype() == DType::Box) return std::nullopt;
  Array n = n0.densified().to_row_major();
  switch (n.dtype()) {
    case DType::Char: return NounText{quoted(*text_of(n)), true};
    case DType::Symbol: {
      std::vector<Array> names;
      for (auto s : n.elems<Symbol>()) names.push_back(Array::from_str(*symbol::name(s)));
      auto b = boxed_text(boxes(std::move(names)));
      if (!b) return std::nullopt;
      return NounText{"s: " + b->text, false};
    }
    default: break;
  }
  if (n.rank() == 1 && n.shape[0] == 0) {
    // 0$0 stands for empty Bool and I64 lists only. An empty list of another type that gets here
    // has no text.
    if (n.dtype() == DType::Bool || n.dtype() == DType::I64) return NounText{"0$0", false};
    return std::nullopt;
  }
  std::string t = fmt::format_array(n, j_display());
  while (!t.empty() && t.back() == '\n') t.pop_back();
  // A display that still spans lines after trimming cannot stand inside a sentence, so it counts
  // as having no text.
  if (t.find('\n') != std::string::npos) return std::nullopt;
  // One trailing x makes the whole J list extended, so 1 2 3 is written 1 2 3x.
  if (n.dtype() == DType::Ext) t += "x";
  return NounText{t, true};
}

Opt noun_data_text(const Array& n) {
  auto b = boxed_text(n);
  if (!b) b = plain_noun_text(n);
  if (!b) return std::nullopt;
  return b->self_delimiting ? b->text : "(" + b->text + ")";
}

Opt left_text(const Ar& a);
Opt right_text(const Ar& a);

// Tries a boxed list of two or more items as a gerund, tying the texts of its items with a
// backquote, such as +`-. If one item spells no representation or has no text, the partial result
// is dropped and the whole array is written as plain data.
Opt noun_text(const Array& n) {
  if (n.dtype() == DType::Box && n.rank() == 1 && n.shape[0] >= 2) {
    Array r = n.densified().to_row_major();
    std::string s;
    bool ok = true;
    for (const Array& b : r.elems<Array>()) {
      // Each tine after the first is the right operand of a tie, and a
      // derived one needs parentheses there to be read back the same.
      auto a = from_array(b);
      auto t = a ? (s.empty() ? left_text(*a) : right_text(*a)) : std::nullopt;
      if (!t) {
        ok = false;
        break;
      }
      s += (s.empty() ? "" : "`") + *t;
    }
    if (ok) return s;
  }
  return noun_data_text(n);
}

std::optional<Spelled> spell_ar(const Ar& a);

// J modifiers bind from the left, so a derived left operand such as +/ needs no parentheses before
// @, and only a train does.
Opt left_text(const Ar& a) {
  auto s = spell_ar(a);
  if (!s) return std::nullopt;
  return s->cls == 2 ? "(" + s->text + ")" : s->text;
}

// Text for the right operand of a conjunction or tie. Derived verbs and trains are wrapped,
// because the conjunction would otherwise take only their first word: +@(-/) differs from +@-/.
Opt right_text(const Ar& a) {
  auto s = spell_ar(a);
  if (!s) return std::nullopt;
  const std::string& t = s->text;
  if (t.empty()) return s->cls == 0 ? t : std::string("()");
  // Some single words are wrapped as well: those ending in a space, those ending in two
  // inflections such as {::, and constants that begin with _ such as _3:. The plain _: is exempt.
  bool wrap = s->cls != 0 || t.back() == ' ';
  if (t.size() >= 2) {
    char p = t[t.size() - 2], q = t.back();
    if ((p == '.' || p == ':') && (q == '.' || q == ':')) wrap = true;
  }
  if (t[0] == '_' && t.back() == ':' && t != "_:") wrap = true;
  return wrap ? "(" + t + ")" : t;
}

std::optional<Spelled> spell_ar(const Ar& a) {
  Deeper guard;
  if (!guard.ok) return std::nullopt;
  // The special forms come before the visit; otherwise the constant would be spelled as an
  // ordinary train and the definition as a plain derived node.
  if (auto c = constant_form(a)) return Spelled{*c, 0};
  if (auto d = definition_text(a)) return Spelled{*d, 1};
  return std::visit(
      [&](const auto& n) -> std::optional<Spelled> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Ar::Prim>) {
          return Spelled{word_text(n.text), 0};
        } else if constexpr (std::is_same_v<T, Ar::Noun>) {
          auto t = noun_text(n.value);
          if (!t) return std::nullopt;
          return Spelled{*t, 0};
        } else if constexpr (std::is_same_v<T, Ar::Derived>) {
          if (n.parts.empty() || n.parts.size() > 2) return std::nullopt;
          auto l = left_text(n.parts[0]);
          if (!l) return std::nullopt;
          std::string s = join(*l, word_text(n.head));
          if (n.parts.size() == 2) {
            auto r = right_text(n.parts[1]);
            if (!r) return std::nullopt;
            s += *r;
          }
          return Spelled{s, 1};
        } else if constexpr (std::is_same_v<T, Ar::Train>) {
          if (n.parts.empty()) return std::nullopt;
          auto ts = tines(a);
          // raw holds the tines as spelled and out the same tines with trains parenthesised. The
          // loop below looks at the raw start of the next tine while it edits out.
          std::vector<std::string> raw, out;
          for (const Ar* t : ts) {
            if (const auto* nn = std::get_if<Ar::Noun>(&t->node)) {
              auto x = noun_data_text(nn->value);
              if (!x) return std::nullopt;
              raw.push_back(*x);
              out.push_back(*x);
            } else {
              auto x = spell_ar(*t);
              if (!x) return std::nullopt;
              raw.push_back(x->text);
              out.push_back(x->cls == 2 ? "(" + x->text + ")" : x->text);
            }
          }
          // A tine ending in a digit or dot is wrapped when the next one starts like a number, so
          // the two do not run together as one numeric word. The name x1 followed by 0: becomes
          // "(x1) 0:".
          for (size_t j = 0; j + 1 < out.size(); ++j) {
            const std::string& next = raw[j + 1];
            if (!next.empty() && (digit(next[0]) || next[0] == '_') && !out[j].empty() &&
                (digit(out[j].back()) || out[j].back() == '.'))
              out[j] = "(" + out[j] + ")";
          }
          std::string s;
          for (size_t j = 0; j < out.size(); ++j) s += (j ? " " : "") + out[j];
          return Spelled{s, 2};
        } else {
          // A direct definition contributes its stored text as it stands and counts as derived, so
          // right_text wraps it.
          return Spelled{n.text, 1};
        }
      },
      a.node);
}

struct Paren {
  std::string text;
  bool atomic;
};

std::optional<Paren> paren_ar(const Ar& a);

// Wraps every part that is not atomic. A left operand that is itself derived is therefore
// bracketed here, (+/)@ where the linear text has +/@.
Opt bracketed(const Ar& a) {
  auto p = paren_ar(a);
  if (!p) return std::nullopt;
  return p->atomic ? p->text : "(" + p->text + ")";
}

std::optional<Paren> paren_ar(const Ar& a) {
  Deeper guard;
  if (!guard.ok) return std::nullopt;
  if (auto c = constant_form(a)) return Paren{*c, true};
  if (auto d = definition_text(a)) return Paren{*d, false};
  return std::visit(
      [&](const auto& n) -> std::optional<Paren> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Ar::Direct>) {
          // The parenthesised text looks through a direct definition to the representation it
          // wraps and does not use its stored text.
          return paren_ar(*n.inner);
        } else if constexpr (std::is_same_v<T, Ar::Prim>) {
          return Paren{word_text(n.text), true};
        } else if constexpr (std::is_same_v<T, Ar::Noun>) {
          auto t = noun_text(n.value);
          if (!t) return std::nullopt;
          // A boxed list of two or more may come back as a tie of several words, so it is not
          // atomic and gets parentheses as an operand.
          const bool list = n.value.dtype() == DType::Box && n.value.rank() == 1 && n.value.shape[0] >= 2;
          return Paren{*t, !list};
        } else if constexpr (std::is_same_v<T, Ar::Derived>) {
          if (n.parts.empty() || n.parts.size() > 2) return std::nullopt;
          auto l = bracketed(n.parts[0]);
          if (!l) return std::nullopt;
          std::string s = join(*l, word_text(n.head));
          if (n.parts.size() == 2) {
            auto r = bracketed(n.parts[1]);
            if (!r) return std::nullopt;
            s += *r;
          }
          return Paren{s, false};
        } else {
          // The parts are taken as they are, without the flattening of tines, so a nested train on
          // the right keeps its parentheses.
          std::string s;
          for (size_t j = 0; j < n.parts.size(); ++j) {
            auto t = bracketed(n.parts[j]);
            if (!t) return std::nullopt;
            s += (j ? " " : "") + *t;
          }
          return Paren{s, false};
        }
      },
      a.node);
}

// Builds nested boxes that mirror the tree: a word becomes its characters, a noun stays itself,
// and a derived node lists operand, head and any second operand in reading order. +/ gives a box
// of + beside a box of /.
Array part_rep(const Ar& a) {
  return std::visit(
      [&](const auto& n) -> Array {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Ar::Prim>) {
          return Array::from_str(n.text);
        } else if constexpr (std::is_same_v<T, Ar::Noun>) {
          return n.value;
        } else if constexpr (std::is_same_v<T, Ar::Derived>) {
          if (n.parts.size() == 1) return boxes({part_rep(n.parts[0]), Array::from_str(n.head)});
          if (n.parts.size() == 2)
            return boxes({part_rep(n.parts[0]), Array::from_str(n.head), part_rep(n.parts[1])});
          return boxes({Array::from_str(n.head)});
        } else if constexpr (std::is_same_v<T, Ar::Train>) {
          std::vector<Array> ps;
          for (const Ar& p : n.parts) ps.push_back(part_rep(p));
          return boxes(std::move(ps));
        } else {
          return part_rep(*n.inner);
        }
      },
      a.node);
}

}  // namespace

std::optional<Spelled> spell(const Ar& ar) { return spell_ar(ar); }

std::optional<std::string> paren_text(const Ar& ar) {
  auto p = paren_ar(ar);
  if (!p) return std::nullopt;
  return p->text;
}

Array boxed_rep(const Ar& ar) {
  // A lone word or noun would come back from part_rep unboxed, so it is put in a one-item list.
  // Derived nodes and trains are boxed lists already.
  if (std::holds_alternative<Ar::Prim>(ar.node) || std::holds_alternative<Ar::Noun>(ar.node))
    return boxes({part_rep(ar)});
  return part_rep(ar);
}

// Characters are held as 32-bit code points and come out as UTF-8, so the string can have more
// bytes than the array has items. An empty character array gives an empty string, which differs
// from none.
std::optional<std::string> text_of(const Array& a) {
  if (a.dtype() != DType::Char || a.rank() > 1) return std::nullopt;
  Array r = a.densified().to_row_major();
  std::string s;
  for (char32_t c : r.elems<char32_t>()) append_utf8(s, c);
  return s;
}

std::optional<std::string> verb_text(const verb::Verb& v) {
  // Passing true keeps the {{ }} text of a direct definition, which spell then copies out
  // unchanged. None can come from either step, and a caller can ask too_deep which kind of failure
  // it was.
  auto a = verb_ar(v, true);
  if (!a) return std::nullopt;
  auto s = spell(*a);
  if (!s) return std::nullopt;
  return s->text;
}

}  // namespace rarare::gerund
