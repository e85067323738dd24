// The compile entry: a source split at its {name} holes, settled rules, a front end, a Program.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "array/error.h"
#include "ir/program.h"
#include "ir/rules.h"

namespace rarare::ir {

// A source split at its holes.
struct SourceParts {
  struct Literal {
    std::string text;
    size_t offset = 0;  // byte offset in `text`
  };
  struct Hole {
    size_t name = 0;    // index into `names`
    size_t offset = 0;  // byte offset of "{" in `text`
    size_t length = 0;  // name length + 2
  };
  using Segment = std::variant<Literal, Hole>;

  std::string text;                // the whole source, each hole as "{" name "}"
  std::vector<Segment> segments;   // in source order
  std::vector<std::string> names;  // distinct hole names, in order of first appearance

  // Never fails.
  static SourceParts from_source(std::string_view text);
  // Requires parts.size() == names.size() + 1; otherwise the Domain error
  // "N parts need N-1 holes".
  static Result<SourceParts> from_parts(const std::vector<std::string>& parts,
                                        const std::vector<std::string>& names);
};

// What the compile of executed text knows of the environment it runs in:
// the names that hold verbs (functions and operators in APL), each with
// its verb.
struct KnownNames {
  std::vector<std::pair<std::string, VerbRef>> verbs;
  // The names that hold nouns there (read by the J front end, whose parse
  // of a sentence depends on the class of each name).
  std::vector<std::string> nouns;
  // The named modifiers (J), in the front end's own form.
  struct Modifier {
    std::string name;
    bool conjunction = false;
    std::shared_ptr<const void> front;
  };
  std::vector<Modifier> modifiers;
};

// The statement depth a compile accepts.
inline constexpr size_t kMaxDepth = 400;

// The Limit error of the first statement deeper than kMaxDepth, if any.
Result<void> check_depth(const ExprList& statements);

// The end of every compile: the depth check, the display options of the
// language, the fusion pass and the assembled program.
Result<ProgramRef> build_program(Lang lang, SourceParts parts, const Rules& rules,
                                 ExprList statements);

}  // namespace rarare::ir

namespace rarare::frontend {

// The whole pipeline: rules, front end, depth check, fusion, Program.
// `known`, when given, names the verbs the environment holds (executed text).
Result<ir::ProgramRef> compile_source_parts(ir::Lang lang, ir::SourceParts parts,
                                            const ir::Dialect& dialect, const ir::KnownNames* known = nullptr);
Result<ir::ProgramRef> compile(ir::Lang lang, std::string_view source, const ir::Dialect& dialect);
Result<ir::ProgramRef> compile_parts(ir::Lang lang, const std::vector<std::string>& parts,
                                     const std::vector<std::string>& names,
                                     const ir::Dialect& dialect);

}  // namespace rarare::frontend
