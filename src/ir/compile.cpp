// The compile entry: rules settled, the front end called, the program built.
#include "ir/compile.h"

#include <memory>
#include <utility>

#include "frontend/mod.h"

namespace rarare::frontend {

Result<ir::ProgramRef> compile_source_parts(ir::Lang lang, ir::SourceParts parts,
                                            const ir::Dialect& dialect, const ir::KnownNames* known) {
  const bool apl = lang == ir::Lang::Apl;
  RR_TRY(ir::Rules rules, dialect.rules(apl));

  std::vector<ir::ExprPtr> stmts;
  if (apl) {
    RR_TRY(stmts, apl::parse(parts, rules, known));
  } else {
    RR_TRY(stmts, j::parse(parts, rules, known));
  }

  return ir::build_program(lang, std::move(parts), rules, std::move(stmts));
}

Result<ir::ProgramRef> compile(ir::Lang lang, std::string_view source, const ir::Dialect& dialect) {
  return compile_source_parts(lang, ir::SourceParts::from_source(source), dialect);
}

Result<ir::ProgramRef> compile_parts(ir::Lang lang, const std::vector<std::string>& parts,
                                     const std::vector<std::string>& names,
                                     const ir::Dialect& dialect) {
  RR_TRY(ir::SourceParts sp, ir::SourceParts::from_parts(parts, names));
  return compile_source_parts(lang, std::move(sp), dialect);
}

}  // namespace rarare::frontend
