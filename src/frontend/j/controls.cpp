// Control words and blocks: the items of a definition body parsed into
// statements, one Control statement per construct (if., while. and
// whilst., for. and for_name., select., try., the one-word controls, goto_
// and label_), and the gotos pointed at their labels afterwards.
//
// A nested construct is parsed by a nested call; the cursor's depth counts
// them with the definitions around and stops at kMaxNesting.
#include <array>
#include <unordered_map>

#include "frontend/j/definitions.h"
#include "par/stack.h"

namespace rarare::frontend::j {

namespace {

using Stops = std::span<const std::string_view>;

// Stop sets for parse_block: the words at which it returns with the cursor still on the word,
// leaving the caller to test which one it was or to take it with expect.
constexpr std::array<std::string_view, 1> kDo{"do."};
constexpr std::array<std::string_view, 3> kArmEnd{"elseif.", "else.", "end."};
constexpr std::array<std::string_view, 1> kEnd{"end."};
constexpr std::array<std::string_view, 3> kTryEnd{"catch.", "catcht.", "end."};
constexpr std::array<std::string_view, 3> kCaseEnd{"case.", "fcase.", "end."};

// A look without a move: false past the last item and on a sentence, so callers need no bounds
// check before asking.
bool is_word(const Cursor& c, std::string_view w) {
  if (c.pos >= c.items.size()) return false;
  const Item::Control* ctl = c.items[c.pos].control();
  return ctl && ctl->word == w;
}

// Moves past the control word `w` and gives its span.
Result<Span> expect(Cursor& c, std::string_view w) {
  // The two failures point at different places. With another item under the cursor the message
  // marks that item; when the items have run out it marks the last one, or 0..0 for a body with no
  // items at all.
  if (c.pos < c.items.size()) {
    const Item& it = c.items[c.pos];
    if (const Item::Control* ctl = it.control(); ctl && ctl->word == w) {
      ++c.pos;
      return ctl->span;
    }
    return fail(ErrorKind::Parse, "expected `" + std::string(w) + "` here", it.span());
  }
  Span last = c.items.empty() ? Span{0, 0} : c.items.back().span();
  return fail(ErrorKind::Parse, "this block needs a `" + std::string(w) + "`", last);
}

// The span of a construct from its opening word to the item before the cursor.
Span construct_span(const Cursor& c, Span open) {
  if (c.pos == 0) return open;
  return span_of(open, c.items[c.pos - 1].span());
}

// Each pass reads one `test do. body` arm and goes round again on `elseif.`. The `else.` body
// stops at `end.` alone, so an `elseif.` or second `else.` after it reaches build_word and is
// refused as having no opening word.
Result<ir::Control::Node> parse_if(Cursor& c, Names& names) {
  ir::Control::If node;
  for (;;) {
    RR_TRY(ir::ExprList test, parse_block(c, names, kDo));
    RR_CHECK(expect(c, "do."));
    RR_TRY(ir::ExprList body, parse_block(c, names, kArmEnd));
    node.arms.push_back(ir::Branch{std::move(test), std::move(body), false, false});
    if (is_word(c, "elseif.")) {
      ++c.pos;
      continue;
    }
    if (is_word(c, "else.")) {
      ++c.pos;
      RR_TRY(ir::ExprList otherwise, parse_block(c, names, kEnd));
      node.otherwise = std::move(otherwise);
    }
    RR_CHECK(expect(c, "end."));
    break;
  }
  // Only the last arm trades an empty test for an absent one. In `if. a do. b elseif. do. c end.`
  // the second arm ends up with no test, while an empty test in an earlier arm stays an empty
  // list.
  if (node.arms.back().test && node.arms.back().test->empty()) node.arms.back().test.reset();
  return ir::Control::Node(std::move(node));
}

// `while.` and `whilst.` have the same shape in the source; body_first alone tells them apart in
// the node.
Result<ir::Control::Node> parse_while(Cursor& c, Names& names, bool body_first) {
  RR_TRY(ir::ExprList test, parse_block(c, names, kDo));
  RR_CHECK(expect(c, "do."));
  RR_TRY(ir::ExprList body, parse_block(c, names, kEnd));
  RR_CHECK(expect(c, "end."));
  return ir::Control::Node(ir::Control::While{std::move(test), std::move(body), body_first, false});
}

// With a name, `for_i.` enters both `i` and `i_index` as local nouns before anything is parsed,
// because the sentences of the source and the body are read according to what the names are known
// to be. Nothing here takes the entries out again at `end.`, so they also hold for the sentences
// after the loop.
Result<ir::Control::Node> parse_for(Cursor& c, Names& names, const std::optional<std::string>& name, Span open) {
  std::vector<std::string> loop_names;
  if (name) {
    const std::string index = *name + "_index";
    for (const std::string& n : {*name, index}) {
      names.forget(n);
      names.locals.insert(n);
      names.nouns.insert(names.key(n));
    }
    loop_names.push_back(*name);
  }
  RR_TRY(ir::ExprList source, parse_block(c, names, kDo));
  RR_CHECK(expect(c, "do."));
  RR_TRY(ir::ExprList body, parse_block(c, names, kEnd));
  RR_TRY(Span end, expect(c, "end."));
  // The source is checked for being a single value only after `end.` has been found. A missing
  // `do.` or `end.` is therefore reported first, and the span given to one_expr can cover the
  // whole loop.
  RR_TRY(ir::ExprPtr src, one_expr(std::move(source), span_of(open, end)));
  return ir::Control::Node(ir::Control::For{std::move(loop_names), std::move(src), std::move(body)});
}

Result<ir::Control::Node> parse_select(Cursor& c, Names& names, Span open) {
  // The subject runs up to the first `case.`, `fcase.` or `end.`, so `select. end.` gives an empty
  // block, which one_expr refuses with the span of the opening word.
  RR_TRY(ir::ExprList subject_block, parse_block(c, names, kCaseEnd));
  RR_TRY(ir::ExprPtr subject, one_expr(std::move(subject_block), open));
  ir::Control::Select node{std::move(subject), {}};
  while (is_word(c, "case.") || is_word(c, "fcase.")) {
    const bool falls = is_word(c, "fcase.");
    ++c.pos;
    RR_TRY(ir::ExprList test, parse_block(c, names, kDo));
    RR_CHECK(expect(c, "do."));
    RR_TRY(ir::ExprList body, parse_block(c, names, kCaseEnd));
    // Here an empty test becomes an absent one in whichever case it stands, unlike parse_if, which
    // does this for its last arm only.
    std::optional<ir::ExprList> t;
    if (!test.empty()) t = std::move(test);
    node.cases.push_back(ir::Branch{std::move(t), std::move(body), falls, true});
  }
  RR_CHECK(expect(c, "end."));
  return ir::Control::Node(std::move(node));
}

// Body and handlers share one stop set, so `catch.` and `catcht.` may come in either order and
// either may be left out; the word just passed decides which list receives the block.
Result<ir::Control::Node> parse_try(Cursor& c, Names& names) {
  ir::Control::Try node;
  RR_TRY(node.body, parse_block(c, names, kTryEnd));
  while (is_word(c, "catch.") || is_word(c, "catcht.")) {
    const bool throws = is_word(c, "catcht.");
    ++c.pos;
    RR_TRY(ir::ExprList block, parse_block(c, names, kTryEnd));
    (throws ? node.catcht : node.catch_) = std::move(block);
  }
  RR_CHECK(expect(c, "end."));
  return ir::Control::Node(std::move(node));
}

// One construct, its opening word already taken.
Result<ir::Control::Node> build_word(Cursor& c, Names& names, const Item::Control& w) {
  // The words that open a block hand over to a parser that also takes the closing `end.`; the
  // others give a node at once. A word such as `do.` or `end.` gets this far only where the
  // running block does not list it as a stop, hence the closing error.
  const std::string_view word = w.word;
  if (word == "if.") return parse_if(c, names);
  if (word == "while.") return parse_while(c, names, false);
  if (word == "whilst.") return parse_while(c, names, true);
  if (word == "for.") return parse_for(c, names, w.name, w.span);
  if (word == "select.") return parse_select(c, names, w.span);
  if (word == "try.") return parse_try(c, names);
  if (word == "goto.") {
    if (!w.name) return fail(ErrorKind::Parse, "a branch is spelled `goto_name.`", w.span);
    // SIZE_MAX marks a target not known yet. The label may stand further down, so resolve_gotos
    // fills in the index once the whole body is parsed.
    return ir::Control::Node(ir::Control::Goto{*w.name, SIZE_MAX});
  }
  if (word == "label.") {
    if (!w.name) return fail(ErrorKind::Parse, "a branch target is spelled `label_name.`", w.span);
    return ir::Control::Node(ir::Control::Label{*w.name});
  }
  if (word == "return.") return ir::Control::Node(ir::Control::Return{});
  if (word == "break.") return ir::Control::Node(ir::Control::Break{});
  if (word == "continue.") return ir::Control::Node(ir::Control::Continue{});
  if (word == "throw.") return ir::Control::Node(ir::Control::Throw{});
  std::string msg = "`";
  msg.append(word).append("` has no matching opening word");
  return fail(ErrorKind::Parse, std::move(msg), w.span);
}

// These must be the words whose build_word branch calls parse_block again. One left out would
// recurse without being counted in the depth or checked against the stack.
bool opens_block(std::string_view w) {
  return w == "if." || w == "while." || w == "whilst." || w == "for." || w == "select." || w == "try.";
}

using Labels = std::unordered_map<std::string, size_t>;

// Declared ahead because point_list and point_gotos call each other, one level for each nested
// construct.
Result<void> point_list(ir::ExprList& list, const Labels& labels);

Result<void> point_gotos(ir::Expr& stmt, const Labels& labels) {
  auto* c = stmt.get_if<ir::Expr::Control>();
  if (!c || !c->control) return {};
  auto branches = [&](std::vector<ir::Branch>& bs) -> Result<void> {
    for (ir::Branch& b : bs) {
      if (b.test) RR_CHECK(point_list(*b.test, labels));
      RR_CHECK(point_list(b.body, labels));
    }
    return {};
  };
  // Only statement lists are followed; a loop's source and a select's subject are left alone.
  // Kinds not named below hold nothing to point and pass unchanged.
  return std::visit(
      [&](auto& k) -> Result<void> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ir::Control::If>) {
          RR_CHECK(branches(k.arms));
          if (k.otherwise) RR_CHECK(point_list(*k.otherwise, labels));
        } else if constexpr (std::is_same_v<T, ir::Control::While> || std::is_same_v<T, ir::Control::Guard>) {
          RR_CHECK(point_list(k.test, labels));
          RR_CHECK(point_list(k.body, labels));
        } else if constexpr (std::is_same_v<T, ir::Control::For>) {
          RR_CHECK(point_list(k.body, labels));
        } else if constexpr (std::is_same_v<T, ir::Control::Select>) {
          RR_CHECK(branches(k.cases));
        } else if constexpr (std::is_same_v<T, ir::Control::Try>) {
          RR_CHECK(point_list(k.body, labels));
          RR_CHECK(point_list(k.catch_, labels));
          RR_CHECK(point_list(k.catcht, labels));
        } else if constexpr (std::is_same_v<T, ir::Control::Cond>) {
          RR_CHECK(point_list(k.test, labels));
          RR_CHECK(point_list(k.body, labels));
          RR_CHECK(point_list(k.otherwise, labels));
        } else if constexpr (std::is_same_v<T, ir::Control::Goto>) {
          auto it = labels.find(k.name);
          if (it == labels.end())
            return fail(Error(ErrorKind::Parse, "`goto_" + k.name + ".` has no `label_" + k.name + ".` to go to",
                              stmt.span)
                            .note("a label is a target only on a line of its own in the body, not inside a "
                                  "control structure"));
          // The target is a position in the outermost statement list, even for a goto deep inside
          // a loop: with `label_a.` as the second statement of the body, `to` becomes 1.
          k.to = it->second;
        }
        return {};
      },
      c->control->node);
}

