// The APL program parse: lex the whole source, then take the lines in order
// and send each to a top-level control block, a ∇ definition, a →→
// conditional or a plain statement. Control blocks, ∇ definitions and ⎕FX
// are refused as not supported until tradfns and control structures land;
// so are the names they would enter before the lines that use them.
#include "frontend/apl/program.h"

#include <algorithm>

#include "frontend/apl/lexer.h"
#include "frontend/apl/statement.h"
#include "frontend/j/unicode_class.h"
#include "frontend/mod.h"

namespace rarare::frontend::apl {

namespace {

bool opens_block(const Token& t) {
  const auto* w = t.get_if<Tok::ControlWord>();
  if (!w) return false;
  const std::string_view word = w->word;
  return word == "If" || word == "For" || word == "While" || word == "Repeat" || word == "Select";
}

bool holds_cond_then(const Line& line) {
  return std::any_of(line.begin(), line.end(), [](const Token& t) { return t.is(Tok::Kind::CondThen); });
}

// The first ⎕FX outside braces, or null.
const Token* top_level_fx(const Line& line) {
  size_t depth = 0;
  for (const Token& t : line) {
    if (t.is(Tok::Kind::LBrace)) ++depth;
    if (t.is(Tok::Kind::RBrace) && depth > 0) --depth;
    if (t.is(Tok::Kind::QuadFx) && depth == 0) return &t;
  }
  return nullptr;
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

Result<std::vector<ir::ExprPtr>> parse(const ir::SourceParts& parts, const ir::Rules& rules) {
  RR_TRY(std::vector<Line> lines, lex(parts, rules));
  KnownVerbs known;
  std::vector<ir::ExprPtr> out;
  for (size_t i = 0; i < lines.size();) {
    const Line& line = lines[i];
    const Token& first = line[0];
    if (opens_block(first))
      return fail(Error::not_yet("the control structure :" + std::string(first.get_if<Tok::ControlWord>()->word),
                                 first.span));
    if (first.is(Tok::Kind::Del)) return fail(Error::not_yet("a ∇ definition", first.span));
    if (holds_cond_then(line)) {
      RR_TRY(ir::ExprPtr cond, parse_conditional(lines, i, rules, known));
      out.push_back(std::move(cond));
      continue;
    }
    if (const Token* fx = top_level_fx(line)) return fail(Error::not_yet("⎕FX", fx->span));
    RR_TRY(auto stmt, parse_statement(line, rules, known, false));
    if (stmt) out.push_back(std::move(*stmt));
    ++i;
  }
  return out;
}

}  // namespace rarare::frontend::apl
