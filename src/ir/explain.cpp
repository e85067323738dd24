// The explain report: the source, the parameters, what fusion inlined, the
// device, then each statement as an indented tree (two blanks per level),
// with the notes of the trace run and the error that stopped it.
#include "ir/explain.h"

#include <charconv>
#include <functional>

#include "fmt/display.h"
#include "fuse/fuse.h"
#include "verb/core/env.h"

namespace rarare::explain {

namespace {

using ir::Expr;
using verb::Verb;

// shape_dtype indexes this by a dtype's number, so the order here must follow the numbering of
// DType: number 4 prints as "float". A number past the end prints as "?".
constexpr std::string_view kTypeNames[] = {"boolean", "integer", "extended", "rational", "float",
                                           "complex", "character", "symbol", "boxed"};

// Indexed by the reason of a node's note. The last entry also serves for a reason past the end,
// and kernel_note reaches it by the literal index 6, so an entry added or removed here needs that
// index changed with it.
constexpr std::string_view kDeclines[] = {
    "the inputs need agreement or are all scalars",
    "there is nothing to compute",
    "the reduction needs one axis of two or more items",
    "no single working type holds every step exactly",
    "an integer step left 64-bit range",
    "the window does not fit the axis, or the inputs are not aligned with it",
    "the chain ran instead",
};

std::string indent(size_t depth) { return std::string(2 * depth, ' '); }

// Adds exactly one line break, so the text handed in carries none at its end.
void line(std::string& out, size_t depth, std::string_view text) {
  out += indent(depth);
  out += text;
  out += '\n';
}

// A labelled block: its label line, then its statements two levels deeper.
void block(std::string& out, size_t depth, std::string_view label, const ir::ExprList& stmts,
           const ir::Program& p, const ir::Recorder& rec) {
  // The two blanks put the label one level below the node that owns it. At depth 1 the node stands
  // after 2 blanks, the label after 4 and the statements after 6.
  line(out, depth, "  " + std::string(label) + ":");
  // Null statements are passed over, and an empty list leaves the label line standing alone.
  for (const auto& s : stmts)
    if (s) expr_lines(*s, depth + 2, p, rec, out);
}

// The counterpart of block for a single expression. The label is written even when the expression
// is null, so the reader still sees that the place exists.
void one(std::string& out, size_t depth, std::string_view label, const ir::Expr* e, const ir::Program& p,
         const ir::Recorder& rec) {
  line(out, depth, "  " + std::string(label) + ":");
  if (e) expr_lines(*e, depth + 2, p, rec, out);
}

void one(std::string& out, size_t depth, std::string_view label, const ir::ExprPtr& e, const ir::Program& p,
         const ir::Recorder& rec) {
  one(out, depth, label, e.get(), p, rec);
}

// Without a precision argument, to_chars gives the fewest digits that read back as the same
// double, here never in exponent form: 1e-5 gives 0.00001. The longest such text of a finite
// double is under 330 characters, so 512 bytes are enough; the "?" covers a failed conversion.
std::string shortest(double x) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The two infinite ranks are tested first, since they would otherwise come out as plain numbers.
std::string rank_text(int64_t r) {
  if (r == verb::kInfRank) return "_";
  if (r == -verb::kInfRank) return "__";
  // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t would
  // overflow. For r = -1 the subtraction 0 - (2^64 - 1) wraps to 1, giving "-1"; for the smallest
  // value it gives 2^63.
  if (r < 0) return "-" + std::to_string(static_cast<uint64_t>(0) - static_cast<uint64_t>(r));
  return std::to_string(r);
}

// The display settings for constants inside the report. They are fixed here and not taken from the
// program, so a constant is shown the same way whatever settings the program runs under. Built
// once, on the first call, and shared from then on.
const ir::DisplayOptions& brief_display() {
  static const ir::DisplayOptions d = [] {
    ir::Rules rules = ir::Rules::defaults();
    // The rules have to be settled before for_lang reads them; the three fields after it are then
    // set on the finished options.
    rules.extensions = Extensions{};
    ir::DisplayOptions o = ir::DisplayOptions::for_lang(ir::Lang::J, rules);
    o.minus = U'_';
    o.complex = U'j';
    o.precision = 6;
    return o;
  }();
  return d;
}

// The code points Unicode gives the White_Space property. The zero-width space (0x200b) and the
// byte order mark (0xfeff) do not have it, so trimming leaves them in place.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The length of the UTF-8 character that starts at s[i], and its value.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  // Needs i < s.size(). The lead byte alone decides the length; the bytes after it are not checked
  // to be continuation bytes.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  // A character cut off by the end of the text counts as one byte with that byte as its value.
  // This keeps the loop below from reading past the end, and callers still move on by at least
  // one.
  if (i + len > s.size()) {
    len = 1;
    return c;
  }
  // The mask drops the length bits of the lead byte, and each later byte then adds six bits. For
  // e3 80 80: e3 & 0f is 3, then 3 << 6 is 0xc0, then 0xc0 << 6 is 0x3000, the ideographic space.
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return v;
}

// Returns a view into s, so it lives no longer than the text behind s. A text of blanks only comes
// back empty: the first loop carries b to the end and the second then has nothing to do.
std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    if (!is_space(decode_at(s, b, len))) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // e - 1 is the last byte of a character, which may be a continuation byte (bits 10xxxxxx).
    // Stepping back over those finds the lead byte, so a three-byte blank is dropped whole; the
    // stop at b keeps the search inside what the first loop left.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    size_t len;
    if (!is_space(decode_at(s, start, len))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Writes no line break: the text goes at the end of the fused node's own line, and the caller ends
// that line.
void kernel_note(const Expr& e, const ir::Recorder& rec, std::string& out) {
  auto it = rec.find(&e);
  // Nothing is written for a node the trace left no note on, as in a report without a run, nor for
  // a kernel state of 2. State 1 means it ran; other states are reported as declined, with the
  // reason.
  if (it == rec.end() || it->second.kernel == 2) return;
  const ir::Note& n = it->second;
  if (n.kernel == 1) {
    out += "  [kernel ran";
  } else {
    out += "  [kernel declined: ";
    // The bound check makes a reason this table does not know read as "the chain ran instead".
    out += kDeclines[n.reason < std::size(kDeclines) ? n.reason : 6];
  }
  if (n.placement) out += "; " + *n.placement;
  out += ']';
}

// Tries the alternatives one after another, the inverse being what remains.
std::string power_text(const verb::Power& p) {
  if (auto* t = std::get_if<verb::power::Times>(&p)) return "power (" + std::to_string(t->n) + " times)";
  if (std::holds_alternative<verb::power::Converge>(p)) return "power (to convergence)";
  if (auto* e = std::get_if<verb::power::Each>(&p))
    return "power (" + std::to_string(e->counts.size()) + " counts, framed)";
  if (auto* t = std::get_if<verb::power::Trace>(&p)) return "power (a boxed " + std::to_string(t->n) + ", framed)";
  if (std::holds_alternative<verb::power::ConvergeTrace>(p)) return "power (every result to convergence)";
  // std::get throws when the variant holds something else, so a new kind of power needs its own
  // test above this line.
  const auto& inv = std::get<verb::power::Inverse>(p);
  return "power (the inverse, " + std::to_string(inv.n) + " times)";
}

// Joins a set of lambdas into one callable, so that std::visit picks the lambda by the type of the
// node. std::visit must be callable for every alternative, so a node kind added without a lambda
// for it stops the build and is not silently left out of the report.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

}  // namespace

// Without an adapter the answer is "cpu" and the other arguments are not looked at. Otherwise it
// reads as the name, then the backend and device type in brackets, then the float width.
std::string device_text(const std::optional<std::string>& adapter, std::string_view backend,
                        std::string_view device_type, bool f64) {
  if (!adapter) return "cpu";
  return *adapter + " (" + std::string(backend) + ", " + std::string(device_type) + "), computing in " +
         (f64 ? "f64" : "f32");
}

// Dimensions 2 and 3 with dtype number 4 give "2 3 $ float"; no dimensions at all give "scalar
// float". An axis of length 0 is still an axis, so an empty list gives "0 $ float".
std::string shape_dtype(const std::vector<uint64_t>& dims, uint8_t dtype) {
  std::string_view type = dtype < std::size(kTypeNames) ? kTypeNames[dtype] : "?";
  if (dims.empty()) return "scalar " + std::string(type);
  std::string out;
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(dims[i]);
  }
  return out + " $ " + std::string(type);
}

