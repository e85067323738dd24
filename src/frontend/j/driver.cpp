// The J compile driver: source parts into lines of fragments (with the two
// multi-line noun forms folded in), lines into sentences through the
// definition collector, and each sentence into one statement.
#include <algorithm>

#include "frontend/j/build.h"
#include "frontend/j/driver.h"
#include "frontend/j/lexer.h"
#include "frontend/j/reduce.h"
#include "frontend/j/unicode_class.h"
#include "frontend/mod.h"
#include "gerund/gerund.h"
#include "verb/core/env.h"
#include "par/thread_start.h"

namespace rarare::frontend::j {

namespace {

// One line of a text piece: its text (without the line feed), its offset in
// the source, and whether a line feed follows it.
struct PieceLine {
  std::string_view text;
  size_t offset;
  bool has_feed;
};

// Always yields at least one line, and text that ends in a line feed yields an empty last one.
// "ab\ncd" at offset 10 gives "ab" at 10 with a feed and "cd" at 13 without.
std::vector<PieceLine> cut_lines(std::string_view text, size_t offset) {
  std::vector<PieceLine> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back({text.substr(start), offset + start, false});
      return out;
    }
    out.push_back({text.substr(start, nl - start), offset + start, true});
    start = nl + 1;
  }
}

// The source offset just past the line and its feed: "ab" at offset 10 ends at 13 with a feed, at
// 12 without.
size_t line_end(const PieceLine& l) { return l.offset + l.text.size() + (l.has_feed ? 1 : 0); }

// Needs a literal of rank 0, so a one-element list holding 0 does not count.
bool is_scalar_zero(const Frag& f) {
  const Array* c = f.literal();
  if (!c || c->rank() != 0) return false;
  auto v = c->to_f64_vec();
  return v && v->size() == 1 && (*v)[0] == 0.0;
}

bool is_conj(const Frag& f, std::string_view spelling) {
  auto* c = f.get_if<Frag::Conj>();
  if (!c) return false;
  auto* s = c->mod.prim_spelling();
  return s && *s == spelling;
}

// True when `)` is the only character left after trimming white space at both ends. On an empty or
// blank line e - b is zero or negative, so *b is never read.
bool trims_to_close(std::string_view line) {
  std::u32string chars = decode_lossy(line);
  auto b = std::find_if(chars.begin(), chars.end(), [](char32_t c) { return !is_white_space(c); });
  auto e = std::find_if(chars.rbegin(), chars.rend(), [](char32_t c) { return !is_white_space(c); }).base();
  return e - b == 1 && *b == U')';
}

// The elements are read from a row-major copy, so the text comes out in index order whatever
// layout the array had.
std::string text_of_const(const Array& a, bool bytes) {
  Array chars = a.to_row_major();
  return text_of_chars(chars.elems<char32_t>(), bytes);
}

// The J text a verb stands for, when the front end can write it.
std::optional<std::string> verb_spelling(const verb::Verb& v) {
  if (auto* e = v.get_if<verb::Verb::Explicit>()) return e->def ? e->def->spelling : std::nullopt;
  return gerund::verb_text(v);
}

// Works in two passes: run() first turns every segment into lines_, then parses them in order.
// names_ is shared by all the sentences, so a definition in one decides how the later ones are
// read.
class Driver {
 public:
  Driver(const ir::SourceParts& parts, const ir::Rules& rules, const ir::KnownNames* known) : parts_(parts) {
    names_ = Names::defaults();
    names_.source = std::make_shared<const std::string>(parts.text);
    names_.bytes_literals = !rules.extensions.j_unicode_strings;
    // The environment's verbs are taken by name: each call finds what the
    // name holds then, as the environment's own definitions do.
    if (known) {
      for (const auto& [name, verb] : known->verbs)
        names_.verbs.insert_or_assign(name, NamedVerb{verb::Verb::make(verb::Verb::Named{name}), 1});
      names_.nouns.insert(known->nouns.begin(), known->nouns.end());
      for (const auto& m : known->modifiers)
        if (m.front)
          names_.modifiers.insert_or_assign(
              m.name, NamedModifier{m.conjunction, *std::static_pointer_cast<const Modifier>(m.front)});
    }
  }

