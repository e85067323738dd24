// Running a fused kernel: the checks that choose the working type and the
// common shape, the block executor over reused scratch buffers, and the map
// and reduce passes cut into blocks of 8,192 positions and parallel chunks.
// The floor or ceiling of a quotient of integers is the scalar family's one
// pass.
//
// The kernel declines (and the evaluator computes the unfused tree) for any
// case it does not handle: shapes that need agreement, empty results, element
// types other than Boolean, integer and float, an integer step that leaves the
// 64-bit range, a float step that makes a NaN.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "device/device.h"
#include "fuse/elements.h"
#include "fuse/fuse.h"
#include "fuse/kernel.h"
#include "par/fill.h"
#include "par/interrupt.h"
#include "par/par.h"
#include "verb/window/window.h"

namespace rarare::fuse {

namespace {

using SD = ScalarDyad;
using SM = ScalarMonad;

constexpr size_t kBlock = 8192;

struct Typing {
  DType work;    // F64 or I64
  DType result;  // Bool, I64 or F64
};

// The working and result types of the chain over inputs of these types; none
// when no single working type holds every step exactly.
std::optional<Typing> typing(const FusedKernel& k, const std::vector<Array>& inputs) {
  for (const Array& a : inputs) {
    const DType t = a.dtype();
    if (t != DType::Bool && t != DType::I64 && t != DType::F64) return std::nullopt;
  }
  if (k.instructions().empty()) return std::nullopt;
  std::vector<DType> stack, lets;
  bool float_seen = false, int_step = false;
  auto push = [&](DType t, bool step) {
    if (t == DType::F64) float_seen = true;
    if (t == DType::I64 && step) int_step = true;
    stack.push_back(t);
  };
  auto both_bool = [](DType x, DType y) { return x == DType::Bool && y == DType::Bool; };
  for (const Instr& in : k.instructions()) {
    bool ok = true;
    std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, Instr::Load>) {
            if (i.input >= inputs.size()) { ok = false; return; }
            push(inputs[i.input].dtype(), false);
          } else if constexpr (std::is_same_v<T, Instr::Let>) {
            if (i.slot >= lets.size()) { ok = false; return; }
            push(lets[i.slot], false);
          } else if constexpr (std::is_same_v<T, Instr::Store>) {
            if (stack.empty() || i.slot != lets.size()) { ok = false; return; }
            lets.push_back(stack.back());
            stack.pop_back();
          } else if constexpr (std::is_same_v<T, Instr::Monad>) {
            if (stack.empty()) { ok = false; return; }
            const DType t = stack.back();
            stack.pop_back();
            switch (i.f) {
              case SM::Conj: case SM::Abs: case SM::OneMinus: case SM::Square: push(t, true); break;
              case SM::Neg: case SM::Inc: case SM::Dec: case SM::Double:
                push(t == DType::Bool ? DType::I64 : t, true);
                break;
              case SM::Signum: push(t == DType::Bool ? DType::Bool : DType::I64, true); break;
              case SM::Floor: case SM::Ceil:
                if (t == DType::F64) { ok = false; return; }
                push(t, true);
                break;
              case SM::Recip: case SM::Exp: case SM::Halve: push(DType::F64, true); break;
              default: ok = false; return;
            }
          } else if constexpr (std::is_same_v<T, Instr::Dyad>) {
            if (stack.size() < 2) { ok = false; return; }
            const DType y = stack.back();
            stack.pop_back();
            const DType x = stack.back();
            stack.pop_back();
            const DType num = (x == DType::F64 || y == DType::F64) ? DType::F64 : DType::I64;
            switch (i.f) {
              case SD::Add: case SD::Sub: push(num, true); break;
              // Of two Booleans J keeps these Boolean, as its primitives do.
              case SD::Mul: case SD::Min: case SD::Max: case SD::Residue:
                push(k.tol.by_smaller && both_bool(x, y) ? DType::Bool : num, true);
                break;
              case SD::Eq: case SD::Ne: case SD::Lt: case SD::Le: case SD::Gt: case SD::Ge:
                push(DType::Bool, true);
                break;
              case SD::DivJ: case SD::DivApl: push(DType::F64, true); break;
              // Float bases only: the powers of integers and Booleans keep
              // their types where they can.
              case SD::Pow:
                if (x != DType::F64) { ok = false; return; }
                push(DType::F64, true);
                break;
              default: ok = false; return;
            }
          } else {  // Scan, Window
            if (stack.empty() || (i.f != SD::Add && i.f != SD::Mul && i.f != SD::Min && i.f != SD::Max)) {
              ok = false;
              return;
            }
            const DType t = stack.back();
            stack.pop_back();
            // As the unfused windows (not running folds): Boolean products,
            // minima and maxima stay Boolean.
            if (std::is_same_v<T, Instr::Window> && t == DType::Bool && i.f != SD::Add) push(DType::Bool, true);
            else push(t == DType::F64 ? DType::F64 : DType::I64, true);
          }
        },
        in.v);
    if (!ok) return std::nullopt;
  }
  if (stack.empty() || (float_seen && int_step)) return std::nullopt;
  return Typing{float_seen ? DType::F64 : DType::I64, stack.back()};
}

