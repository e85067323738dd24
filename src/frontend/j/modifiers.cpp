// Explicit modifiers: an explicit adverb or conjunction keeps its body as
// lexed, and each application derives the result at compile time. A body
// that names x or y becomes an explicit verb over the operands; any other
// body runs now, its if. tests settled by the operands, and its one
// remaining sentence is the result. DERIVING stops modifiers that derive
// each other without end.
#include <array>

#include "frontend/j/build.h"
#include "frontend/j/definitions.h"
#include "frontend/j/driver.h"
#include "frontend/j/reduce.h"
#include "ir/eval.h"

namespace rarare::frontend::j {

namespace {

// Leaves DERIVING once, however the derivation ends.
struct DerivingGuard {
  // Works out the fragment an explicit modifier gives for its operands. derive_explicit enters the
  // derivation, clones the stored body and writes the operands over their names; a deferred body
  // then goes to build_definition, while another is split into items, from which derivation_block
  // picks the sentences to run, and the single one left is reduced. derivation_block and
  // derivation_condition call each other for nested tests, with a depth that kMaxNesting bounds.
  // This destructor pairs a successful deriving_enter with deriving_leave on each later return,
  // errors included.
  ~DerivingGuard() { deriving_leave(); }
};

// The operand in place of the names u or m (v or n for the right operand).
void bind_operand(std::vector<Line>& lines, std::string_view verb_letter, std::string_view noun_letter,
                  const Frag& operand) {
  // A verb operand replaces only the verb letter, so with a verb on the left the name m stays as
  // it is. Any other operand replaces both letters.
  const bool is_verb = operand.as_verb() != nullptr;
  for (Line& l : lines) {
    for (size_t i = 0; i < l.size(); ++i) {
      auto* nm = l[i].get_if<Frag::Name>();
      if (!nm) continue;
      // A name followed by `=.` or `=:` is the target of an assignment and has to remain a name.
      if (i + 1 < l.size()) {
        auto k = l[i + 1].kind();
        if (k == Frag::Kind::AssignLocal || k == Frag::Kind::AssignGlobal) continue;
      }
      if (nm->name == verb_letter || (!is_verb && nm->name == noun_letter)) {
        // The span is copied first because nm points into l[i], which the next line overwrites.
        // Each occurrence gets its own clone, placed where the name stood.
        const Span s = nm->span;
        l[i] = respan(operand.clone(), s);
      }
    }
  }
}

// The index of the first control word among `stops` at level 0 from `from`.
size_t scan_to(const Items& items, size_t from, std::initializer_list<std::string_view> stops) {
  // Stops are tested before the level changes, so an `end.` that closes the current block is
  // found, while one that closes a nested block only lowers the level. Without a match the result
  // is items.size(); callers compare it with their own end, which also rejects a match beyond
  // their range.
  size_t level = 0;
  for (size_t i = from; i < items.size(); ++i) {
    const Item::Control* c = items[i].control();
    if (!c) continue;
    if (level == 0)
      for (std::string_view s : stops)
        if (c->word == s) return i;
    const std::string_view w = c->word;
    if (w == "if." || w == "for." || w == "try." || w == "while." || w == "whilst." || w == "select.") {
      ++level;
    } else if (w == "end." && level > 0) {
      --level;
    }
  }
  return items.size();
}

Result<void> derivation_block(const Items& items, size_t from, size_t to, Names& names, uint32_t depth,
                              std::vector<Line>& out);

// The truth of an if. test at derivation time.
Result<bool> derivation_condition(const Items& items, size_t from, size_t to, Names& names, uint32_t depth,
                                  Span if_span) {
  std::vector<Line> collected;
  RR_CHECK(derivation_block(items, from, to, names, depth, collected));
  // A test with no sentence left counts as true. Otherwise the last sentence decides.
  if (collected.empty()) return true;
  Line cond = std::move(collected.back());
  substitute_names(cond, names);
  RR_TRY(std::optional<Frag> f, reduce_to_fragment(std::move(cond), names));
  if (!f) return fail(ErrorKind::Parse, "syntax error", if_span);
  std::optional<Array> value;
  // Only a noun whose expression folds to a constant settles the test; anything else leaves value
  // empty and ends in the error below.
  if (auto* n = f->get_if<Frag::Noun>(); n && n->expr) value = fold_expr(*n->expr);
  if (!value)
    return fail(Error::not_yet("a condition in a modifier body that the operands do not settle", if_span));
  return ir::is_true(*value, if_span);
}

// The sentences of items [from, to) that run at derivation time; `depth`
// counts the if. blocks open around them with the definitions outside.
Result<void> derivation_block(const Items& items, size_t from, size_t to, Names& names, uint32_t depth,
                              std::vector<Line>& out) {
  // Take the items `if.` 0 `do.` A `elseif.` 1 `do.` B `else.` C `end.`, numbered 0 to 10. The
  // first round fails its test and moves s to 4; the second holds and emits B; the `else.` at 8 is
  // passed over since taken is set; and i goes on at 11.
  size_t i = from;
  while (i < to) {
    const Item& it = items[i];
    const Item::Control* c = it.control();
    if (!c) {
      out.push_back(clone_line(std::get<Item::Sentence>(it.v).frags));
      ++i;
      continue;
    }
    if (c->word != "if.")
    {
      std::string what = "`";
      what.append(c->word).append("` in a modifier body that runs where the modifier is derived");
      return fail(Error::not_yet(what, c->span));
    }
    const Span if_span = c->span;
    // Each `if.` passes depth + 1 to its tests and branches, so this check also limits how deep
    // the two functions recurse.
    if (depth >= kMaxNesting) return fail(too_deep_blocks(if_span));
    // s is the index of the `if.` or `elseif.` whose test comes next; each round handles one test
    // and its branch.
    size_t s = i;
    bool taken = false;
    for (;;) {
      const size_t d = scan_to(items, s + 1, {"do."});
      if (d >= to) return fail(ErrorKind::Parse, "this `if.` has no `do.`", if_span);
      bool holds = false;
      // Once a branch has been taken, later tests are not evaluated, so one that the operands do
      // not settle causes no error. Their `do.` and the end of their branch are still looked up,
      // to find where the block stops.
      if (!taken) {
        RR_TRY(holds, derivation_condition(items, s + 1, d, names, depth + 1, if_span));
      }
      const size_t e = scan_to(items, d + 1, {"elseif.", "else.", "end."});
      if (e >= to) return fail(ErrorKind::Parse, "this `if.` has no `end.`", if_span);
      if (holds) {
        RR_CHECK(derivation_block(items, d + 1, e, names, depth + 1, out));
        taken = true;
      }
      // e is below `to`, so it is the index of a control word and control() is not null.
      const std::string_view w = items[e].control()->word;
      if (w == "elseif.") {
        s = e;
        continue;
      }
      if (w == "else.") {
        const size_t f = scan_to(items, e + 1, {"end."});
        if (f >= to) return fail(ErrorKind::Parse, "this `if.` has no `end.`", if_span);
        if (!taken) RR_CHECK(derivation_block(items, e + 1, f, names, depth + 1, out));
        i = f + 1;
      } else {
        i = e + 1;
      }
      break;
    }
  }
  return {};
}

bool names_arg(const std::vector<Line>& body, bool x_only) {
  for (const Line& l : body)
    for (const Frag& f : l)
      if (auto* nm = f.get_if<Frag::Name>())
        if (nm->name == "x" || (!x_only && nm->name == "y")) return true;
  return false;
}

}  // namespace

std::shared_ptr<ModSource> mod_source(std::string name, bool conjunction, std::vector<Line> body,
                                      std::optional<std::string> own_name) {
  auto src = std::make_shared<ModSource>();
  src->name = std::move(name);
  src->conjunction = conjunction;
  // Both scans have to run before body is moved into the source below. A body that names x is both
  // deferred and dyadic; one that names only y is deferred.
  src->deferred = names_arg(body, false);
  src->dyadic = names_arg(body, true);
  src->body = std::move(body);
  src->self_name = std::move(own_name);
  return src;
}

Result<Frag> derive_explicit(const std::shared_ptr<const ModSource>& source, Frag left, std::optional<Frag> right,
                             const Names& names, Span span) {
  switch (deriving_enter(source)) {
    case DeriveEntry::InProgress:
      return fail(Error::not_yet(
          "an explicit modifier whose body names an argument and derives the modifier itself", span));
    case DeriveEntry::TooDeep:
      return fail(Error(ErrorKind::Domain, "modifiers derived each other more than 16 deep", span)
                      .note("a modifier whose body derives the modifier itself needs a case that stops"));
    case DeriveEntry::Entered: break;
  }
  // Declared only after a successful entry: the refusals above return without a deriving_leave,
  // since they entered nothing.
  DerivingGuard leave;

  std::vector<Line> lines;
  lines.reserve(source->body.size());
  // The source is const and shared between applications, so the operands are bound in a clone of
  // its body.
  for (const Line& l : source->body) lines.push_back(clone_line(l));
  bind_operand(lines, "u", "m", left);
  if (right) bind_operand(lines, "v", "n", *right);

  // Work on a copy keeps what the body teaches about names out of the caller's record.
  Names copy = names.clone();
  if (names.nesting >= kMaxNesting) return fail(too_deep_blocks(span));
  copy.nesting = names.nesting + 1;
  // Lets the body refer to the modifier by its own name. The other classes are erased because
  // substitute_names looks for verbs before modifiers, and an older verb under that name would
  // win.
  if (source->self_name) {
    const std::string& self = *source->self_name;
    copy.verbs.erase(self);
    copy.nouns.erase(self);
    copy.consts.erase(self);
    copy.modifiers[self] = NamedModifier{source->conjunction, Modifier::explicit_(source)};
  }

  if (source->deferred) {
    RR_TRY(VerbPtr v, build_definition(std::move(lines), source->dyadic, source->name, std::nullopt, copy,
                                       std::nullopt));
    return Frag::of_verb(std::move(v), span);
  }

  std::vector<Line> sentences;
  size_t pos = 0;
  while (pos < lines.size()) {
    RR_TRY(Line s, collect_definitions(lines, pos, copy, false));
    // Empty lines are dropped so that they do not count as sentences later.
    if (!s.empty()) sentences.push_back(std::move(s));
  }
  Items items = split_items(std::move(sentences));
  std::vector<Line> running;
  // Counting starts at copy.nesting, so the `if.` blocks here and the definitions around them
  // share one limit.
  RR_CHECK(derivation_block(items, 0, items.size(), copy, copy.nesting, running));
  // No sentence at all is refused here too, as when no test holds and there is no `else.`.
  if (running.size() != 1)
    return fail(Error::not_yet("an explicit modifier that names no argument and is more than one sentence", span));
  Line sentence = std::move(running[0]);
  substitute_names(sentence, copy);
  RR_TRY(std::optional<Frag> f, reduce_to_fragment(std::move(sentence), copy));
  if (!f) return fail(ErrorKind::Parse, "syntax error", span);
  switch (f->kind()) {
    case Frag::Kind::Noun:
    // The result takes the span of the application, so later errors point there and not into the
    // modifier's body.
    case Frag::Kind::Name: return respan(std::move(*f), span);
    case Frag::Kind::Verb:
      if (f->as_verb()) return respan(std::move(*f), span);
      break;
    case Frag::Kind::Adverb:
      return fail(Error::not_yet("an explicit modifier that produces an adverb", span));
    case Frag::Kind::Conj:
      return fail(Error::not_yet("an explicit modifier that produces a conjunction", span));
    default: break;
  }
  return fail(Error::not_yet("an explicit modifier that produces no value", span));
}

}  // namespace rarare::frontend::j
