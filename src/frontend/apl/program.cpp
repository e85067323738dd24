// The APL program parse: lex the whole source, enter the names that ∇
// headers and literal ⎕FX headers define, then take the lines in order and
// send each to a top-level control block, a ∇ definition, a →→ conditional
// or a plain statement. ⎕FX of literal text becomes a definition at compile
// time; its line then evaluates to the defined name.
#include "frontend/apl/program.h"

#include <algorithm>

#include "frontend/apl/control.h"
#include "frontend/apl/lexer.h"
#include "frontend/apl/statement.h"
#include "frontend/apl/tradfn.h"
#include "frontend/j/unicode_class.h"
#include "frontend/mod.h"

namespace rarare::frontend::apl {

namespace {

using ir::Expr;
using ir::ExprPtr;

const std::string_view* word_of(const Token& t) {
  const auto* w = t.get_if<Tok::ControlWord>();
  return w ? &w->word : nullptr;
}

bool opens_block(const Token& t) {
  const std::string_view* w = word_of(t);
  return w && (*w == "If" || *w == "For" || *w == "While" || *w == "Repeat" || *w == "Select");
}

bool closes_block(const Token& t) {
  const std::string_view* w = word_of(t);
  return w && (*w == "End" || *w == "EndIf" || *w == "Until" || *w == "EndFor" || *w == "EndWhile" ||
               *w == "EndSelect");
}

bool is_del_line(const Line& line) { return line.size() == 1 && line[0].is(Tok::Kind::Del); }

// The first ⎕FX outside braces, or none.
std::optional<size_t> top_level_fx(const Line& line) {
  size_t depth = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i].is(Tok::Kind::LBrace)) ++depth;
    if (line[i].is(Tok::Kind::RBrace) && depth > 0) --depth;
    if (line[i].is(Tok::Kind::QuadFx) && depth == 0) return i;
  }
  return std::nullopt;
}

// The text of a character literal of rank 0 or 1, or none.
std::optional<std::string> literal_text(const Token& t) {
  const auto* v = t.get_if<Tok::Value>();
  if (!v || v->value.rank() > 1 || v->value.dtype() != DType::Char) return std::nullopt;
  const Array a = v->value.densified().to_row_major();
  std::string out;
  for (char32_t c : a.data.buf<char32_t>().as_slice()) j::append_utf8(out, c);
  return out;
}

Result<std::vector<Line>> lex_alone(const std::string& text, const ir::Rules& rules) {
  LexState st;
  RR_CHECK(lex_text(text, 0, rules, st));
  if (!st.current.empty()) st.lines.push_back(std::move(st.current));
  return std::move(st.lines);
}

// The name a ∇ line or a literal ⎕FX header defines, when it parses.
std::optional<std::string> defined_name(const Line& line, const ir::Rules& rules) {
  if (line[0].is(Tok::Kind::Del)) {
    Line header(line.begin() + 1, line.end());
    const Span s = header.empty() ? line[0].span : header[0].span;
    auto h = parse_header(header, s);
    if (h) return h->name;
    return std::nullopt;
  }
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (!line[i].is(Tok::Kind::QuadFx)) continue;
    auto text = literal_text(line[i + 1]);
    if (!text) return std::nullopt;
    auto lines = lex_alone(*text, rules);
    if (!lines || lines->size() != 1) return std::nullopt;
    auto h = parse_header((*lines)[0], line[i + 1].span);
    if (h) return h->name;
    return std::nullopt;
  }
  return std::nullopt;
}

// A ∇ definition from lines[i]; i moves past its closing ∇.
Result<ExprPtr> del_definition(std::string_view source, const std::vector<Line>& lines, size_t& i,
                               const ir::Rules& rules, KnownVerbs& known) {
  const Token& del = lines[i][0];
  Line header(lines[i].begin() + 1, lines[i].end());
  size_t end = i + 1;
  while (end < lines.size() && !is_del_line(lines[end])) ++end;
  if (end == lines.size()) return parse_error("this definition has no closing ∇", del.span);
  std::vector<Line> body;
  std::vector<std::string> texts{written_text(source, header, false)};
  for (size_t k = i + 1; k < end; ++k) {
    Line l = lines[k];
    if (l.size() > 3 && l[0].is(Tok::Kind::LBracket) && l[2].is(Tok::Kind::RBracket)) {
      const auto* n = l[1].get_if<Tok::Number>();
      if (n && n->value.rank() == 0) l.erase(l.begin(), l.begin() + 3);
    }
    texts.push_back(written_text(source, l, true));
    body.push_back(std::move(l));
  }
  const Span span = span_join(del.span, lines[end][0].span);
  i = end + 1;
  return build_tradfn(header, body, span, rules, known, std::move(texts));
}

// A top-level control block from lines[i]; i moves past it.
Result<ExprPtr> top_block(const std::vector<Line>& lines, size_t& i, const ir::Rules& rules, KnownVerbs& known) {
  size_t end = i;
  int64_t count = 0;
  for (; end < lines.size(); ++end) {
    if (opens_block(lines[end][0])) ++count;
    if (closes_block(lines[end][0])) --count;
    if (count == 0) {
      ++end;
      break;
    }
  }
  end = std::min(end, lines.size());
  std::vector<AplItem> items;
  for (size_t k = i; k < end; ++k) {
    std::optional<std::string> label;
    RR_TRY(AplItem item, to_item(lines[k], rules, known, label));
    items.push_back(std::move(item));
  }
  i = end;
  AplCursor cursor{items, 0, 0, rules};
  RR_TRY(ExprPtr e, parse_apl_control(cursor));
  // A labelled closing word (L: :EndIf) is not counted above, so the block
  // may hold lines after the structure's end: refuse rather than drop them.
  if (cursor.pos < items.size()) {
    const AplItem& left = items[cursor.pos];
    if (const auto* w = std::get_if<AplItem::Word>(&left.v))
      return parse_error(":" + std::string(w->word) + " has no matching opening word", w->span);
    return parse_error("this line follows the end of its control structure, whose closing word has a label",
                       item_span(left));
  }
  return e;
}