// The shape every non-scalar input has: none when all are scalars or two differ.
std::optional<Shape> shape_in_common(const std::vector<Array>& inputs) {
  const Shape* ref = nullptr;
  for (const Array& a : inputs) {
    if (a.rank() == 0) continue;
    if (!ref) ref = &a.shape;
    else if (!(a.shape == *ref)) return std::nullopt;
  }
  if (!ref) return std::nullopt;
  // A scalar beside one element: the primitives' own singleton rules decide the shape.
  if (ref->count() == 1)
    for (const Array& a : inputs)
      if (a.rank() == 0) return std::nullopt;
  return *ref;
}

// The common shape of a kernel's run and the wide length its windows read
// (0 without a window): one list of L - w + 1 items beside lists of L that
// feed the windows of w.
struct Axes {
  Shape shape;
  size_t wide = 0;
};

std::optional<Axes> axes_of(const FusedKernel& k, const std::vector<Array>& inputs) {
  if (!k.window) {
    auto shape = shape_in_common(inputs);
    if (!shape || (k.scans > 0 && shape->size() != 1)) return std::nullopt;
    return Axes{std::move(*shape), 0};
  }
  const size_t w = *k.window;
  std::optional<size_t> wide, result;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Array& a = inputs[i];
    if (a.rank() == 0) continue;
    if (a.rank() >= 2 || i >= k.doms.size() || !k.doms[i]) return std::nullopt;
    std::optional<size_t>& len = *k.doms[i] == Dom::Wide ? wide : result;
    const size_t n = static_cast<size_t>(a.shape[0]);
    if (len && *len != n) return std::nullopt;
    len = n;
  }
  if (!wide || *wide < w || (result && *result != *wide - w + 1)) return std::nullopt;
  return Axes{Shape::list(*wide - w + 1), *wide};
}

// Where a value is known: at the result's positions, over the windows' wider
// range, or anywhere (a spread scalar and what is computed from scalars only).
enum class Where : uint8_t { Result, Wide, Any };

Where where_of(const std::optional<Dom>& d) {
  if (!d) return Where::Any;
  return *d == Dom::Wide ? Where::Wide : Where::Result;
}

// The positions one block computes, and those its windows read: these start
// on a multiple of the window length, so that the windows are folded in the
// groups the unfused windows use.
struct Ranges {
  size_t start, len;
  size_t wide_start, wide_len;
  size_t start_of(Where d) const { return d == Where::Wide ? wide_start : start; }
  size_t len_of(Where d) const { return d == Where::Result ? len : wide_len; }
};

Ranges ranges_for(const FusedKernel& k, size_t s, size_t len) {
  if (!k.window) return Ranges{s, len, s, len};
  const size_t w = *k.window, ws = s - s % w;
  return Ranges{s, len, ws, s - ws + len + w - 1};
}