// Keeps any constant to a single line of the report. Scalars and lists of up to 6 items are shown
// by value; a list of 7, a table or a boxed array is shown by shape and type only. The rank is
// tested before shape[0] is read, as a scalar has no first axis.
std::string brief(const Array& a) {
  if (a.dtype() != DType::Box && (a.rank() == 0 || (a.rank() == 1 && a.shape[0] < 7))) {
    std::string text = fmt::format_array(a, brief_display());
    // The formatter's trailing blanks and line breaks go first, and line breaks left inside become
    // blanks, because callers put more text after this on the same line.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
      text.pop_back();
    for (char& c : text)
      if (c == '\n') c = ' ';
    return text;
  }
  return shape_dtype(a.shape.to_vec(), static_cast<uint8_t>(a.dtype()));
}

// The recorder is keyed by the address of a node, so the tree being printed has to be the very one
// that was traced; a copy of it would find no notes. A node without a note gives an empty string,
// which callers append unconditionally.
std::string note(const Expr& e, const ir::Recorder& rec) {
  auto it = rec.find(&e);
  if (it == rec.end()) return {};
  std::string out = "  \u2192 " + shape_dtype(it->second.dims, it->second.dtype);
  if (it->second.col_major) out += ", column-major";
  return out;
}

// Widens the node's span to the whole sentence around it: back to the line start or the nearest
// diamond before it, and on to the next diamond or the line end. In "x =: 1 ⋄ y =: 2", a span
// inside the second part gives "y =: 2".
std::string source_of(std::string_view src, const Expr& e) {
  const size_t start = e.span.start, end = e.span.end;
  // An empty span, or one that reaches past the source, gives an empty excerpt, which callers
  // leave out. The offsets used below rely on this check to stay in range.
  if (start >= end || end > src.size()) return {};
  size_t ls = 0;
  // The search starts at the byte just before the span. With start at 0, start - 1 would wrap
  // round to npos and search the whole source from its end, so that case keeps the line start at
  // 0.
  if (start > 0)
    if (size_t nl = src.rfind('\n', start - 1); nl != std::string_view::npos) ls = nl + 1;
  size_t le = src.find('\n', end);
  if (le == std::string_view::npos) le = src.size();
  constexpr std::string_view kDiamond = "\u22c4";
  size_t ss = ls;
  // Only the text before the span is searched here, and only the text after it below, so a diamond
  // within the span itself does not cut the sentence. The full byte length of the diamond is
  // added, three bytes in UTF-8, so the excerpt starts on a whole character.
  if (size_t d = src.substr(ls, start - ls).rfind(kDiamond); d != std::string_view::npos) ss = ls + d + kDiamond.size();
  size_t se = le;
  if (size_t d = src.substr(end, le - end).find(kDiamond); d != std::string_view::npos) se = end + d;
  return std::string(trim_unicode(src.substr(ss, se - ss)));
}

