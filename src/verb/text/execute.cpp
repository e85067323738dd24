// Execute: text compiled under the running program's own rules and run in its
// environment; errors inside come back prefixed, with the inner report as a
// note. Text that can name nothing compiles alike whatever the environment
// holds: its programs are kept, a few a thread, by text and rules. A J text
// that is one whole decimal number is read directly. Numbers from text reads
// blank-separated J numbers.
#include "verb/text/execute.h"

#include <memory>
#include <string>
#include <vector>

#include "fmt/display.h"
#include "frontend/j/numbers.h"
#include "fuse/fuse.h"
#include "ir/compile.h"
#include "ir/eval.h"
#include "par/thread_start.h"
#include "verb/core/env.h"

namespace rarare::verb {

namespace {

ir::Dialect dialect_of(const ir::Rules& r) {
  ir::Dialect d;
  static_cast<ir::DialectFlags&>(d) = static_cast<const ir::DialectFlags&>(r);
  d.index_origin = r.index_origin;
  d.comparison_tolerance = r.comparison_tolerance;
  d.extensions = r.extensions;
  d.trains = r.trains;
  return d;
}

std::string trimmed(std::string_view s) {
  const auto ws = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

Array empty_bool() { return Array::make(Shape::list(0), Data::empty(DType::Bool)); }

// Whether the statement that decides a J fragment's result is a definition.
bool is_definition(const ir::ExprList& stmts) {
  const ir::ExprList* list = &stmts;
  while (!list->empty()) {
    const ir::Expr& last = *list->back();
    if (const auto* el = std::get_if<ir::Expr::Elided>(&last.node)) {
      if (el->orig.empty()) return false;
      list = &el->orig;
      continue;
    }
    return std::holds_alternative<ir::Expr::VerbDef>(last.node) ||
           std::holds_alternative<ir::Expr::ModDef>(last.node) ||
           std::holds_alternative<ir::Expr::Entity>(last.node);
  }
  return false;
}

// Without a letter or a non-ASCII byte a text holds no name, no control
// word and no primitive spelled with a letter.
bool names_nothing(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

struct Compiled {
  std::string text;
  bool apl = false;
  ir::Rules rules;
  ir::ProgramRef program;
};

// The programs of recent texts that name nothing, replaced in turn.
struct CompiledTexts {
  static constexpr size_t kKept = 64;
  static constexpr size_t kLongest = 64;  // longer texts are rarely run again
  std::vector<Compiled> kept;
  size_t next = 0;

  ir::ProgramRef find(std::string_view text, bool apl, const ir::Rules& rules) const {
    for (const Compiled& c : kept)
      if (c.apl == apl && c.text == text && c.rules == rules) return c.program;
    return nullptr;
  }
  void keep(std::string_view text, bool apl, const ir::Rules& rules, ir::ProgramRef program) {
    Compiled c{std::string(text), apl, rules, std::move(program)};
    if (kept.size() < kKept) {
      kept.push_back(std::move(c));
      return;
    }
    kept[next] = std::move(c);
    next = (next + 1) % kKept;
  }
};

// On the heap: the thread-local block stays small.
CompiledTexts& compiled_texts() {
  thread_local std::unique_ptr<CompiledTexts> texts;
  if (!texts) {
    texts = std::make_unique<CompiledTexts>();
    texts->kept.reserve(CompiledTexts::kKept);
  }
  return *texts;
}
const bool kCompiledReady = par::add_thread_start([] { (void)compiled_texts(); });

Result<ir::ProgramRef> compiled(std::string_view text, bool apl, const Ctx& ctx) {
  const bool keepable = text.size() <= CompiledTexts::kLongest && names_nothing(text);
  if (keepable)
    if (ir::ProgramRef p = compiled_texts().find(text, apl, ctx.cfg.rules)) return p;
  const ir::Dialect dialect = dialect_of(ctx.cfg.rules);
  ir::SourceParts parts = ir::SourceParts::from_source(text);
  // The executed text assigns the running program's own names, which later
  // statements outside it may read: none of its definitions may be inlined.
  const fuse::KeepDefinitions keep;
  // The fragment's names of verbs, functions and operators are those its
  // environment holds now.
  ir::KnownNames known;
  const Env& env = *ctx.env;
  if (!keepable) {
    for (const auto& [name, v] : env.verbs) known.verbs.emplace_back(name, v);
    if (!apl) {
      for (const auto& [name, front] : env.mod_fronts)
        if (auto it = env.mod_classes.find(name); it != env.mod_classes.end())
          known.modifiers.push_back({name, it->second, front});
      for (size_t i = 0; i < env.depth && i < env.frames.size(); ++i)
        for (const auto& [name, value] : env.frames[i].entries)
          if (value) known.nouns.push_back(name);
      if (auto it = env.locales.find(env.current_locale()); it != env.locales.end()) {
        for (const auto& [name, value] : it->second.names) known.nouns.push_back(name);
        for (const std::string& p : it->second.path)
          if (auto pl = env.locales.find(p); pl != env.locales.end())
            for (const auto& [name, value] : pl->second.names) known.nouns.push_back(name);
      }
    }
  }
  RR_TRY(ir::ProgramRef program,
         frontend::compile_source_parts(apl ? ir::Lang::Apl : ir::Lang::J, std::move(parts), dialect, &known));
  if (keepable) compiled_texts().keep(text, apl, ctx.cfg.rules, program);
  return program;
}

}  // namespace

Error nested_error(Error inner, std::string_view text, Span span) {
  std::string note = inner.render(text);
  while (!note.empty() && (note.back() == ' ' || note.back() == '\n' || note.back() == '\t' || note.back() == '\r'))
    note.pop_back();
  Error out(inner.kind, "in the executed string: " + inner.msg, span);
  out.notes.push_back(std::move(note));
  return out;
}

Result<Array> execute_source(std::string_view text, bool apl, Ctx& ctx, Span span) {
  auto program = compiled(text, apl, ctx);
  if (!program) return fail(nested_error(std::move(program).error(), text, span));
  const ir::Program& prog = **program;
  if (!prog.params.empty())
    return fail(ErrorKind::Domain, "an executed string cannot take host data: `{name}` has nothing to bind to",
                span);
  const bool definition = !apl && is_definition(prog.statements);
  const bool shy = ctx.shy;
  auto out = ir::run_block(prog.statements, std::nullopt, ctx, nullptr);
  // An assignment's value is shy: a J fragment then yields nothing, an APL
  // one yields the value, still shy.
  const bool quiet = ctx.shy;
  ctx.shy = apl ? quiet : shy;
  if (out && quiet && !apl) out->value.reset();
  if (!out) {
    const Error& e = out.error();
    // J's execute of one undefined name answers an empty list.
    if (!apl && e.kind == ErrorKind::Value && !e.name.empty() && e.name == trimmed(text)) return empty_bool();
    return fail(nested_error(std::move(out).error(), text, span));
  }
  if (definition) return empty_bool();
  if (!out->value) {
    if (!apl) return empty_bool();
    return fail(ErrorKind::Value, "the executed string yielded no value", span);
  }
  return std::move(*out->value);
}

std::optional<Array> try_decimal_text(std::span<const char32_t> text) {
  size_t i = !text.empty() && text[0] == U'_' ? 1 : 0;
  const size_t digits = text.size() - i;
  if (digits == 0 || digits > 18) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c < U'0' || c > U'9') return std::nullopt;
    v = v * 10 + int64_t(c - U'0');
  }
  if (text[0] == U'_') v = -v;
  if (v == 0 || v == 1) return Array::scalar<uint8_t>(uint8_t(v));
  return Array::scalar_i64(v);
}

Result<Array> execute(const Array& y0, bool apl, Ctx& ctx, Span span) {
  if (!apl && y0.rank() <= 1 && y0.dtype() == DType::Char && !y0.is_sparse() && y0.count() <= 19)
    if (auto v = try_decimal_text(y0.elems<char32_t>())) return std::move(*v);
  const Array y = y0.densified().to_row_major();
  if (y.count() == 0) {
    if (!apl) return Array::make(y.shape, Data::empty(DType::Bool));
    return execute_source("", apl, ctx, span);
  }
  if (y.dtype() != DType::Char) return fail(ErrorKind::Domain, "execute reads a character list", span);
  const bool bytes = !ctx.cfg.is_apl() && !ctx.cfg.rules.extensions.j_unicode_strings;
  const std::string text = fmt::text_of(y.elems<char32_t>(), bytes);
  return execute_source(text, apl, ctx, span);
}

Result<Array> parse_numbers(const Array& x, const Array& y0, Span span) {
  if (x.count() != 1) return fail(ErrorKind::Rank, "the stand-in for an unreadable word is one value", span);
  const Array y = y0.densified().to_row_major();
  if (y.count() == 0) return Array::make(y.shape, Data::empty(DType::Bool));
  if (y.dtype() != DType::Char) return fail(ErrorKind::Domain, "reading numbers from text needs characters", span);
  const std::string text = fmt::text_of(y.elems<char32_t>(), false);
  auto r = frontend::j::numbers_from_text(text, x.densified().to_row_major());
  if (!r) return fail(ErrorKind::Domain, "the stand-in for an unreadable word is a number", span);
  return std::move(*r);
}

}  // namespace rarare::verb