// One input as the executor reads it: its own elements, a spread scalar, or
// elements of another type converted block by block.
template <class W>
struct Source {
  const W* direct = nullptr;          // elements of the working type, or the spread scalar
  bool spread = false;
  const uint8_t* bools = nullptr;     // converted Boolean elements
  const int64_t* ints = nullptr;      // converted integers (the float run)
  size_t slot = 0;                    // conversion slot
  Where where = Where::Result;
};

template <class W>
struct Sources {
  std::vector<Source<W>> per_input;
  std::vector<Vec<W>> spread;
  size_t converted = 0;
};

template <class W>
Sources<W> make_sources(const FusedKernel& k, const std::vector<Array>& inputs, size_t capacity) {
  Sources<W> s;
  s.per_input.resize(inputs.size());
  s.spread.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Array& a = inputs[i];
    Source<W>& src = s.per_input[i];
    const DType t = a.dtype();
    src.where = a.rank() == 0 || i >= k.doms.size() ? Where::Any : where_of(k.doms[i]);
    if (a.rank() == 0) {
      W v{};
      if (t == DType::Bool) v = static_cast<W>(a.data.as_span<uint8_t>()[0]);
      else if (t == DType::I64) v = static_cast<W>(a.data.as_span<int64_t>()[0]);
      else v = static_cast<W>(a.data.as_span<double>()[0]);
      Vec<W> buf = make_vec<W>(capacity);
      std::fill(buf.begin(), buf.end(), v);
      s.spread.push_back(std::move(buf));
      src.direct = s.spread.back().data();
      src.spread = true;
    } else if ((std::is_same_v<W, double> && t == DType::F64) || (std::is_same_v<W, int64_t> && t == DType::I64)) {
      src.direct = a.data.as_span<W>().data();
    } else {
      if (t == DType::Bool) src.bools = a.data.as_span<uint8_t>().data();
      else src.ints = a.data.as_span<int64_t>().data();
      src.slot = s.converted++;
    }
  }
  return s;
}

// Scratch of one chunk: `slots` buffers of the block length (and room for
// the windows' wider range) and the conversion slots, reused for every block.
template <class W>
struct Scratch {
  size_t stride;
  Vec<W> buffers;
  Vec<W> conv;
  std::vector<size_t> free;
  std::vector<size_t> held;
  struct Entry {
    bool leaf;
    size_t index;
    Where where;
  };
  std::vector<Entry> stack;
  std::vector<const W*> views;
  std::vector<std::optional<W>> carries;  // one per running fold, across blocks

  Scratch(const FusedKernel& k, const Sources<W>& s, size_t block)
      : stride(block + (k.window ? 3 * *k.window : 0)), buffers(make_vec<W>(k.slots * stride)),
        conv(make_vec<W>(s.converted * stride)), carries(k.scans) {
    free.reserve(k.slots);
    stack.reserve(k.slots + 2);
    views.resize(s.per_input.size());
  }
  W* buf(size_t b) { return buffers.data() + b * stride; }
};

template <class W>
bool monad_step(SM f, const W* x, W* r, size_t n, const Tol& tol) {
  if constexpr (std::is_same_v<W, double>) {
    static constexpr simd::Entries<decltype(&portable::monad_f64)> kE = RR_LEVEL_ENTRIES(rarare::fuse, monad_f64);
    return simd::dispatch<simd::Family::DyadF64>(kE, f, x, r, n, tol);  // false on a NaN written
  } else {
    static constexpr simd::Entries<decltype(&portable::monad_i64)> kE = RR_LEVEL_ENTRIES(rarare::fuse, monad_i64);
    return simd::dispatch<simd::Family::DyadI64>(kE, f, x, r, n);
  }
}

template <class W>
bool dyad_step(SD f, const W* x, const W* y, W* r, size_t n, const Tol& tol) {
  if constexpr (std::is_same_v<W, double>) {
    static constexpr simd::Entries<decltype(&portable::dyad_f64)> kE = RR_LEVEL_ENTRIES(rarare::fuse, dyad_f64);
    return simd::dispatch<simd::Family::DyadF64>(kE, f, x, y, r, n, tol);  // false on a NaN written
  } else {
    static constexpr simd::Entries<decltype(&portable::dyad_i64)> kE = RR_LEVEL_ENTRIES(rarare::fuse, dyad_i64);
    return simd::dispatch<simd::Family::DyadI64>(kE, f, x, y, r, n);
  }
}