// Replaces each ⎕FX of literal text outside braces by the defined name,
// appending each definition to `out` first.
Result<void> replace_fx(Line& line, const ir::Rules& rules, KnownVerbs& known, std::vector<ExprPtr>& out) {
  while (auto at = top_level_fx(line)) {
    const size_t fx = *at;
    size_t end = fx + 1;
    while (end < line.size() && !line[end].is(Tok::Kind::RParen) && !line[end].is(Tok::Kind::RBracket) &&
           !line[end].is(Tok::Kind::Semi) && !line[end].is(Tok::Kind::RBrace))
      ++end;
    const char* not_literal = "⎕FX on a definition that is not literal text in the program";
    if (end == fx + 1) return fail(Error::not_yet(not_literal, line[fx].span));
    Line header;
    std::vector<Line> body;
    std::vector<std::string> texts;
    for (size_t k = fx + 1; k < end; ++k) {
      auto text = literal_text(line[k]);
      if (!text) return fail(Error::not_yet(not_literal, line[k].span));
      std::u32string chars = j::decode_lossy(*text);
      while (!chars.empty() && j::is_white_space(chars.back())) chars.pop_back();
      text->clear();
      for (char32_t c : chars) j::append_utf8(*text, c);
      texts.push_back(*text);
      RR_TRY(std::vector<Line> lexed, lex_alone(*text, rules));
      if (lexed.size() > 1) return fail(Error::not_yet("a ⋄ inside a ⎕FX line", line[k].span));
      Line l = lexed.empty() ? Line{} : std::move(lexed[0]);
      for (Token& t : l) t.span = line[k].span;
      if (k == fx + 1) {
        if (l.empty()) return parse_error("⎕FX starts with the definition's header", line[k].span);
        header = std::move(l);
      } else if (!l.empty()) {
        // A blank or comment-only text is no line and takes no number, as
        // in a ∇ body; its text stays in the definition's source.
        body.push_back(std::move(l));
      }
    }
    const Span span = span_join(line[fx].span, line[end - 1].span);
    RR_TRY(ExprPtr def, build_tradfn(header, body, span, rules, known, std::move(texts)));
    const auto* vd = def->get_if<Expr::VerbDef>();
    if (!vd) return fail(ErrorKind::Internal, "⎕FX did not build a definition");
    Token name = Token::of(Tok::Value{Array::from_str(vd->name)}, span);
    out.push_back(std::move(def));
    line.erase(line.begin() + fx + 1, line.begin() + end);
    line[fx] = std::move(name);
  }
  return {};
}

}  // namespace

std::string written_text(std::string_view source, const Line& tokens, bool keep_indent) {
  if (tokens.empty()) return {};
  size_t start = tokens.front().span.start;
  if (keep_indent && start <= source.size()) {
    size_t b = start;
    while (b > 0 && (source[b - 1] == ' ' || source[b - 1] == '\t')) --b;
    if (b == 0 || source[b - 1] == '\n') start = b;
  }
  const size_t end = std::min(tokens.back().span.end, source.size());
  if (start >= end) return {};
  std::u32string chars = j::decode_lossy(source.substr(start, end - start));
  while (!chars.empty() && j::is_white_space(chars.back())) chars.pop_back();
  std::string out;
  for (char32_t c : chars) j::append_utf8(out, c);
  return out;
}

Result<std::vector<ir::ExprPtr>> parse(const ir::SourceParts& parts, const ir::Rules& rules,
                                       const ir::KnownNames* env) {
  RR_TRY(std::vector<Line> lines, lex(parts, rules));
  KnownVerbs known;
  if (env) know_environment(*env, known);
  for (const Line& line : lines) {
    if (auto name = defined_name(line, rules); name && !known.count(*name))
      known[*name] = KnownVerb{verb::Verb::make(verb::Verb::Named{*name}), 1};
  }
  std::vector<ir::ExprPtr> out;
  for (size_t i = 0; i < lines.size();) {
    const Line& line = lines[i];
    const Token& first = line[0];
    if (opens_block(first)) {
      RR_TRY(ExprPtr block, top_block(lines, i, rules, known));
      out.push_back(std::move(block));
      continue;
    }
    if (first.is(Tok::Kind::Del)) {
      RR_TRY(ExprPtr def, del_definition(parts.text, lines, i, rules, known));
      out.push_back(std::move(def));
      continue;
    }
    if (holds_cond_then(line)) {
      RR_TRY(ExprPtr cond, parse_conditional(lines, i, rules, known));
      out.push_back(std::move(cond));
      continue;
    }
    Line copy = line;
    RR_CHECK(replace_fx(copy, rules, known, out));
    RR_TRY(auto stmt, parse_statement(std::move(copy), rules, known, false));
    if (stmt) out.push_back(std::move(*stmt));
    ++i;
  }
  return out;
}

}  // namespace rarare::frontend::apl