// Ranks of infinity, 0 and 1 come out as "_ 0 1".
std::string ranks(const verb::RankTriple& r) {
  return rank_text(r[0]) + " " + rank_text(r[1]) + " " + rank_text(r[2]);
}

// Writes one head line for the node, its trace note at the end, then its children further in. It
// calls itself, control_lines and verb_lines, so the whole tree below e is written in one
// depth-first walk. Everything is appended to out, and nothing in the program or recorder is
// changed.
void expr_lines(const Expr& e, size_t depth, const ir::Program& p, const ir::Recorder& rec, std::string& out) {
  const std::string I = indent(depth);
  // Looked up once for whichever branch is taken. Control nodes, elided sentences and definitions
  // named at parse time do not print it.
  const std::string N = note(e, rec);
  std::visit(
      Overload{
          [&](const Expr::Const& k) { out += I + "const " + brief(k.value) + N + "\n"; },
          [&](const Expr::Param& k) {
            // The index is checked against the parameter list, so an unmatched one prints as {?}.
            const std::string name = k.index < p.params.size() ? p.params[k.index].name : "?";
            out += I + "{" + name + "}" + N + "\n";
          },
          [&](const Expr::Name& k) { out += I + "name " + k.name + N + "\n"; },
          [&](const Expr::Assign& k) {
            out += I + "assign " + k.name + N;
            // The leading middle dot of the name is the sole sign used here that the fusion pass
            // made the assignment.
            if (k.name.starts_with("\u00b7"))
              out += "  [introduced by the fusion pass; the elided value's errors are guarded here]";
            out += '\n';
            if (k.value) expr_lines(*k.value, depth + 1, p, rec, out);
          },
          [&](const Expr::AssignMany& k) {
            std::string names;
            for (size_t i = 0; i < k.names.size(); ++i) names += (i ? " " : "") + k.names[i];
            out += I + "assign (" + names + ")" + N + "\n";
            if (k.value) expr_lines(*k.value, depth + 1, p, rec, out);
          },
          [&](const Expr::AmendIndex& k) {
            std::string slots;
            // A null slot is an axis left out of the index. It prints as nothing between the
            // semicolons, so a first and third index with the second left out read "[i;;i]".
            for (size_t i = 0; i < k.slots.size(); ++i) slots += std::string(i ? ";" : "") + (k.slots[i] ? "i" : "");
            out += I + "amend " + k.name + "[" + slots + "]" + N + "\n";
            // Only the filled slots get a subtree. They share the label "index" and keep their
            // order, so the head line above tells which axis each belongs to.
            for (const auto& s : k.slots)
              if (s) one(out, depth, "index", s, p, rec);
            one(out, depth, "value", k.value, p, rec);
          },
          [&](const Expr::Control& k) {
            // The construct writes its own head line, at this same depth and with no trace note.
            if (k.control) control_lines(*k.control, depth, p, rec, out);
          },
          [&](const Expr::Monad& k) {
            out += I + "monad " + (k.verb ? k.verb->name() : "?") + N + "\n";
            // The verb's tree comes before its arguments, here and for a dyad, and stands one
            // level in without a label.
            if (k.verb) verb_lines(*k.verb, depth + 1, p, rec, out);
            one(out, depth, "y", k.y, p, rec);
          },
          [&](const Expr::Dyad& k) {
            out += I + "dyad " + (k.verb ? k.verb->name() : "?") + N + "\n";
            if (k.verb) verb_lines(*k.verb, depth + 1, p, rec, out);
            one(out, depth, "x", k.x, p, rec);
            one(out, depth, "y", k.y, p, rec);
          },
          [&](const Expr::PrintPass& k) {
            out += I + "print and pass on" + (k.bare ? " (no line break)" : "") + N + "\n";
            if (k.value) expr_lines(*k.value, depth + 1, p, rec, out);
          },
          [&](const Expr::Input& k) {
            out += I + (k.eval ? "reads stdin and runs the line" : "reads stdin") + N + "\n";
          },
          [&](const Expr::Fused& k) {
            out += I + "fused kernel (" + fuse::summary_text(k) + ")" + N;
            // The kernel's fate belongs on the head line, after the value note, so the line break
            // is added only after this call.
            kernel_note(e, rec, out);
            out += '\n';
            // Inputs are numbered from 0, unlike sentences, arms and cases, which are numbered
            // from 1.
            for (size_t i = 0; i < k.inputs.size(); ++i) one(out, depth, "in " + std::to_string(i), k.inputs[i], p, rec);
            // The unfused expression is printed in full as well, with its own notes wherever the
            // recorder has any for its nodes.
            one(out, depth, "falls back to", k.source(), p, rec);
          },
          [&](const Expr::Elided& k) {
            // The replaced sentences are shown as source text and not as trees. Those that are
            // null or have no usable span are left out, though the heading stays.
            out += I + "the fusion pass rewrote the sentences below; it was:\n";
            for (const auto& s : k.orig) {
              if (!s) continue;
              std::string text = source_of(p.source, *s);
              if (!text.empty()) out += I + "  " + text + "\n";
            }
          },
          [&](const Expr::VerbDef& k) {
            out += I + "verb definition " + k.name + " = " + (k.verb ? k.verb->name() : "?") +
                   "  [named at parse time; no runtime work]\n";
            if (k.verb) verb_lines(*k.verb, depth + 1, p, rec, out);
          },
          [&](const Expr::ModDef& k) {
            out += I + (k.conjunction ? "conjunction" : "adverb") + " definition " + k.name + " = " + k.spelling +
                   "  [named at parse time; no runtime work]\n";
          },
          [&](const Expr::Entity& k) { out += I + "entity " + brief(k.value) + N + "\n"; },
      },
      e.node);
}