template <class W>
bool scan_step(SD f, const W* x, W* r, size_t n, std::optional<W>& carry) {
  if (n == 0) return true;
  bool have = carry.has_value();
  W c = have ? *carry : W{};
  if constexpr (std::is_same_v<W, double>) {
    static constexpr simd::Entries<decltype(&portable::scan_block_f64)> kE =
        RR_LEVEL_ENTRIES(rarare::fuse, scan_block_f64);
    // false on a NaN written (+ *) or read (<. >.)
    if (!simd::dispatch<simd::Family::FuseScanBlock>(kE, x, r, n, f, have, &c)) return false;
  } else {
    static constexpr simd::Entries<decltype(&portable::scan_block_i64)> kE =
        RR_LEVEL_ENTRIES(rarare::fuse, scan_block_i64);
    if (!simd::dispatch<simd::Family::FuseScanBlock>(kE, x, r, n, f, have, &c)) return false;
  }
  carry = c;
  return true;
}

template <class W>
bool fold_step(SD f, const W* x, size_t n, W* out) {
  if constexpr (std::is_same_v<W, double>) {
    static constexpr simd::Entries<decltype(&portable::fold_block_f64)> kE =
        RR_LEVEL_ENTRIES(rarare::fuse, fold_block_f64);
    return simd::dispatch<simd::Family::FuseFoldBlock>(kE, x, n, f, out);
  } else {
    static constexpr simd::Entries<decltype(&portable::fold_block_i64)> kE =
        RR_LEVEL_ENTRIES(rarare::fuse, fold_block_i64);
    return simd::dispatch<simd::Family::FuseFoldBlock>(kE, x, n, f, out);
  }
}

template <class W>
bool window_step(SD f, size_t w, const W* x, const Ranges& r, W* dst) {
  return verb::window_fold_by_op(f, w, std::span<const W>(x, r.wide_len), r.start - r.wide_start,
                                 std::span<W>(dst, r.len));
}

