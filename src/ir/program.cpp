// Assembling a compiled program, its debug form and the interrupt error.
#include "ir/program.h"

#include <utility>

#include "fuse/fuse.h"
#include "ir/compile.h"

namespace rarare::ir {

namespace {

// Assembles a program from its statements and source parts, rejecting statements nested too deeply
// before it fills any field. Fusing and lean planning come last, since the plan is drawn from the
// finished statements, rules and display. The interrupt error is made and recognised through this
// one text.
constexpr std::string_view kInterrupted = "the run was interrupted";

}  // namespace

Result<void> check_depth(const ExprList& statements) {
  for (const auto& s : statements) {
    // A null statement is skipped, and a depth equal to kMaxDepth still passes. The message spells
    // the limit as text, so the two change together.
    if (s && s->depth() > kMaxDepth) {
      return fail(ErrorKind::Limit, "this program nests more than 400 applications deep", s->span);
    }
  }
  return {};
}

Result<ProgramRef> build_program(Lang lang, SourceParts parts, const Rules& rules,
                                 ExprList statements) {
  RR_CHECK(check_depth(statements));
  auto prog = std::make_shared<Program>();
  prog->statements = std::move(statements);
  prog->params.reserve(parts.names.size());
  for (auto& n : parts.names) prog->params.push_back(ParamSpec{std::move(n)});
  prog->source = std::move(parts.text);
  prog->display = DisplayOptions::for_lang(lang, rules);
  prog->rules = rules;
  prog->lang = lang;
  fuse::fuse_program(*prog);
  // The lean plan holds raw pointers into the statements' nodes, so nothing may replace those
  // nodes after this call.
  plan_lean(*prog);
  return ProgramRef(std::move(prog));
}

std::string Program::debug() const {
  std::string out = "Program { statements: [";
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i) out += ", ";
    out += statements[i] ? statements[i]->debug() : "None";
  }
  out += "], params: [";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    out += "ParamSpec { name: \"" + params[i].name + "\" }";
  }
  out += "], lang: ";
  out += lang_name(lang);
  out += " }";
  return out;
}

Error interrupt_error() { return Error(ErrorKind::Internal, std::string(kInterrupted)); }

// The kind alone would not do, as other internal errors share it.
bool is_interrupt(const Error& e) { return e.kind == ErrorKind::Internal && e.msg == kInterrupted; }

}  // namespace rarare::ir
