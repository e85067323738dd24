// The explain report: a plain-text account of a compiled program, its
// statements as indented trees, its verbs, control structures and fused
// kernels, with the notes of a traced run on the caller's values.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "ir/expr.h"
#include "ir/program.h"
#include "verb/core/verb.h"

namespace rarare::explain {

// The device a kernel is bound to: the binding the trace run uses, and the
// text the report's "device: " line shows (device_text below).
struct DeviceLine {
  const device::Device* binding = nullptr;
  std::string description;
};

// "cpu" without a backend; else "adapter (backend, type), computing in f64" (or f32).
std::string device_text(const std::optional<std::string>& adapter, std::string_view backend,
                        std::string_view device_type, bool f64);

// The whole report. The program runs once (output discarded, no input) when
// the values fit its parameters, or when none are given and it takes none.
// Never fails.
std::string explain(const ir::Program& program, const std::optional<std::vector<Array>>& values,
                    const DeviceLine* device = nullptr);

// The lines of one expression node and its children, at `depth`.
void expr_lines(const ir::Expr& e, size_t depth, const ir::Program& program, const ir::Recorder& rec,
                std::string& out);
// The lines of a control statement, at `depth`.
void control_lines(const ir::Control& c, size_t depth, const ir::Program& program, const ir::Recorder& rec,
                   std::string& out);
// "  → 2 3 $ integer" for a node the trace recorded; empty otherwise.
std::string note(const ir::Expr& e, const ir::Recorder& rec);
// "scalar integer", "2 3 $ float".
std::string shape_dtype(const std::vector<uint64_t>& dims, uint8_t dtype);
// A short form of a constant: its display for a short simple list, else its shape text.
std::string brief(const Array& a);
// The statement's whole text between the diamonds or line ends around its span.
std::string source_of(std::string_view source, const ir::Expr& e);

// One line per verb value, its parts one level deeper.
void verb_lines(const verb::Verb& v, size_t depth, const ir::Program& program, const ir::Recorder& rec,
                std::string& out);
void operand_lines(const verb::Operand& o, size_t depth, const ir::Program& program, const ir::Recorder& rec,
                   std::string& out);
void explicit_lines(const ir::ExplicitDef& d, size_t depth, const ir::Program& program, const ir::Recorder& rec,
                    std::string& out);
// "0 0 0", "_ _ _", "-1 _ __".
std::string ranks(const verb::RankTriple& r);

}  // namespace rarare::explain

namespace rarare::ir {

// The report of the program (Kernel.explain); `device` is the kernel's device, if any.
inline std::string explain(const Program& program, const std::optional<std::vector<Array>>& values,
                           const ::rarare::explain::DeviceLine* device = nullptr) {
  return ::rarare::explain::explain(program, values, device);
}

}  // namespace rarare::ir