// Runs the code over the block's positions. With an output, the last step
// writes there; without one, the answer names the buffer holding the values.
template <class W>
std::optional<size_t> exec_block(const FusedKernel& k, const Sources<W>& src, Scratch<W>& sc, const Ranges& r,
                                 W* out) {
  for (size_t i = 0; i < src.per_input.size(); ++i) {
    const Source<W>& in = src.per_input[i];
    if (in.direct) {
      sc.views[i] = in.spread ? in.direct : in.direct + r.start_of(in.where);
    } else {
      W* dst = sc.conv.data() + in.slot * sc.stride;
      const size_t s = r.start_of(in.where), len = r.len_of(in.where);
      if (in.bools) for (size_t j = 0; j < len; ++j) dst[j] = static_cast<W>(in.bools[s + j]);
      else for (size_t j = 0; j < len; ++j) dst[j] = static_cast<W>(in.ints[s + j]);
      sc.views[i] = dst;
    }
  }
  using Entry = typename Scratch<W>::Entry;
  sc.stack.clear();
  sc.held.clear();
  sc.free.clear();
  for (size_t b = k.slots; b-- > 0;) sc.free.push_back(b);
  auto values = [&](const Entry& e) -> const W* { return e.leaf ? sc.views[e.index] : sc.buf(e.index); };
  auto release = [&](const Entry& e) {
    if (!e.leaf && std::find(sc.held.begin(), sc.held.end(), e.index) == sc.held.end()) sc.free.push_back(e.index);
  };
  // The last step writes to the output; every other one takes the most recently freed buffer.
  auto destination = [&](bool final_step, size_t& b) -> W* {
    if (final_step) return out;
    if (sc.free.empty()) return nullptr;
    b = sc.free.back();
    sc.free.pop_back();
    return sc.buf(b);
  };
  const std::vector<Instr>& code = k.instructions();
  const size_t last = code.size() - 1;
  size_t scan_no = 0;
  for (size_t pc = 0; pc < code.size(); ++pc) {
    const Instr& in = code[pc];
    const bool final_step = out && pc == last;
    if (const auto* l = std::get_if<Instr::Load>(&in.v)) {
      if (final_step) return std::nullopt;
      sc.stack.push_back({true, l->input, src.per_input[l->input].where});
    } else if (const auto* st = std::get_if<Instr::Store>(&in.v)) {
      if (final_step || sc.stack.empty() || sc.stack.back().leaf || st->slot != sc.held.size()) return std::nullopt;
      sc.held.push_back(sc.stack.back().index);
      sc.stack.pop_back();
    } else if (const auto* lt = std::get_if<Instr::Let>(&in.v)) {
      if (final_step || lt->slot >= sc.held.size() || lt->slot >= k.let_doms.size()) return std::nullopt;
      sc.stack.push_back({false, sc.held[lt->slot], where_of(k.let_doms[lt->slot])});
    } else if (const auto* d = std::get_if<Instr::Dyad>(&in.v)) {
      if (sc.stack.size() < 2) return std::nullopt;
      const Entry y = sc.stack.back();
      sc.stack.pop_back();
      const Entry x = sc.stack.back();
      sc.stack.pop_back();
      const Where at = final_step ? Where::Result : x.where != Where::Any ? x.where : y.where;
      size_t b = 0;
      W* dst = destination(final_step, b);
      if (!dst || !dyad_step<W>(d->f, values(x), values(y), dst, r.len_of(at), k.tol)) return std::nullopt;
      release(x);
      release(y);
      if (!final_step) sc.stack.push_back({false, b, at});
    } else {
      if (sc.stack.empty()) return std::nullopt;
      const Entry x = sc.stack.back();
      sc.stack.pop_back();
      size_t b = 0;
      W* dst = destination(final_step, b);
      if (!dst) return std::nullopt;
      Where at = final_step ? Where::Result : x.where;
      if (const auto* m = std::get_if<Instr::Monad>(&in.v)) {
        if (!monad_step<W>(m->f, values(x), dst, r.len_of(at), k.tol)) return std::nullopt;
      } else if (const auto* sn = std::get_if<Instr::Scan>(&in.v)) {
        if (!scan_step<W>(sn->f, values(x), dst, r.len_of(at), sc.carries[scan_no])) return std::nullopt;
        ++scan_no;
      } else {
        const auto& wn = std::get<Instr::Window>(in.v);
        if (x.where == Where::Result || !window_step<W>(wn.f, wn.n, values(x), r, dst)) return std::nullopt;
        at = Where::Result;
      }
      release(x);
      if (!final_step) sc.stack.push_back({false, b, at});
    }
  }
  if (out) return size_t{0};
  if (sc.stack.empty() || sc.stack.back().leaf) return std::nullopt;
  return sc.stack.back().index;
}

// Runs the blocks of positions [first, first + m) in order through one
// scratch: into out when given, else handing each block's values to
// sink(offset, values, length).
template <class W, class Sink>
bool run_range(const FusedKernel& k, const Sources<W>& src, size_t first, size_t m, W* out, Sink&& sink) {
  if (m == 0) return true;
  const size_t block = std::min(m, kBlock);
  Scratch<W> sc(k, src, block);
  for (size_t s = 0; s < m; s += block) {
    const size_t len = std::min(block, m - s);
    const Ranges r = ranges_for(k, first + s, len);
    if (out) {
      if (!exec_block<W>(k, src, sc, r, out + s)) return false;
    } else {
      auto b = exec_block<W>(k, src, sc, r, nullptr);
      if (!b) return false;
      sink(s, static_cast<const W*>(sc.buf(*b)), len);
    }
  }
  return true;
}