// Each construct writes a head line at depth, and its parts go through block or one, which place
// the labels and statements further in. The head lines carry no trace note: shapes appear only on
// the expressions inside.
void control_lines(const ir::Control& c, size_t depth, const ir::Program& p, const ir::Recorder& rec,
                   std::string& out) {
  std::visit(
      Overload{
          [&](const ir::Control::If& k) {
            line(out, depth, "if \u2014 " + std::to_string(k.arms.size()) + " arm(s)");
            for (size_t i = 0; i < k.arms.size(); ++i) {
              const std::string n = std::to_string(i + 1);
              // An arm may have no test. Its body is still printed under the arm's own number, so
              // the numbers of tests and bodies stay matched.
              if (k.arms[i].test) block(out, depth, "test " + n, *k.arms[i].test, p, rec);
              block(out, depth, "body " + n, k.arms[i].body, p, rec);
            }
            if (k.otherwise) block(out, depth, "else", *k.otherwise, p, rec);
          },
          [&](const ir::Control::While& k) {
            // Two flags give four forms: whether the body runs before the first test, and whether
            // the loop ends when the test holds or when it fails. The test is printed first in all
            // four, even where the body runs first.
            const char* word = k.body_first ? (k.until ? "repeat until" : "while, body first")
                                            : (k.until ? "until" : "while");
            line(out, depth, word);
            block(out, depth, "test", k.test, p, rec);
            block(out, depth, "body", k.body, p, rec);
          },
          [&](const ir::Control::For& k) {
            std::string head = "for over items";
            // The names decide the heading. None leaves it as it is; one, say i, adds "item in i,
            // index in i_index"; two or more are the parts each item is split into, and no index
            // is mentioned.
            if (k.names.size() == 1) {
              head += ", item in " + k.names[0] + ", index in " + k.names[0] + "_index";
            } else if (k.names.size() > 1) {
              head += ", item taken apart into";
              for (const auto& n : k.names) head += " " + n;
            }
            line(out, depth, head);
            one(out, depth, "source", k.source, p, rec);
            block(out, depth, "body", k.body, p, rec);
          },
          [&](const ir::Control::Select& k) {
            line(out, depth, "select \u2014 " + std::to_string(k.cases.size()) + " case(s), matched with -:");
            one(out, depth, "subject", k.subject, p, rec);
            for (size_t i = 0; i < k.cases.size(); ++i) {
              const std::string n = std::to_string(i + 1);
              const ir::Branch& b = k.cases[i];
              // A case with a null test and one with an empty list of tests are both the default.
              // The line is written directly, with the same two leading blanks that block puts
              // before its labels, so it lines up with the other cases.
              if (!b.test || b.test->empty()) {
                line(out, depth, "  case " + n + " (default):");
              } else {
                block(out, depth, "case " + n, *b.test, p, rec);
              }
              block(out, depth, "body " + n + (b.fall_through ? " (falls through)" : ""), b.body, p, rec);
            }
          },
          [&](const ir::Control::Try& k) {
            line(out, depth, "try");
            // All three parts are labelled even when they are empty, so an empty catch shows as a
            // label with nothing under it.
            block(out, depth, "body", k.body, p, rec);
            block(out, depth, "catch", k.catch_, p, rec);
            block(out, depth, "catcht", k.catcht, p, rec);
          },
          [&](const ir::Control::Return&) { line(out, depth, "return"); },
          [&](const ir::Control::Break&) { line(out, depth, "break"); },
          [&](const ir::Control::Continue&) { line(out, depth, "continue"); },
          [&](const ir::Control::Throw&) { line(out, depth, "throw"); },
          [&](const ir::Control::Branch& k) {
            line(out, depth, "branch \u2192");
            if (k.target) expr_lines(*k.target, depth + 1, p, rec, out);
          },
          [&](const ir::Control::BranchBy& k) {
            line(out, depth, "branch \u2192 this many lines on, when the test holds");
            // Neither subtree has a label, so their order tells them apart: the line count first,
            // then the test.
            if (k.by) expr_lines(*k.by, depth + 1, p, rec, out);
            if (k.test) expr_lines(*k.test, depth + 1, p, rec, out);
          },
          [&](const ir::Control::Label& k) { line(out, depth, "label " + k.name); },
          [&](const ir::Control::Goto& k) { line(out, depth, "goto " + k.name); },
          [&](const ir::Control::Guard& k) {
            line(out, depth, "guard \u2014 the dfn's answer when it holds");
            block(out, depth, "test", k.test, p, rec);
            block(out, depth, "body", k.body, p, rec);
          },
          [&](const ir::Control::Cond& k) {
            line(out, depth, "conditional \u2192\u2192 \u2026 \u2190\u2192 \u2026 \u2190\u2190");
            block(out, depth, "test", k.test, p, rec);
            block(out, depth, "body", k.body, p, rec);
            block(out, depth, "otherwise", k.otherwise, p, rec);
          },
      },
      c.node);
}