  Result<std::vector<ir::ExprPtr>> run() {
    for (const auto& seg : parts_.segments) {
      if (auto* hole = std::get_if<ir::SourceParts::Hole>(&seg)) {
        Span s{hole->offset, hole->offset + hole->length};
        // A hole becomes a noun inside the open line, so literal text on both sides of it stays in
        // one sentence.
        current_.push_back(Frag::noun(ir::Expr::make(s, ir::Expr::Param{hole->name})));
      } else {
        RR_CHECK(piece(std::get<ir::SourceParts::Literal>(seg)));
      }
    }
    // piece() closes a line only when another follows it, so the last line is still open here.
    close_line();
    std::vector<ir::ExprPtr> out;
    size_t pos = 0;
    while (pos < lines_.size()) {
      // Nothing else in the loop moves pos, so it relies on this call to step past the lines it
      // takes. Collecting and parsing must alternate, because parse_sentence updates the names
      // that the next collection reads.
      RR_TRY(Line sentence, collect_definitions(lines_, pos, names_, true));
      if (sentence.empty()) continue;
      RR_TRY(ir::ExprPtr stmt, names_.parse_sentence(std::move(sentence)));
      out.push_back(std::move(stmt));
    }
    return out;
  }

 private:
  void close_line() {
    // Lines without fragments are dropped, so lines_ never holds an empty one.
    if (!current_.empty()) lines_.push_back(std::move(current_));
    current_.clear();
  }

  Result<void> piece(const ir::SourceParts::Literal& lit) {
    std::vector<PieceLine> ls = cut_lines(lit.text, lit.offset);
    for (size_t k = 0; k < ls.size(); ++k) {
      // The first line of a piece carries on the line left open by the segment before it; only the
      // later ones start afresh. After a hole, "+1\nb" puts +1 on the hole's line and leaves b
      // open.
      if (k > 0) close_line();
      RR_CHECK(lex_line(ls[k].text, ls[k].offset, names_.bytes_literals, current_));
      if (noun_definition_ends(current_)) {
        // k becomes the index of the closing line, and the loop's ++k then goes on after it. With
        // `)` at index 5, lexing resumes at 6, so body lines are never lexed as J.
        RR_TRY(k, noun_body(ls, k));
      } else if (auto* dd = current_.empty() ? nullptr : current_.back().get_if<Frag::DdOpen>();
                 dd && dd->kind == 'n') {
        RR_TRY(k, direct_noun(ls, k));
      }
    }
    return {};
  }

  // 0 : 0 at the end of line k: the following lines up to a line `)`.
  Result<size_t> noun_body(const std::vector<PieceLine>& ls, size_t k) {
    std::string body;
    // Only the lines of this literal piece are searched, so the closing `)` has to come before the
    // next hole.
    for (size_t j = k + 1; j < ls.size(); ++j) {
      if (trims_to_close(ls[j].text)) {
        // The span starts at the first of the three fragments of `0 : 0`, so it must be taken
        // before the resize drops them. What stands before them stays: `a =: 0 : 0` keeps `a =:`
        // and gains the constant.
        Span s{current_[current_.size() - 3].span().start, line_end(ls[j])};
        current_.resize(current_.size() - 3);
        current_.push_back(Frag::constant(literal_text(body, names_.bytes_literals), s));
        return j;
      }
      body.append(ls[j].text);
      // Each body line gets a feed, the last one too: lines "ab" and "c" give "ab\nc\n", and a
      // body with no lines gives an empty text.
      body.push_back('\n');
    }
    // The error covers the body from its first line, or starts at the end of line k when no line
    // follows.
    size_t from = k + 1 < ls.size() ? ls[k + 1].offset : line_end(ls[k]);
    return fail(ErrorKind::Parse, "this noun definition's body has no closing `)`",
                Span{from, ls.back().offset + ls.back().text.size()});
  }