int64_t saturate(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The values of the chain as elements of O: the working values themselves, or
// each block's converted while it is in cache (Booleans as value /= 0, NaN
// included; integers from floats truncated and saturated).
template <class W, class O>
std::optional<Vec<O>> map_pass(const FusedKernel& k, const Sources<W>& src, size_t n) {
  auto chunk = [&](size_t first, std::span<O> c) -> bool {
    if constexpr (std::is_same_v<O, W>) {
      return run_range<W>(k, src, first, c.size(), c.data(), [](size_t, const W*, size_t) {});
    } else {
      return run_range<W>(k, src, first, c.size(), nullptr, [&](size_t s, const W* v, size_t len) {
        O* o = c.data() + s;
        if constexpr (std::is_same_v<O, uint8_t> && std::is_same_v<W, double>) {
          static constexpr simd::Entries<decltype(&portable::bools_of_f64)> kE =
              RR_LEVEL_ENTRIES(rarare::fuse, bools_of_f64);
          simd::dispatch<simd::Family::DyadF64>(kE, v, o, len);
        } else if constexpr (std::is_same_v<O, uint8_t>) {
          static constexpr simd::Entries<decltype(&portable::bools_of_i64)> kE =
              RR_LEVEL_ENTRIES(rarare::fuse, bools_of_i64);
          simd::dispatch<simd::Family::DyadI64>(kE, v, o, len);
        } else {
          static constexpr simd::Entries<decltype(&portable::ints_of_f64)> kE =
              RR_LEVEL_ENTRIES(rarare::fuse, ints_of_f64);
          simd::dispatch<simd::Family::DyadF64>(kE, v, o, len);
        }
      });
    }
  };
  if (k.scans > 0) {  // each block continues the running folds of the one before
    Vec<O> vals = make_vec_for_overwrite<O>(n);
    if (!chunk(0, std::span<O>(vals.data(), n))) return std::nullopt;
    return vals;
  }
  auto [vals, ok] = par::fill_overwrite<O>(n, chunk);
  if (!ok) return std::nullopt;
  return std::move(vals);
}

// The chain computed for its errors alone (a tally): no result is kept.
template <class W>
bool tally_pass(const FusedKernel& k, const Sources<W>& src, size_t n) {
  auto none = [](size_t, const W*, size_t) {};
  const uint64_t pieces = k.scans > 0 ? 1 : par::chunks(n, uint64_t(k.instructions().size()) * n);
  if (pieces < 2) return run_range<W>(k, src, 0, n, nullptr, none);
  const size_t len = (n + pieces - 1) / pieces;
  const size_t count = (n + len - 1) / len;
  std::atomic<bool> ok{true};
  par::for_pieces(count, [&](size_t i) {
    const size_t s = i * len;
    if (!run_range<W>(k, src, s, std::min(n, s + len) - s, nullptr, none)) ok.store(false, std::memory_order_relaxed);
  });
  return ok.load();
}

template <class W>
bool combine(SD f, W a, W b, W& r) {
  if constexpr (std::is_same_v<W, double>) {
    switch (f) {
      case SD::Add: if (!std::isfinite(a) || !std::isfinite(b)) return false; r = a + b; return true;
      case SD::Mul: if (!std::isfinite(a) || !std::isfinite(b)) return false; r = a * b; return true;
      case SD::Min: r = (a != a || b < a) ? b : a; return true;
      case SD::Max: r = (a != a || b > a) ? b : a; return true;
      default: return false;
    }
  } else {
    switch (f) {
      case SD::Add: return !__builtin_add_overflow(a, b, &r);
      case SD::Mul: return !__builtin_mul_overflow(a, b, &r);
      case SD::Min: r = b < a ? b : a; return true;
      case SD::Max: r = b > a ? b : a; return true;
      default: return false;
    }
  }
}

// The positions [start, end) folded from the right, block by block.
template <class W>
std::optional<W> fold_range(const FusedKernel& k, const Sources<W>& src, size_t start, size_t end, SD f) {
  if (end <= start) return std::nullopt;
  const size_t block = std::min(end - start, kBlock);
  Scratch<W> sc(k, src, block);
  const size_t count = (end - start + block - 1) / block;
  std::optional<W> r;
  for (size_t c = count; c-- > 0;) {
    const size_t s = start + c * block, len = std::min(block, end - s);
    auto b = exec_block<W>(k, src, sc, ranges_for(k, s, len), nullptr);
    if (!b) return std::nullopt;
    W part;
    if (!fold_step<W>(f, sc.buf(*b), len, &part)) return std::nullopt;
    if (!r) {
      r = part;
    } else {
      W next;
      if (!combine<W>(f, part, *r, next)) return std::nullopt;
      r = next;
    }
  }
  return r;
}

template <class W>
std::optional<W> reduce_pass(const FusedKernel& k, const Sources<W>& src, size_t n, SD f) {
  const uint64_t pieces = par::chunks(n, uint64_t(k.instructions().size()) * n);
  if (pieces < 2) return fold_range<W>(k, src, 0, n, f);
  const size_t len = (n + pieces - 1) / pieces;
  const size_t count = (n + len - 1) / len;
  std::vector<std::optional<W>> parts(count);
  par::for_pieces(count, [&](size_t i) { parts[i] = fold_range<W>(k, src, i * len, std::min(n, (i + 1) * len), f); });
  if (!parts[count - 1]) return std::nullopt;
  W r = *parts[count - 1];
  for (size_t i = count - 1; i-- > 0;) {
    if (!parts[i]) return std::nullopt;
    W next;
    if (!combine<W>(f, *parts[i], r, next)) return std::nullopt;
    r = next;
  }
  return r;
}

template <class W>
std::optional<Array> run_typed(const FusedKernel& k, const std::vector<Array>& inputs, const Shape& shape, size_t n,
                               DType result) {
  Sources<W> src = make_sources<W>(k, inputs, std::min(n, kBlock) + (k.window ? 3 * *k.window : 0));
  if (k.yields.kind == Yield::Reduce) {
    auto v = reduce_pass<W>(k, src, n, k.yields.f);
    if (!v) return std::nullopt;
    // Of a Boolean chain, a minimum, maximum or product stays Boolean; a sum counts.
    if (result == DType::Bool && k.tol.by_smaller && k.yields.f != SD::Add) return Array::scalar_bool(*v != 0);
    if constexpr (std::is_same_v<W, double>) {
      if (result == DType::F64) return Array::scalar_f64(*v);
      return Array::scalar_i64(saturate(*v));
    } else {
      return Array::scalar_i64(*v);
    }
  }
  if (k.yields.kind == Yield::Tally) {
    if (!tally_pass<W>(k, src, n)) return std::nullopt;
    return Array::scalar_i64(static_cast<int64_t>(shape[0]));
  }
  if (result == DType::Bool) {
    auto v = map_pass<W, uint8_t>(k, src, n);
    if (!v) return std::nullopt;
    return Array::make(shape, Data::from_vec<uint8_t>(std::move(*v)));
  }
  if constexpr (std::is_same_v<W, double>) {
    if (result == DType::I64) {
      auto v = map_pass<double, int64_t>(k, src, n);
      if (!v) return std::nullopt;
      return Array::make(shape, Data::from_vec<int64_t>(std::move(*v)));
    }
  }
  auto v = map_pass<W, W>(k, src, n);
  if (!v) return std::nullopt;
  return Array::make(shape, Data::from_vec<W>(std::move(*v)));
}

struct Checked {
  Shape shape;
  size_t n = 0;
  Typing typing{};
};

// The checks before a run, in order; on failure the decline code.
std::variant<Checked, uint8_t> check(const FusedKernel& k, const std::vector<Array>& inputs) {
  auto axes = axes_of(k, inputs);
  if (!axes) return static_cast<uint8_t>(k.window ? 5 : 0);
  const Shape* shape = &axes->shape;
  const size_t n = shape->count();
  if (n == 0) return uint8_t{1};
  if (k.yields.kind == Yield::Reduce && (shape->size() != 1 || n == 1)) return uint8_t{2};
  auto t = typing(k, inputs);
  if (!t) return uint8_t{3};
  return Checked{*shape, n, *t};
}

// Whether every value is finite, read in steps with Ctrl-C looked for
// between them (par::Interrupted).
bool all_finite(std::span<const double> xs) {
  constexpr size_t kStep = size_t{1} << 20;
  for (size_t at = 0; at < xs.size(); at += kStep) {
    par::check_interrupt();
    bool finite = true;
    for (double x : xs.subspan(at, std::min(kStep, xs.size() - at))) finite &= std::isfinite(x);
    if (!finite) return false;
  }
  return true;
}

// The floor or ceiling of the quotients of two inputs, integers, in one
// pass; none for any other kernel or inputs.
std::optional<Array> divided_and_rounded(const FusedKernel& k, const std::vector<Array>& inputs) {
  const std::vector<Instr>& code = k.instructions();
  if (k.yields.kind != Yield::Values || code.size() != 4) return std::nullopt;
  const auto* x = std::get_if<Instr::Load>(&code[0].v);
  const auto* y = std::get_if<Instr::Load>(&code[1].v);
  const auto* d = std::get_if<Instr::Dyad>(&code[2].v);
  const auto* m = std::get_if<Instr::Monad>(&code[3].v);
  if (!x || !y || !d || !m || x->input >= inputs.size() || y->input >= inputs.size() || !shape_in_common(inputs))
    return std::nullopt;
  verb::ScalarCfg cfg;
  cfg.tol = k.tol;
  return verb::try_divide_rounded(m->f, d->f, inputs[x->input], inputs[y->input], cfg);
}

}  // namespace