// A function operand is written as a verb tree at the given depth, or not at all when its pointer
// is null. An array operand gets a bare line that does not show its value.
void operand_lines(const verb::Operand& o, size_t depth, const ir::Program& p, const ir::Recorder& rec,
                   std::string& out) {
  if (o.is_func()) {
    if (o.func()) verb_lines(*o.func(), depth, p, rec, out);
    return;
  }
  line(out, depth, "an array operand");
}

void explicit_lines(const ir::ExplicitDef& d, size_t depth, const ir::Program& p, const ir::Recorder& rec,
                    std::string& out) {
  // The left argument is optional: a definition with only a right argument names that one alone.
  std::string args = "arguments " + (d.left ? *d.left + " and " + d.right : d.right);
  line(out, depth, args + "; body of " + std::to_string(d.body.size()) + " sentence(s)");
  if (d.result) line(out, depth, "result read from " + *d.result);
  if (!d.locals.empty()) {
    std::string locals = "declared local: ";
    for (size_t i = 0; i < d.locals.size(); ++i) locals += (i ? ", " : "") + d.locals[i];
    line(out, depth, locals);
  }
  for (size_t i = 0; i < d.body.size(); ++i) {
    // The heading is written even for a null sentence, so the numbers match positions in the body.
    line(out, depth, "sentence " + std::to_string(i + 1) + ":");
    if (d.body[i]) expr_lines(*d.body[i], depth + 1, p, rec, out);
  }
}

