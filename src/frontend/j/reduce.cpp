// Sentence reduction: words are shifted from the right end of the sentence
// onto the front of a stack, and after each shift the front four fragments
// are matched against the nine rows of the parse table; the first row that
// matches replaces some of them by one new fragment. The reduction is a loop
// over the stack, never a recursion, whatever the nesting of the sentence.
#include "frontend/j/reduce.h"

#include <array>

#include "frontend/j/build.h"
#include "frontend/j/spellings.h"
#include "ir/compile.h"
#include "verb/core/env.h"

namespace rarare::frontend::j {

namespace {

using K = Frag::Kind;

// The front end refuses what the compile entry's depth check would.
static_assert(kMaxNesting == ir::kMaxDepth);

bool is_edge(const Frag* f) {
  if (!f) return false;
  K k = f->kind();
  return k == K::Mark || k == K::LParen || k == K::AssignLocal || k == K::AssignGlobal;
}
bool is_edge_avn(const Frag* f) {
  if (!f) return false;
  K k = f->kind();
  return is_edge(f) || k == K::Noun || k == K::Name || k == K::Verb || k == K::Adverb;
}
bool is_noun(const Frag* f) { return f && f->is_noun_like(); }
bool is_verb(const Frag* f) { return f && f->kind() == K::Verb; }
bool is_verb_v(const Frag* f) { return f && f->as_verb(); }
bool is_cavn(const Frag* f) {
  if (!f) return false;
  K k = f->kind();
  return k == K::Noun || k == K::Name || k == K::Verb || k == K::Adverb || k == K::Conj;
}
bool is_kind(const Frag* f, K k) { return f && f->kind() == k; }

// The stack, front (position 0) at the back of the vector.
class Stack {
 public:
  size_t size() const { return v_.size(); }
  Frag* at(size_t pos) { return pos < v_.size() ? &v_[v_.size() - 1 - pos] : nullptr; }
  void push_front(Frag f) { v_.push_back(std::move(f)); }
  // Takes n fragments off, starting at position `pos`, in stack order.
  std::vector<Frag> take(size_t pos, size_t n) {
    std::vector<Frag> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(std::move(*at(pos + i)));
    auto first = v_.end() - static_cast<std::ptrdiff_t>(pos + n);
    v_.erase(first, first + static_cast<std::ptrdiff_t>(n));
    return out;
  }
  void insert(size_t pos, Frag f) { v_.insert(v_.end() - static_cast<std::ptrdiff_t>(pos), std::move(f)); }
  std::vector<Frag>& raw() { return v_; }

 private:
  std::vector<Frag> v_;
};

class Reducer {
 public:
  Reducer(Names& names, Span sentence) : names_(names), sentence_(sentence) {}

  // Tries the rows once; whether a reduction was made.
  Result<bool> apply(Stack& st) {
    Frag *p0 = st.at(0), *p1 = st.at(1), *p2 = st.at(2), *p3 = st.at(3);
    if (is_edge(p0) && is_verb_v(p1) && is_noun(p2)) return run(st, 0, {2}, 1, 2, 1);
    if (is_edge_avn(p0) && is_verb(p1) && is_verb_v(p2) && is_noun(p3)) return run(st, 1, {3}, 2, 2, 2);
    if (is_edge_avn(p0) && is_noun(p1) && is_verb_v(p2) && is_noun(p3)) return run(st, 2, {3}, 1, 3, 1);
    if (is_edge_avn(p0) && (is_noun(p1) || is_verb_v(p1)) && is_kind(p2, K::Adverb))
      return run(st, 3, {1}, 1, 2, 1);
    if (is_edge_avn(p0) && (is_noun(p1) || is_verb_v(p1)) && is_kind(p2, K::Conj) && (is_noun(p3) || is_verb_v(p3))) {
      const std::string_view* sp = p2->get_if<Frag::Conj>()->mod.prim_spelling();
      if (sp && *sp == kRankSpelling) return run(st, 4, {1}, 1, 3, 1);
      return run(st, 4, {1, 3}, 1, 3, 1);
    }
    if (is_edge_avn(p0) && (is_noun(p1) || is_verb(p1)) && is_verb_v(p2) && is_verb_v(p3))
      return run(st, 5, {}, 1, 3, 1);
    if (is_edge(p0) && is_cavn(p1) && is_cavn(p2)) {
      auto* nm = p1->get_if<Frag::Name>();
      if (is_verb(p1) || (nm && names_.unknown_class(nm->name))) return run(st, 6, {2}, 1, 2, 1);
      return run(st, 6, {}, 1, 2, 1);
    }
    if (is_noun(p0) && (is_kind(p1, K::AssignLocal) || is_kind(p1, K::AssignGlobal)) && is_cavn(p2))
      return run(st, 7, {}, 0, 3, 0);
    if (is_kind(p0, K::LParen) && is_cavn(p1) && is_kind(p2, K::RParen)) return run(st, 8, {}, 0, 3, 0);
    return false;
  }