  // {{)n at the end of line k: the following lines up to one that starts with }}.
  Result<size_t> direct_noun(const std::vector<PieceLine>& ls, size_t k) {
    std::string body;
    for (size_t j = k + 1; j < ls.size(); ++j) {
      // Unlike the `)` of noun_body, the closing }} must be at the very start of the line; an
      // indented one counts as body text.
      if (ls[j].text.starts_with("}}")) {
        Span s{current_.back().span().start, line_end(ls[j])};
        current_.pop_back();
        current_.push_back(Frag::constant(literal_text(body, names_.bytes_literals), s));
        // The rest of the closing line is lexed into the same open line, so the sentence continues
        // after the noun. The offset moves by 2 to keep spans in step with the source.
        RR_CHECK(lex_line(ls[j].text.substr(2), ls[j].offset + 2, names_.bytes_literals, current_));
        return j;
      }
      body.append(ls[j].text);
      body.push_back('\n');
    }
    size_t from = k + 1 < ls.size() ? ls[k + 1].offset : line_end(ls[k]);
    return fail(ErrorKind::Parse, "this noun definition has no closing `}}`",
                Span{from, ls.back().offset + ls.back().text.size()});
  }

  // Held by reference, so the source parts must outlive the driver.
  const ir::SourceParts& parts_;
  Names names_;
  std::vector<Line> lines_;
  Line current_;
};

// The statement a reduced sentence stands for.
Result<ir::ExprPtr> statement(std::optional<Frag> frag, Names& names, Span sentence) {
  // A missing fragment and a fragment of a kind not handled below give the same error over the
  // whole sentence.
  auto syntax = [&] { return fail(ErrorKind::Parse, "syntax error", sentence); };
  if (!frag) return syntax();
  auto entity = [&](std::string_view text, Span s) {
    return ir::Expr::make(s, ir::Expr::Entity{literal_text(text, names.bytes_literals)});
  };
  switch (frag->kind()) {
    case Frag::Kind::Noun: return std::move(frag->get_if<Frag::Noun>()->expr);
    case Frag::Kind::Name: {
      auto* n = frag->get_if<Frag::Name>();
      return ir::Expr::make(n->span, ir::Expr::Name{std::move(n->name)});
    }
    case Frag::Kind::Verb: {
      auto* v = frag->get_if<Frag::Verb>();
      // The cap is answered before v->verb is dereferenced.
      if (v->is_cap()) return entity("[:", v->span);
      auto text = verb_spelling(*v->verb);
      if (!text) return fail(Error::not_yet("writing " + v->verb->name() + " back out as J source", v->span));
      return entity(*text, v->span);
    }
    case Frag::Kind::Adverb:
    case Frag::Kind::Conj: {
      const Modifier& m = frag->kind() == Frag::Kind::Adverb ? frag->get_if<Frag::Adverb>()->mod
                                                              : frag->get_if<Frag::Conj>()->mod;
      Span s = frag->span();
      if (auto* sp = m.prim_spelling()) return entity(*sp, s);
      const auto& src = std::get<Modifier::Explicit>(m.v).source;
      // An explicit modifier can be written back only through its rep; without one the statement
      // is refused.
      if (!src || !src->rep)
        return fail(ErrorKind::NotYet, "writing this modifier back out as J source is not supported yet", s);
      return entity(src->rep->display(), s);
    }
    case Frag::Kind::VerbDef: {
      auto* d = frag->get_if<Frag::VerbDef>();
      names.forget(d->name);
      // The table takes its copy of the verb here, before the next line moves the name and the
      // verb into the statement.
      names.verbs[names.key(d->name)] = NamedVerb{d->verb, d->depth};
      return ir::Expr::make(d->span, ir::Expr::VerbDef{std::move(d->name), std::move(d->verb)});
    }
    case Frag::Kind::ModDef: {
      auto* d = frag->get_if<Frag::ModDef>();
      ir::Expr::ModDef node;
      node.name = d->name;
      node.conjunction = d->conjunction;
      if (auto* sp = d->mod.prim_spelling()) {
        node.spelling = std::string(*sp);
        node.rep = std::make_shared<const Ar>(Ar{Ar::Prim{std::string(*sp)}});
      } else {
        const auto& src = std::get<Modifier::Explicit>(d->mod.v).source;
        node.spelling = src ? src->name : std::string();
      }
      // The Driver constructor casts a known modifier's front back to const Modifier, so the type
      // stored here and the cast there must stay the same.
      node.front = std::make_shared<const Modifier>(d->mod);
      names.forget(d->name);
      names.modifiers[names.key(d->name)] = NamedModifier{d->conjunction, d->mod};
      return ir::Expr::make(d->span, std::move(node));
    }
    default: return syntax();
  }
}