// Describes a verb and, below it, the verbs it is built from. The visitor returns only the head
// text and collects the operands, because the head line, which also needs the ranks, has to be
// written before any of them.
void verb_lines(const Verb& v, size_t depth, const ir::Program& p, const ir::Recorder& rec, std::string& out) {
  std::vector<const Verb*> subs;
  // Null operands are dropped here, so the branches below can pass theirs on without testing them.
  // The order of the calls is the order in which the subtrees are printed.
  auto sub = [&](const verb::VerbPtr& u) {
    if (u) subs.push_back(u.get());
  };
  auto list = [&](const std::vector<verb::VerbPtr>& l) {
    for (const auto& u : l) sub(u);
  };
  // Sub-lines that are not plain verbs: written after the head line.
  std::function<void()> tail;
  const std::string text = std::visit(
      Overload{
          [&](const verb::Prim& k) -> std::string {
            return std::string(k.name) + " primitive" + (k.monad.is(verb::MonadTag::ReadStream) ? " (reads stdin)" : "");
          },
          [&](const Verb::Constant& k) -> std::string { return "the constant verb answering " + brief(k.noun); },
          [&](const Verb::Rank& k) -> std::string {
            sub(k.u);
            return "rank \"" + ranks(k.ranks.r);
          },
          [&](const Verb::Reduce& k) -> std::string {
            sub(k.u);
            return "reduce (insert between items)";
          },
          [&](const Verb::NWise& k) -> std::string {
            sub(k.u);
            return "reduce (insert between items); n-wise with a left argument";
          },
          [&](const Verb::Windowed& k) -> std::string {
            sub(k.u);
            // Prefix and suffix windows are named; whatever other kind there is reads as "scan".
            return k.kind == verb::WindowKind::Prefix   ? "windowed over prefixes"
                   : k.kind == verb::WindowKind::Suffix ? "windowed over suffixes"
                                                        : "scan";
          },
          [&](const Verb::Commute& k) -> std::string {
            sub(k.u);
            return "commute (swap the arguments)";
          },
          [&](const Verb::PowerN& k) -> std::string {
            sub(k.u);
            return power_text(k.power);
          },
          [&](const Verb::Fork& k) -> std::string {
            sub(k.f), sub(k.g), sub(k.h);
            return "fork (f y) g (h y)";
          },
          [&](const Verb::NounFork& k) -> std::string {
            sub(k.g), sub(k.h);
            return "fork with the noun " + brief(k.n);
          },
          [&](const Verb::Hook& k) -> std::string {
            sub(k.f), sub(k.g);
            return "hook y f (g y)";
          },
          [&](const Verb::Atop& k) -> std::string {
            sub(k.u), sub(k.v);
            return k.kind == verb::AtopKind::Cap ? "capped fork f (g y)" : "atop f (g y)";
          },
          [&](const Verb::Compose& k) -> std::string {
            sub(k.u), sub(k.v);
            return "compose (g x) f (g y)";
          },
          [&](const Verb::BondLeft& k) -> std::string {
            sub(k.v);
            return "bond, left argument " + brief(k.n);
          },
          [&](const Verb::BondRight& k) -> std::string {
            sub(k.u);
            return "bond, right argument " + brief(k.n);
          },
          [&](const Verb::Each& k) -> std::string {
            sub(k.u);
            return k.mode == verb::EncloseMode::Always ? "each (open, apply, box again)"
                                                       : "each (open, apply, enclose again)";
          },
          [&](const Verb::UnderRavel& k) -> std::string {
            sub(k.u);
            return "under ravel (flatten, apply, put the shape back)";
          },
          [&](const Verb::Fit& k) -> std::string {
            sub(k.u);
            // Goes through shortest because std::to_string keeps only six decimals: a tolerance of
            // 1e-11 would print there as 0.000000.
            return "fit !." + shortest(k.tol) + " (comparison tolerance)";
          },
          [&](const Verb::Fill& k) -> std::string {
            sub(k.u);
            return "fit !." + k.fill.text() + " (the element a value runs out into)";
          },
          [&](const Verb::Amend& k) -> std::string {
            return "amend at " + std::to_string(k.m.count()) + " index(es)";
          },
          [&](const Verb::Choose& k) -> std::string {
            return "select between two arguments by a " + std::to_string(k.m.count()) + "-position mask";
          },
          [&](const Verb::AmendVerb& k) -> std::string {
            sub(k.u);
            return "amend at the indices a verb computes";
          },
          [&](const Verb::AmendGerund& k) -> std::string {
            list(k.verbs);
            return "gerund amend } (the replacement, the indices, the array)";
          },
          [&](const Verb::ShiftFill& k) -> std::string {
            return "shift, filling with " + std::to_string(k.fill.count()) + " atom(s)";
          },
          [&](const Verb::Memo& k) -> std::string {
            sub(k.u);
            return "memo M. (answers repeat from a cache)";
          },
          [&](const Verb::Level& k) -> std::string {
            sub(k.u);
            return std::string(k.spread ? "spread S:" : "level L:") + " at boxing level " +
                   std::to_string(k.levels.r[0]);
          },
          [&](const Verb::Characteristics& k) -> std::string {
            sub(k.u);
            return "characteristics b. (answers about the verb)";
          },
          [&](const Verb::Before& k) -> std::string {
            sub(k.f), sub(k.g);
            return "before \u235b (the left argument is prepared)";
          },
          [&](const Verb::UserDerived& k) -> std::string {
            // Picking the body can fail, find nothing, or give a null verb, so each layer is
            // tested before the next is opened. In those cases no body is listed, but the head
            // line and the operands still are.
            if (k.def)
              if (auto picked = k.def->pick(k.alpha, k.omega); picked && *picked && **picked) sub(**picked);
            // Runs after this visit has returned, once the head line and the subtrees are out. The
            // depth is worked out now and stored in the closure. The right operand, when there is
            // one, is written before the left.
            tail = [&, d = depth + 1]() {
              if (k.omega) operand_lines(*k.omega, d, p, rec, out);
              operand_lines(k.alpha, d, p, rec, out);
            };
            return "a user-written operator with its operands";
          },
          [&](const Verb::KeyPairs& k) -> std::string {
            sub(k.u);
            return "key \u2338 (each key with what shares it)";
          },
          [&](const Verb::Key& k) -> std::string {
            sub(k.u);
            return "key / oblique";
          },
          [&](const Verb::Cut& k) -> std::string {
            sub(k.u);
            return "cut ;." + std::to_string(k.kind);
          },
          [&](const Verb::PowerV& k) -> std::string {
            sub(k.u), sub(k.v);
            return "power, count from a verb";
          },
          [&](const Verb::PowerUntil& k) -> std::string {
            sub(k.f), sub(k.g);
            return "power, until a test holds";
          },
          [&](const Verb::AlongAxis& k) -> std::string {
            sub(k.u);
            return "along axis " + k.axis.text();
          },
          [&](const Verb::Explicit& k) -> std::string {
            // The body is put off until the head line is written. Verbs inside it come back
            // through verb_lines, but a self-reference or a named verb is written as one line and
            // not followed, so a definition that calls itself by either does not keep this walk
            // going for ever.
            if (k.def) tail = [&, d = depth + 1]() { explicit_lines(*k.def, d, p, rec, out); };
            return "explicit definition " + (k.def ? k.def->name : std::string("?"));
          },
          [&](const Verb::SelfRef&) -> std::string { return "self-reference (the definition it stands in)"; },
          [&](const Verb::Named& k) -> std::string { return "verb named " + k.name + ", resolved when it is applied"; },
          [&](const Verb::Ambivalent& k) -> std::string {
            sub(k.u), sub(k.v);
            return "monad-dyad pair : (the monad first, then the dyad)";
          },
          [&](const Verb::WithObverse& k) -> std::string {
            sub(k.u), sub(k.v);
            return "verb with a declared obverse :.";
          },
          [&](const Verb::Agenda& k) -> std::string {
            list(k.gerund);
            sub(k.selector);
            return "agenda @. over " + std::to_string(k.gerund.size()) + " verbs";
          },
          [&](const Verb::Adverse& k) -> std::string {
            sub(k.u), sub(k.v);
            return "adverse :: (the second verb answers a refusal)";
          },
          [&](const Verb::Hypergeometric&) -> std::string { return "hypergeometric H. (a series)"; },
          [&](const Verb::Fold& k) -> std::string {
            sub(k.u), sub(k.v);
            // The first mark after F tells whether every result is kept (:) or the last one (.),
            // the second whether items are taken from the back (:) or the front (.). A single fold
            // from the back thus reads "fold F.:".
            return std::string("fold F") + (k.multiple ? ":" : ".") + (k.reverse ? ":" : ".") + " (" +
                   (k.multiple ? "every" : "the last") + " result" + (k.multiple ? "s" : "") +
                   ", items taken from the " + (k.reverse ? "back" : "front") + ")";
          },
          [&](const Verb::FoldStop& k) -> std::string {
            sub(k.cond);
            return "fold stop Z: (control " + std::to_string(k.control) + ")";
          },
          [&](const Verb::Beside& k) -> std::string {
            sub(k.f), sub(k.g);
            return "beside \u2218 (the right argument is prepared)";
          },
          [&](const Verb::At& k) -> std::string {
            // Either side may be an array. Only function sides get a subtree, while the head line
            // names both.
            if (k.left.is_func()) sub(k.left.func());
            if (k.right.is_func()) sub(k.right.func());
            return "at @ (" + k.left.name() + " where " + k.right.name() + ")";
          },
          [&](const Verb::Stencil& k) -> std::string {
            sub(k.u);
            std::string sizes;
            for (size_t i = 0; i < k.sizes.size(); ++i) sizes += (i ? " " : "") + std::to_string(k.sizes[i]);
            return "stencil \u233a over windows of " + sizes;
          },
          [&](const Verb::Evoke& k) -> std::string {
            list(k.verbs);
            // The number chooses the wording: 0 applies the verbs to the arguments, and any other
            // number is described as inserting them between items.
            return "evoke `:" + std::to_string(k.number) + " \u2014 " + std::to_string(k.verbs.size()) + " verbs " +
                   (k.number == 0 ? "applied to the arguments" : "inserted between items");
          },
          [&](const Verb::Cycle& k) -> std::string {
            list(k.verbs);
            return "gerund (" + std::to_string(k.verbs.size()) + " verbs, one per piece)";
          },
          [&](const Verb::Deferred& k) -> std::string {
            // Must come before the record is used for the template and the spelling.
            if (!k.record) return "?";
            sub(k.record->template_);
            return k.record->spelling + ", its operand read at each application";
          },
          [&](const Verb::BoundAxis& k) -> std::string {
            sub(k.u);
            return "an axis bound in the definition: " + brief(k.axis);
          },
          [&](const Verb::InnerProduct& k) -> std::string {
            sub(k.u), sub(k.v);
            return "inner product (u . v; the matrix product for +/ . *)";
          },
      },
      v.node);
  // The order here is fixed: the head line with the ranks, the operand verbs one level in, then
  // whatever lines the visitor put off.
  line(out, depth, text + "  ranks " + ranks(v.ranks()));
  for (const Verb* s : subs) verb_lines(*s, depth + 1, p, rec, out);
  // Set only by user-written operators and explicit definitions. Calling an empty std::function
  // throws, hence the test.
  if (tail) tail();
}

