// WGSL generation: the chain as one function of the element index over named
// temporaries, the helpers it uses, a map entry and, for a reduction, a
// grid-stride fold followed by a tree fold in workgroup memory.
//
// The reduce entry keeps every barrier in uniform control flow: the
// grid-stride loop steps a uniform base and tests each invocation's own index
// inside the body, so its exit never depends on the invocation id.
#include "device/codegen.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "par/interrupt.h"

namespace rarare::device::codegen {

namespace {

using SD = fuse::ScalarDyad;
using SM = fuse::ScalarMonad;

// Operands wait on `stack` as WGSL text that is only a name or a single input read, so an
// expression that mentions one twice (Square, Double) doesn't repeat the work behind it. `body`
// collects the `let` lines in the order the instructions run.
struct Gen {
  Gen(Precision p, const Tol& tol)
      : p(p), T(p == Precision::F64 ? "f64" : "f32"), ZERO(lit(p, 0)), ONE(lit(p, 1)), TWO(lit(p, 2)),
        CT(lit(p, tol.ct)), M(tol.by_smaller ? "min" : "max") {}
  Precision p;
  // M picks the magnitude that scales the tolerance in teq. With a tolerance of 0.01, 100 and
  // 101.005 differ by 1.005: "max" allows 1.01005 and calls them equal, "min" allows 1 and
  // doesn't.
  std::string T, ZERO, ONE, TWO, CT, M;
  // `stored` is indexed by position while its names carry the slot number, so slots must be stored
  // in the order 0, 1, 2 for a Let to find its own.
  std::vector<std::string> stack, stored;
  std::string body;
  size_t counter = 0;
  // Raised by monad and dyad as they use a helper, and read by helpers once the whole chain has
  // been translated.
  bool teq = false, tlt = false, tle = false, recip = false, divj = false, residue = false;