KernelRun eval_on(const device::Device* device, const ir::Expr::Fused& node, const std::vector<Array>& inputs) {
  KernelRun run;
  if (!node.kernel) return run;
  const FusedKernel& k = *node.kernel;
  // Inputs of differing layouts are brought to row-major order; one layout is
  // read in storage order.
  std::vector<Array> rows;
  const std::vector<Array>* in = &inputs;
  bool col_major = false, mixed = false;
  {
    std::optional<Layout> seen;
    for (const Array& a : inputs) {
      if (a.rank() == 0) continue;
      if (!seen) seen = a.layout;
      else if (*seen != a.layout) mixed = true;
    }
    if (mixed) {
      for (const Array& a : inputs) rows.push_back(a.to_row_major());
      in = &rows;
    } else {
      col_major = seen && *seen == Layout::ColMajor;
    }
  }
  if (device && device->backend && !col_major) {
    auto answer = device::try_run(*device, k, *in);
    device::Placement place{device::Placement::OnCpu, {}};
    if (Array* a = std::get_if<Array>(&answer)) {
      if (a->dtype() != DType::F64 || all_finite(a->data.as_span<double>())) {
        run.value = std::move(*a);
        run.placement = device::Placement{device::Placement::OnGpu, {}}.text();
        return run;
      }
      place.refusal.kind = device::Refusal::NonFinite;
    } else {
      place.refusal = std::move(std::get<device::Refusal>(answer));
    }
    run.placement = place.text();
  }
  if (auto q = divided_and_rounded(k, *in)) {
    run.value = std::move(q);
    return run;
  }
  auto c = check(k, *in);
  if (!std::holds_alternative<Checked>(c)) return run;
  const Checked& ok = std::get<Checked>(c);
  std::optional<Array> v = ok.typing.work == DType::F64
                               ? run_typed<double>(k, *in, ok.shape, ok.n, ok.typing.result)
                               : run_typed<int64_t>(k, *in, ok.shape, ok.n, ok.typing.result);
  if (v && col_major && k.yields.kind == Yield::Values && v->rank() >= 2) v->layout = Layout::ColMajor;
  run.value = std::move(v);
  return run;
}

std::optional<Types> working_type(const FusedKernel& k, const std::vector<Array>& inputs) {
  auto t = typing(k, inputs);
  if (!t) return std::nullopt;
  return Types{t->work, t->result};
}

std::optional<Shape> common_shape(const std::vector<Array>& inputs) { return shape_in_common(inputs); }

bool step(ScalarDyad f, double a, double b, double& r) { return combine<double>(f, a, b, r); }

uint8_t decline_reason(const ir::Expr::Fused& node, const std::vector<Array>& inputs) {
  if (!node.kernel) return 0;
  auto c = check(*node.kernel, inputs);
  if (const auto* code = std::get_if<uint8_t>(&c)) return *code;
  return 4;
}

}  // namespace rarare::fuse