// Names whose assignment a sentence holds: the name or literal list just
// before each copula.
std::unordered_set<std::string> assigned_in(const std::vector<Frag>& frags, bool bytes) {
  std::unordered_set<std::string> out;
  // Starts at 1 because the target is the fragment before the copula; a copula in first place has
  // none.
  for (size_t i = 1; i < frags.size(); ++i) {
    if (frags[i].kind() != Frag::Kind::AssignLocal && frags[i].kind() != Frag::Kind::AssignGlobal) continue;
    const Frag& t = frags[i - 1];
    if (auto* nm = t.get_if<Frag::Name>()) {
      out.insert(nm->name);
    } else if (auto* n = t.get_if<Frag::Noun>(); n && n->expr) {
      auto* c = n->expr->get_if<ir::Expr::Const>();
      // Only a character constant names its targets at parse time; any other constant is passed
      // over, as is a computed target.
      if (!c || c->value.dtype() != DType::Char) continue;
      std::u32string text = decode_lossy(text_of_const(c->value, bytes));
      std::string word;
      for (char32_t ch : text) {
        if (is_white_space(ch)) {
          // Each word of a literal list is a name of its own: `'ab cd' =: 1 2` adds ab and cd. The
          // clear puts the moved-from string back in a known state.
          if (!word.empty()) out.insert(std::move(word));
          word.clear();
        } else {
          append_utf8(word, ch);
        }
      }
      // The last word usually has no white space after it, so the loop leaves it to be added here.
      if (!word.empty()) out.insert(std::move(word));
    }
  }
  return out;
}

// The locale `cocurrent` switches to, when the statement is such a call.
std::optional<std::string> new_locale(const ir::Expr& stmt, bool bytes) {
  auto* m = stmt.get_if<ir::Expr::Monad>();
  if (!m || !m->verb || !m->y) return std::nullopt;
  auto* p = m->verb->as_prim();
  if (!p || !p->monad.is(verb::MonadTag::CoCurrent)) return std::nullopt;
  auto* c = m->y->get_if<ir::Expr::Const>();
  // A locale computed at run time cannot be known here, so the parse then keeps its current one.
  if (!c) return std::nullopt;
  if (c->value.dtype() == DType::Char) return text_of_const(c->value, bytes);
  // Also accepts a name in a single box; the count is checked before element 0 is read.
  if (c->value.dtype() == DType::Box && c->value.count() == 1) {
    Array inner = c->value.to_row_major().elems<Array>()[0];
    if (inner.dtype() == DType::Char) return text_of_const(inner, bytes);
  }
  return std::nullopt;
}

// A body's names are looked up when it runs, so a sentence there that the
// parse made a verb only by taking names of unknown class for verbs on the
// right of a verb (y + a, with a defined after the definition), or that
// failed after taking them so, is read again with those names as nouns; the
// second reading stands when it is a noun.
std::optional<Frag> as_noun_phrase(Line words, Names& names) {
  if (names.argument_names_as_verbs.empty()) return std::nullopt;
  const std::unordered_set<std::string> saved = names.assigned_here;
  // The doubtful names join assigned_here just for the second reduction. The saved set is put back
  // before the result is examined, so it is restored on each return below.
  for (const std::string& n : names.argument_names_as_verbs) names.assigned_here.insert(n);
  auto again = reduce_to_fragment(std::move(words), names);
  names.assigned_here = saved;
  // A second reading that fails, is empty or is not a noun is discarded, and the caller keeps its
  // first result, errors included.
  if (!again || !*again || !(*again)->is_noun_like()) return std::nullopt;
  return std::move(**again);
}