 private:
  // Resolves one name at the listed positions, or runs the row's builder
  // over the n fragments from `from` and inserts its result at `at`.
  Result<bool> run(Stack& st, int row, std::initializer_list<size_t> resolve, size_t from, size_t n, size_t at) {
    for (size_t k : resolve) {
      Frag* f = st.at(k);
      auto* nm = f ? f->get_if<Frag::Name>() : nullptr;
      if (!nm || !names_.unknown_class(nm->name) || verb::split_indirect(nm->name)) continue;
      if (row <= 2) names_.argument_names_as_verbs.push_back(nm->name);
      RR_TRY(Frag v, as_train_part(std::move(*f), names_));
      *f = std::move(v);
      return true;
    }
    std::vector<Frag> fs = st.take(from, n);
    Result<Frag> built = build(row, fs);
    if (!built) return fail(std::move(built).error());
    if (auto* noun = built->get_if<Frag::Noun>(); noun && noun->depth > kMaxNesting)
      return fail(too_deep_expr(sentence_));
    st.insert(at, std::move(*built));
    return true;
  }

  Result<Frag> build(int row, std::vector<Frag>& f) {
    switch (row) {
      case 0:
      case 1: return monad(std::move(f[0]), std::move(f[1]));
      case 2: return dyad(std::move(f[0]), std::move(f[1]), std::move(f[2]));
      case 3: return apply_adverb(std::move(f[0]), std::move(f[1]), names_);
      case 4: return apply_conj(std::move(f[0]), std::move(f[1]), std::move(f[2]), names_);
      case 5: return apply_fork(std::move(f[0]), std::move(f[1]), std::move(f[2]), names_);
      case 6: return apply_bident(std::move(f[0]), std::move(f[1]), names_);
      case 7: return assignment(std::move(f[0]), std::move(f[1]), std::move(f[2]), names_);
      default: return parens(std::move(f[0]), std::move(f[1]), std::move(f[2]));
    }
  }

  Names& names_;
  Span sentence_;
};

// Every `)` has its `(`, every `(` its `)`, and no more than kMaxNesting are open at once.
Result<void> check_parens(const std::vector<Frag>& words) {
  std::vector<Span> open;
  for (const Frag& w : words) {
    if (auto* l = w.get_if<Frag::LParen>()) {
      open.push_back(l->span);
      if (open.size() > kMaxNesting) return fail(too_deep_parens(l->span));
    } else if (auto* r = w.get_if<Frag::RParen>()) {
      if (open.empty()) return fail(ErrorKind::Parse, "this `)` has no opening `(`", r->span);
      open.pop_back();
    }
  }
  if (!open.empty()) return fail(ErrorKind::Parse, "this `(` has no closing `)`", open.back());
  return {};
}

}  // namespace

Result<std::optional<Frag>> reduce_to_fragment(std::vector<Frag> words, Names& names) {
  names.argument_names_as_verbs.clear();
  RR_CHECK(check_parens(words));
  Reducer r(names, sentence_span(words, words.size()));
  Stack st;
  while (!words.empty()) {
    st.push_front(std::move(words.back()));
    words.pop_back();
    for (;;) {
      RR_TRY(bool reduced, r.apply(st));
      if (!reduced) break;
    }
  }
  const size_t before = st.size();
  st.push_front(Frag{Frag::Mark{}});
  if (before >= 2) {
    for (size_t pos = 0; pos < st.size(); ++pos) {
      Frag* f = st.at(pos);
      if (f->kind() == K::VerbDef || f->kind() == K::ModDef)
        return fail(Error::not_yet("a verb or modifier assignment used as a value inside a sentence", f->span()));
    }
  }
  for (;;) {
    RR_TRY(bool reduced, r.apply(st));
    if (!reduced) break;
  }
  if (st.size() != 2) return std::optional<Frag>();
  return std::optional<Frag>(std::move(*st.at(1)));
}

}  // namespace rarare::frontend::j