Result<void> point_list(ir::ExprList& list, const Labels& labels) {
  for (auto& s : list)
    if (s) RR_CHECK(point_gotos(*s, labels));
  return {};
}

}  // namespace

// The stack a nested block's parse keeps in reserve.
constexpr size_t kControlStack = 128 * 1024;

// Returns at a stop word without taking it, or at the end of the items. Running out is no error
// here; a caller that needs a closing word finds out through expect. An empty `stops` reads
// everything that is left.
Result<ir::ExprList> parse_block(Cursor& c, Names& names, std::span<const std::string_view> stops) {
  ir::ExprList out;
  while (c.pos < c.items.size()) {
    Item& it = c.items[c.pos];
    if (auto* s = std::get_if<Item::Sentence>(&it.v)) {
      ++c.pos;
      // The sentence is parsed from a copy, so the item keeps its fragments and can still give its
      // span to construct_span and expect later.
      RR_TRY(ir::ExprPtr stmt, names.parse_sentence(clone_line(s->frags)));
      out.push_back(std::move(stmt));
      continue;
    }
    const Item::Control w = *it.control();
    for (std::string_view stop : stops)
      if (w.word == stop) return out;
    ++c.pos;
    const bool nests = opens_block(w.word);
    if (nests && ++c.depth > kMaxNesting) return fail(too_deep_blocks(w.span));
    // The count bounds the nesting but not the bytes used, and a thread may start this parse with
    // little stack left, so the room is measured too before recursing.
    if (nests && par::stack_short(kControlStack)) {
      --c.depth;
      return fail(ErrorKind::Limit, "this program nests control structures too deeply for this thread's stack",
                  w.span);
    }
    auto node = build_word(c, names, w);
    // The level is given back before the result is looked at, so it is released whether or not the
    // construct parsed.
    if (nests) --c.depth;
    if (!node) return fail(std::move(node).error());
    // build_word has moved the cursor past the construct, so the item before it is the last one
    // taken: the `end.` of a block, or the word itself for a one-word control.
    out.push_back(ir::Expr::make_control(construct_span(c, w.span), std::move(*node)));
  }
  return out;
}

// Labels are gathered over the whole list before any goto is pointed, which lets a goto jump
// forward as well as back. The stored indices refer to this very list, so statements must not be
// inserted, removed or reordered afterwards.
Result<void> resolve_gotos(ir::ExprList& body) {
  Labels labels;
  for (size_t i = 0; i < body.size(); ++i) {
    if (!body[i]) continue;
    auto* c = body[i]->get_if<ir::Expr::Control>();
    if (!c || !c->control) continue;
    if (auto* l = std::get_if<ir::Control::Label>(&c->control->node)) {
      // emplace leaves the first entry in place and reports false for a repeated name, which is
      // how a duplicate is caught.
      if (!labels.emplace(l->name, i).second)
        return fail(ErrorKind::Parse, "`label_" + l->name + ".` is written twice in this definition", body[i]->span);
    }
  }
  return point_list(body, labels);
}

}  // namespace rarare::frontend::j