// The modifier sources being derived on this thread, innermost last. Each thread has its own
// stack, so derivations on different threads neither see nor limit each other.
thread_local std::vector<std::shared_ptr<const ModSource>> t_deriving;
// This reserves capacity only: up to 16 entries fit without reallocation, and a deeper stack still
// grows.
const bool kDerivingReady = par::add_thread_start([] { t_deriving.reserve(16); });

}  // namespace

bool noun_definition_ends(const Line& line) {
  // The size test must come first, since n - 3 would wrap around on a shorter line.
  if (line.size() < 3) return false;
  const size_t n = line.size();
  return is_scalar_zero(line[n - 3]) && is_conj(line[n - 2], ":") && is_scalar_zero(line[n - 1]);
}

Result<ir::ExprPtr> Names::parse_sentence(std::vector<Frag> fragments) {
  substitute_names(fragments, *this);
  const Span sentence = sentence_span(fragments, fragments.size());
  assigned_here = assigned_in(fragments, bytes_literals);
  // The reduction consumes the fragments, so a copy is kept for a possible second reading; outside
  // a definition none is needed.
  Line words = in_definition ? clone_line(fragments) : Line{};
  Result<std::optional<Frag>> reduced = reduce_to_fragment(std::move(fragments), *this);
  // The second reading is tried only where the first failed, came out empty or gave a verb or verb
  // definition. Any other result stands.
  if (in_definition && (!reduced || !*reduced || (*reduced)->kind() == Frag::Kind::Verb ||
                        (*reduced)->kind() == Frag::Kind::VerbDef))
    if (auto noun = as_noun_phrase(std::move(words), *this)) reduced = std::optional<Frag>(std::move(*noun));
  RR_TRY(std::optional<Frag> frag, std::move(reduced));
  RR_TRY(ir::ExprPtr stmt, statement(std::move(frag), *this, sentence));

  if (auto loc = new_locale(*stmt, bytes_literals)) locale = std::move(*loc);
  std::vector<std::string> assigned;
  assigned_names(*stmt, assigned);
  for (const std::string& name : assigned) {
    // Inside a definition, a locally assigned name without a locative is recorded as a local.
    // Every assigned name, local or not, is then entered as a noun.
    if (in_definition && assigns_locally(*stmt, name) && !verb::split_locative(name)) {
      forget(name);
      locals.insert(name);
    }
    forget(name);
    std::string k = key(name);
    nouns.insert(k);
    // A value is remembered only when the whole statement assigns a constant to this name. `a =:
    // 5` records 5, while in `b + a =: 5` a becomes a noun with no known value.
    if (auto* a = stmt->get_if<ir::Expr::Assign>(); a && a->name == name && a->value)
      if (auto* c = a->value->get_if<ir::Expr::Const>()) consts[k] = c->value;
  }
  return stmt;
}

// Only Entered pushes the source, so only that result may be paired with deriving_leave. A source
// already on the stack is reported as InProgress just when it is deferred; others may nest within
// themselves until the stack holds kMaxDerivations entries.
DeriveEntry deriving_enter(const std::shared_ptr<const ModSource>& source) {
  for (const auto& s : t_deriving)
    if (s == source && source->deferred) return DeriveEntry::InProgress;
  if (t_deriving.size() >= kMaxDerivations) return DeriveEntry::TooDeep;
  t_deriving.push_back(source);
  return DeriveEntry::Entered;
}

// Pops the newest entry without checking whose it is, so leaves must run in the reverse order of
// their enters.
void deriving_leave() {
  if (!t_deriving.empty()) t_deriving.pop_back();
}

size_t deriving_depth() { return t_deriving.size(); }

// The driver and its name tables last only for this call, so what the source defines reaches the
// caller through the returned statements. The first error ends the parse, and no partial list is
// returned.
Result<std::vector<ir::ExprPtr>> parse(const ir::SourceParts& parts, const ir::Rules& rules,
                                       const ir::KnownNames* known) {
  return Driver(parts, rules, known).run();
}

}  // namespace rarare::frontend::j