// Runs the program once when it can, then writes the report from the tree and the notes of that
// run. The run comes first because each line carries its note as it is written.
std::string explain(const ir::Program& p, const std::optional<std::vector<Array>>& values, const DeviceLine* device) {
  // A run needs exactly one value per parameter; without any values given, only a program with no
  // parameters can run. Two parameters and one value therefore give a report of the structure
  // alone, not an error.
  const bool traced = values ? values->size() == p.params.size() : p.params.empty();
  ir::Recorder rec;
  std::optional<std::string> stopped;
  if (traced) {
    // The program really is evaluated here. The callback drops the text it is handed, so that text
    // does not mix with the report. Without a device the binding is null.
    ir::TraceResult t = p.trace(values ? *values : std::vector<Array>{}, [](std::string_view) {},
                                device ? device->binding : nullptr);
    // The error is turned into text now, since the trace result ends with this block.
    if (!t.outcome) stopped = t.outcome.error().render(p.source);
    // Taken over even when the run failed, so the nodes evaluated before the error still show
    // their shapes.
    rec = std::move(t.recorder);
  }

  std::string out = "source:\n";
  std::string_view src = p.source;
  size_t start = 0;
  // Splits by hand so that a final line break adds no empty line: "a\r\nb\n" gives just "a" and
  // "b", each after two blanks. An empty source leaves only the heading.
  while (start < src.size()) {
    size_t nl = src.find('\n', start);
    std::string_view l = src.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a carriage return that stands before a line break is dropped.
    if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    out += "  ";
    out += l;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (!p.params.empty()) {
    out += "parameters: ";
    for (size_t i = 0; i < p.params.size(); ++i) out += (i ? ", " : "") + p.params[i].name;
    out += '\n';
  }
  std::vector<std::string> inlined = fuse::inlined_names(p);
  if (!inlined.empty()) {
    out += "inlined into kernels: ";
    for (size_t i = 0; i < inlined.size(); ++i) out += (i ? ", " : "") + inlined[i];
    out += " (elided; errors guarded by tally)\n";
  }
  if (device) out += "device: " + device->description + "\n";
  if (!traced) out += "values: none supplied \u2014 structure only\n";
  // The number is the position in the statement list plus one. Null statements are skipped but
  // still counted, so the numbers keep matching the list.
  for (size_t i = 0; i < p.statements.size(); ++i) {
    if (!p.statements[i]) continue;
    const ir::Expr& s = *p.statements[i];
    out += "\nsentence " + std::to_string(i + 1);
    std::string excerpt = source_of(p.source, s);
    if (!excerpt.empty()) out += "  |  " + excerpt;
    out += '\n';
    expr_lines(s, 1, p, rec, out);
  }
  // Comes last, so the error follows the trees whose notes show how far the run got. The rendered
  // text may or may not end its own line, and the check keeps that to one line break.
  if (stopped) {
    out += "\nthe run stopped here:\n" + *stopped;
    if (out.back() != '\n') out += '\n';
  }
  return out;
}

}  // namespace rarare::explain