  void bind(std::string e) {
    std::string name = "t" + std::to_string(counter++);
    body += "  let " + name + " = " + e + ";\n";
    stack.push_back(std::move(name));
  }
  // The stack must not be empty; wgsl checks its size before each pop.
  std::string pop() {
    std::string s = std::move(stack.back());
    stack.pop_back();
    return s;
  }
};

// Null means success with the expression in `out`; otherwise the result is the text of the
// refusal, which wgsl hands back to its caller.
const char* monad(Gen& g, SM f, const std::string& x, std::string& out) {
  switch (f) {
    case SM::Conj: out = "(" + x + ")"; return nullptr;
    case SM::Neg: out = "-(" + x + ")"; return nullptr;
    case SM::Signum: out = "sign(" + x + ")"; return nullptr;
    case SM::Recip: g.recip = true; out = "recip(" + x + ")"; return nullptr;
    case SM::Exp:
      if (g.p == Precision::F64) return "^";
      out = "exp(" + x + ")";
      return nullptr;
    case SM::Abs: out = "abs(" + x + ")"; return nullptr;
    case SM::Floor: out = "floor(" + x + ")"; return nullptr;
    case SM::Ceil: out = "ceil(" + x + ")"; return nullptr;
    case SM::OneMinus: out = g.ONE + " - (" + x + ")"; return nullptr;
    case SM::Inc: out = "(" + x + ") + " + g.ONE; return nullptr;
    case SM::Dec: out = "(" + x + ") - " + g.ONE; return nullptr;
    case SM::Double: out = "(" + x + ") + (" + x + ")"; return nullptr;
    case SM::Halve: out = "(" + x + ") / " + g.TWO; return nullptr;
    case SM::Square: out = "(" + x + ") * (" + x + ")"; return nullptr;
    default: return "this monad";
  }
}

// Same contract as monad. Every value in the chain has type T, so comparisons turn their bool into
// 0 or 1 through dyad_expr.
const char* dyad(Gen& g, SD f, const std::string& x, const std::string& y, std::string& out) {
  switch (f) {
    case SD::Add: out = "(" + x + ") + (" + y + ")"; return nullptr;
    case SD::Sub: out = "(" + x + ") - (" + y + ")"; return nullptr;
    case SD::Mul: out = "(" + x + ") * (" + y + ")"; return nullptr;
    case SD::DivJ: g.divj = true; out = "divj(" + x + ", " + y + ")"; return nullptr;
    case SD::Min: out = "min(" + x + ", " + y + ")"; return nullptr;
    case SD::Max: out = "max(" + x + ", " + y + ")"; return nullptr;
    case SD::Residue: g.residue = true; out = "residue(" + x + ", " + y + ")"; return nullptr;
    case SD::Eq: g.teq = true; out = dyad_expr(g.p, "teq(" + x + ", " + y + ")"); return nullptr;
    case SD::Ne: g.teq = true; out = dyad_expr(g.p, "!teq(" + x + ", " + y + ")"); return nullptr;
    case SD::Lt: g.tlt = true; out = dyad_expr(g.p, "tlt(" + x + ", " + y + ")"); return nullptr;
    case SD::Le: g.tle = true; out = dyad_expr(g.p, "tle(" + x + ", " + y + ")"); return nullptr;
    // x > y is written as y < x, and Ge below swaps its operands likewise, so two ordering helpers
    // serve four comparisons.
    case SD::Gt: g.tlt = true; out = dyad_expr(g.p, "tlt(" + y + ", " + x + ")"); return nullptr;
    case SD::Ge: g.tle = true; out = dyad_expr(g.p, "tle(" + y + ", " + x + ")"); return nullptr;
    default: return "this dyad";
  }
}

std::string helpers(const Gen& g, bool by_smaller) {
  const std::string& T = g.T;
  std::string h;
  // tlt and tle call teq, so any of the three flags brings it in.
  if (g.teq || g.tlt || g.tle) {
    h += "fn teq(a: " + T + ", b: " + T + ") -> bool {\n";
    // Exact equality must be tested first: the comparison below is strict, so two zeros, or any
    // equal pair under a zero tolerance, would fail it.
    h += "  if (a == b) { return true; }\n";
    h += "  let s = " + g.M + "(abs(a), abs(b));\n";
    h += "  return abs(a - b) < " + g.CT + " * s;\n}\n";
  }
  // Tolerantly equal values are excluded here and admitted in tle, which keeps Lt, Eq and Gt
  // mutually exclusive.
  if (g.tlt) h += "fn tlt(a: " + T + ", b: " + T + ") -> bool { return a < b && !teq(a, b); }\n";
  if (g.tle) h += "fn tle(a: " + T + ", b: " + T + ") -> bool { return a <= b || teq(a, b); }\n";
  if (g.recip) {
    h += "fn recip(x: " + T + ") -> " + T + " {\n";
    // abs drops the sign of a negative zero, so both zeros give the same result.
    h += "  if (x == " + g.ZERO + ") { return " + g.ONE + " / abs(x); }\n";
    h += "  return " + g.ONE + " / x;\n}\n";
  }
  if (g.divj) {
    h += "fn divj(x: " + T + ", y: " + T + ") -> " + T + " {\n";
    // Zero over zero is 0. For other x over zero only the sign of x matters, and the sign of the
    // zero in y still counts, unlike in recip.
    h += "  if (y == " + g.ZERO + ") {\n";
    h += "    if (x == " + g.ZERO + ") { return " + g.ZERO + "; }\n";
    h += "    return sign(x) / y;\n  }\n";
    h += "  return x / y;\n}\n";
  }
  if (g.residue) {
    h += "fn residue(x: " + T + ", y: " + T + ") -> " + T + " {\n";
    h += "  if (x == " + g.ZERO + ") { return y; }\n";
    // Both forms take k as the quotient rounded down, or up when it lies within tolerance of its
    // ceiling. For x = 3, y = 7 the quotient is 2.33, k is 2 and the result is 7 - 6 = 1. This
    // form then gives 0 when y tolerantly equals x * k.
    if (by_smaller) {
      h += "  let q = y / x;\n";
      h += "  let c = ceil(q);\n";
      h += "  let k = select(floor(q), c, abs(q - c) < " + g.CT + " * min(abs(q), abs(c)));\n";
      h += "  let d = x * k;\n";
      h += "  if (abs(y - d) < " + g.CT + " * min(abs(y), abs(d))) { return " + g.ZERO + "; }\n";
      h += "  return y - d;\n}\n";
    } else {
      h += "  let q = y / x;\n  let c = ceil(q);\n  let gap = c - q;\n";
      h += "  let k = select(floor(q), c, gap <= " + g.CT + " || gap < " + g.CT + " * max(abs(q), abs(c)));\n";
      h += "  let r = y - x * k;\n";
      h += "  if (abs(r) < " + g.CT + " * abs(x)) { return " + g.ZERO + "; }\n";
      // Rounding k up can leave a remainder of the wrong sign, which adding x repairs. With
      // tolerance 0.01, x = 1 and y = 9.95, the gap 0.05 is under 0.01 * 10, so k is 10 and r is
      // -0.05; that is too large to count as 0, and r + x gives 0.95.
      h += "  if (r != " + g.ZERO + " && (r < " + g.ZERO + ") != (x < " + g.ZERO + ")) { return r + x; }\n";
      h += "  return r;\n}\n";
    }
  }
  return h;
}

// The default stands for Max alone, because wgsl refuses other reductions first. Operands are
// pasted without parentheses, so they must be simple terms.
std::string combiner(SD f, const std::string& a, const std::string& b) {
  switch (f) {
    case SD::Add: return a + " + " + b;
    case SD::Mul: return a + " * " + b;
    case SD::Min: return "min(" + a + ", " + b + ")";
    default: return "max(" + a + ", " + b + ")";
  }
}

}  // namespace

std::string lit(Precision p, double v) {
  char buf[64];
  const double m = v < 0 ? -v : v;
  // Zero and mid-sized values are written in fixed form, the rest with an exponent, which keeps
  // literals short.
  const bool plain = v == 0 || (m >= 1e-4 && m < 1e16);
  auto r = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // to_chars writes at least two exponent digits and a plus sign; both are trimmed, so 1e+16
  // becomes 1e16 and 1e-05 becomes 1e-5.
  if (const size_t e = s.find('e'); e != std::string::npos) {
    std::string exp = s.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      neg = exp[0] == '-';
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = s.substr(0, e) + "e" + (neg ? "-" : "") + exp;
  }
  // A whole number gets a fraction so that it reads as floating point: 2 at single precision
  // becomes 2.0f.
  if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
  return s + (p == Precision::F64 ? "lf" : "f");
}

std::string dyad_expr(Precision p, const std::string& condition) {
  // WGSL's select takes the value for false first.
  return "select(" + lit(p, 0) + ", " + lit(p, 1) + ", " + condition + ")";
}

// The chain is translated before any text is assembled, since the helpers and the input bindings
// to declare are known only afterwards. `scalars` marks the inputs that hold one element.
std::variant<Shader, const char*> wgsl(const fuse::FusedKernel& k, const std::vector<bool>& scalars, Precision p) {
  Gen g(p, k.tol);
  const std::vector<fuse::Instr>& code = k.instructions();
  if (code.empty()) return "empty kernel";
  Shader out;
  out.reads.assign(scalars.size(), false);
  for (const fuse::Instr& in : code) {
    const char* refused = nullptr;
    std::visit(
        [&](const auto& i) {
          using I = std::decay_t<decltype(i)>;
          using fuse::Instr;
          if constexpr (std::is_same_v<I, Instr::Load>) {
            const bool scalar = i.input < scalars.size() && scalars[i.input];
            if (i.input < out.reads.size()) out.reads[i.input] = true;
            // A scalar input is read at index 0 for every element.
            g.stack.push_back("yol_in" + std::to_string(i.input) + "[" + (scalar ? "0u" : "i") + "]");
          } else if constexpr (std::is_same_v<I, Instr::Monad>) {
            if (g.stack.empty()) { refused = "monad"; return; }
            std::string e;
            refused = monad(g, i.f, g.pop(), e);
            if (!refused) g.bind(std::move(e));
          } else if constexpr (std::is_same_v<I, Instr::Dyad>) {
            if (g.stack.size() < 2) { refused = "dyad"; return; }
            // The right operand was pushed last, so it comes off first.
            std::string y = g.pop(), x = g.pop(), e;
            refused = dyad(g, i.f, x, y, e);
            if (!refused) g.bind(std::move(e));
          } else if constexpr (std::is_same_v<I, Instr::Store>) {
            if (g.stack.empty()) { refused = "store"; return; }
            std::string name = "l" + std::to_string(i.slot);
            g.body += "  let " + name + " = " + g.pop() + ";\n";
            g.stored.push_back(std::move(name));
          } else if constexpr (std::is_same_v<I, Instr::Let>) {
            if (i.slot >= g.stored.size()) { refused = "let"; return; }
            g.stack.push_back(g.stored[i.slot]);
          } else if constexpr (std::is_same_v<I, Instr::Window>) {
            refused = "a moving window";
          } else {
            refused = "a running fold";
          }
        },
        in.v);
    if (refused) return refused;
  }
  // A chain that ends by storing its only value leaves nothing to return.
  if (g.stack.empty()) return "empty kernel";
  g.body += "  return " + g.stack.back() + ";\n";
  const bool reduce = k.yields.kind == fuse::Yield::Reduce;
  // The reduce entry regroups and reorders the elements, so only folds that allow this, up to
  // rounding, are accepted.
  if (reduce && k.yields.f != SD::Add && k.yields.f != SD::Mul && k.yields.f != SD::Min && k.yields.f != SD::Max)
    return "this reduction";

  const std::string h = helpers(g, k.tol.by_smaller);
  const std::string& T = g.T;
  std::string& s = out.text;
  s += "// generated by rarare from a fused kernel\n";
  s += "struct YolGrid { n: u32, stride: u32 };\n";
  s += "@group(0) @binding(0) var<uniform> qx : YolGrid;\n";
  s += "@group(0) @binding(1) var<storage, read_write> yol_out : array<" + T + ">;\n";
  for (size_t i = 0; i < scalars.size(); ++i) {
    // An unread input gets no declaration but keeps its number: with inputs 0 and 2 read, the
    // bindings are 2 and 4.
    if (!out.reads[i]) continue;
    s += "@group(0) @binding(" + std::to_string(i + 2) + ") var<storage, read> yol_in" + std::to_string(i) +
         " : array<" + T + ">;\n";
  }
  s += "\n";
  if (!h.empty()) s += h + "\n";
  s += "fn yol_chain(i: u32) -> " + T + " {\n" + g.body + "}\n\n";
  s += "@compute @workgroup_size(256)\n";
  s += "fn map(@builtin(global_invocation_id) gid: vec3<u32>) {\n";
  // Workgroups come in 256s, so the last may run past the end: for n = 1000, four groups make 1024
  // invocations and 24 return here.
  s += "  let i = gid.x;\n  if (i >= qx.n) { return; }\n";
  s += "  yol_out[i] = yol_chain(i);\n}\n";
  if (!reduce) return out;
  const SD f = k.yields.f;
  s += "\nvar<workgroup> lane : array<" + T + ", 256>;\n\n";
  s += "@compute @workgroup_size(256)\n";
  s += "fn reduce(\n";
  s += "  @builtin(global_invocation_id) gid: vec3<u32>,\n";
  s += "  @builtin(local_invocation_id) lid: vec3<u32>,\n";
  s += "  @builtin(workgroup_id) wid: vec3<u32>,\n";
  s += ") {\n";
  // Starting from an element avoids needing an identity value, but requires n to be at least the
  // number of invocations. The stride must equal that number for each element to be folded once:
  // with 512 and n = 1200, invocation 5 folds 5, 517 and 1029, while invocation 200 folds 200 and
  // 712 and skips 1224.
  s += "  var acc = yol_chain(gid.x);\n";
  s += "  var base = qx.stride;\n";
  s += "  loop {\n    if (base >= qx.n) { break; }\n";
  s += "    let i = base + gid.x;\n";
  s += "    if (i < qx.n) { acc = " + combiner(f, "acc", "yol_chain(i)") + "; }\n";
  s += "    base = base + qx.stride;\n  }\n";
  s += "  lane[lid.x] = acc;\n  workgroupBarrier();\n";
  // Each round folds the upper half of the live lanes into the lower, 128 down to 1, until lane 0
  // holds the total. A round writes only below s and reads partners from s up, and the barrier
  // completes it before the next.
  s += "  var s = 128u;\n";
  s += "  loop {\n    if (s == 0u) { break; }\n";
  s += "    if (lid.x < s) { lane[lid.x] = " + combiner(f, "lane[lid.x]", "lane[lid.x + s]") + "; }\n";
  s += "    workgroupBarrier();\n    s = s >> 1u;\n  }\n";
  // Each workgroup leaves its own partial result, so with several groups the caller still has that
  // many values to combine.
  s += "  if (lid.x == 0u) { yol_out[wid.x] = lane[0]; }\n}\n";
  return out;
}

Vec<double> from_bytes(std::span<const uint8_t> bytes, Precision p, size_t count) {
  Vec<double> out = make_vec_for_overwrite<double>(count);
  const size_t size = elem_size(p);
  // Bytes short of a whole element at the end are ignored.
  const size_t have = std::min(count, bytes.size() / size);
  // Converted in steps, Ctrl-C looked for between them.
  constexpr size_t kStep = size_t{1} << 20;
  for (size_t at = 0; at < have; at += kStep) {
    par::check_interrupt();
    const size_t end = std::min(have, at + kStep);
    if (p == Precision::F64) {
      std::memcpy(out.data() + at, bytes.data() + at * size, (end - at) * size);
    } else {
      for (size_t i = at; i < end; ++i) {
        float f;
        // Copied through a local because the byte span need not be aligned for float.
        std::memcpy(&f, bytes.data() + i * size, 4);
        out[i] = f;
      }
    }
  }
  // The vector was made for overwriting, so places the bytes didn't reach must be set here.
  std::fill(out.begin() + have, out.end(), 0.0);
  return out;
}

}  // namespace rarare::device::codegen
