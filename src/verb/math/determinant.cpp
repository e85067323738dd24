// Determinants: u . v y. -/ . * of a square machine-number matrix of three
// rows or more by pivoted elimination in floats; everything else by the
// expansion along the columns, memoised on the set of rows still in use, up
// to 16 rows. Arguments of rank 3 and more are frames of matrices.
#include "verb/math/inner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "par/interrupt.h"
#include "par/par.h"
#include "verb/core/assemble.h"
#include "verb/core/rank.h"
#include "verb/math/lu.h"
#include "verb/reduce/insert.h"

namespace rarare::verb {

namespace {

constexpr size_t kMinorRows = 16;

struct Expansion {
  const Verb& u;
  const Verb& v;
  const Array& y;  // row-major
  size_t rows, cols;
  std::unordered_map<uint64_t, Array> memo;
  Ctx& ctx;
  Span span;

  Array at(size_t i, size_t d) const { return atom_of(y.data, i * cols + d); }

  Result<Array> minors(uint64_t mask) {
    if (auto it = memo.find(mask); it != memo.end()) return it->second;
    const size_t left = static_cast<size_t>(std::popcount(mask));
    const size_t d = rows - left;
    Array out;
    if (d >= cols) {
      auto id = reduce_identity(v, 1, ctx.cfg.is_apl());
      if (!id)
        return fail(Error::not_yet("the identity element of " + v.name() + " (a determinant with no columns)", span));
      out = Array::make(Shape(), std::move(*id));
    } else {
      std::vector<Array> terms;
      terms.reserve(left);
      for (size_t i = 0; i < rows; ++i) {
        if (!(mask >> i & 1)) continue;
        if (ctx.interrupted()) return fail(ir::interrupt_error());
        if (d + 1 == cols) {
          terms.push_back(at(i, d));
        } else {
          RR_TRY(Array sub, minors(mask & ~(uint64_t(1) << i)));
          RR_TRY(Array t, v.dyad(at(i, d), sub, ctx, span));
          terms.push_back(std::move(t));
        }
      }
      Array list;
      if (terms.empty()) {
        list = Array::make(Shape::list(0), Data::empty(DType::I64));
      } else {
        Dim k = terms.size();
        RR_TRY(list, assemble(std::span<const Dim>(&k, 1), std::move(terms), span));
      }
      RR_TRY(out, u.monad(list, ctx, span));
    }
    memo.emplace(mask, out);
    return out;
  }
};

}  // namespace

constinit simd::Resolved<decltype(&verb::portable::lu_panel)> g_lu_panel{RR_LEVEL_ENTRIES(rarare::verb, lu_panel)};
constinit simd::Resolved<decltype(&verb::portable::lu_strip)> g_lu_strip{RR_LEVEL_ENTRIES(rarare::verb, lu_strip)};

bool lu_panel(const double* a, size_t lda, size_t m, size_t w, double* f, size_t ldf, uint32_t* piv,
              int64_t* zero, double* det) {
  return g_lu_panel.get()(a, lda, m, w, f, ldf, piv, zero, det);
}

void lu_strip(double* a, size_t lda, size_t n, size_t k0, size_t w, size_t j0, size_t nc, const double* f,
              size_t ldf, const uint32_t* piv, const int64_t* zero, double* buf) {
  g_lu_strip.get()(a, lda, n, k0, w, j0, nc, f, ldf, piv, zero, buf);
}

namespace {

// The panel width: narrow for small matrices, where the panels are most of
// the work; wider for large ones, where each panel's pass over the rest is
// a pass through memory. A multiple of kStripUnit.
size_t panel_width(size_t n) {
  const size_t w = n < 192 ? 16 : n < 768 ? 32 : 48;
  return std::min(n, w);
}
// The smallest pass over the columns right of the first panel (its element
// steps) that the pool takes: below it, about 270 rows, waking the workers
// and waiting on the chain of panels costs more than they save.
constexpr uint64_t kPoolWork = uint64_t{1} << 21;
// Doubles of a working copy that takes a kept big block.
constexpr size_t kKeptFrom = (size_t{1} << 19) / sizeof(double);
// Doubles in a cache line.
constexpr size_t kLine = 8;
// The widest block of columns: its columns stay in the second cache from
// their copy to their steps.
constexpr size_t kWidestBlock = 128;
// Factored panels held at once: panel p's place is taken by panel p + kRing
// once every task of step p has ended.
constexpr size_t kRing = 4;
// How long a task spins for the tasks it waits for before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(50);

// A factored panel: its columns below its first row, column-major, with the
// pivot rows and the marks of rows with a zero factor.
struct Panel {
  Vec<double> f;
  Vec<uint32_t> piv;
  Vec<int64_t> zero;
  size_t ldf = 0;
};

// The row stride of the working copy: room for the padding, and never a
// multiple of 2 KiB, so that a tile's rows do not share a few cache sets.
size_t padded_stride(size_t n) {
  size_t ld = (n + 7) / 8 * 8 + kStripPad;
  if (ld % 256 == 0) ld += 8;
  return ld;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One task of step p (the elimination by panel p): the next panel's
// columns through the step, then that panel factored; or the columns
// j0 .. j0 + nc - 1 of block b through the step.
struct Task {
  uint32_t step;
  uint32_t block;  // kNextPanel for the panel task
  size_t j0, nc;
};
constexpr uint32_t kNextPanel = UINT32_MAX;

// The elimination as a list of tasks in an order where every task comes
// after those it waits for, claimed in that order by the threads taking
// part: whoever joins, each claimed task waits only for tasks already
// claimed by running threads, so any number of threads finishes it, one
// included. A block of columns takes its steps in order; a step waits for
// its panel; a panel reuses its place in the ring once the step of the
// panel it replaces has ended. A thread alone takes strips that start where
// the next panel ends instead of whole blocks.
class Elimination {
 public:
  Elimination(std::span<const double> src, size_t n, size_t w, size_t block, size_t threads)
      : src_(src), n_(n), w_(w), block_(block), ld_(padded_stride(n)), alone_(threads == 1),
        stepped_((n + block - 1) / block) {
    // From half a megabyte, at least a kept big block's size, so that a run of
    // determinants takes no fresh pages after the first.
    size_t len = n * ld_ + kLine;
    if (len >= kKeptFrom) len = std::max(len, big_block::kThreshold / sizeof(double));
    store_ = make_vec_for_overwrite<double>(len);
    a_ = store_.data() + (kLine - reinterpret_cast<uintptr_t>(store_.data()) / sizeof(double) % kLine) % kLine;
    for (size_t r = 0; r < n; ++r) std::fill(&a_[r * ld_ + n], &a_[r * ld_ + ld_], 0.0);
    for (size_t i = 0; i < ring_len(); ++i) {
      Panel& p = ring_[i];
      p.f = make_vec_for_overwrite<double>(n * w);
      p.piv = make_vec_for_overwrite<uint32_t>(w);
      p.zero = make_vec_for_overwrite<int64_t>(n);
    }
    for (auto& s : stepped_) s.store(-1, std::memory_order_relaxed);
    bufs_ = make_vec_for_overwrite<double>(threads * buf_len());
    const size_t steps = (n - 1) / w;  // the panels with columns to their right
    tasks_in_.assign(steps, 0);
    for (size_t p = 0; p < steps; ++p) {
      const size_t k1 = (p + 1) * w, k2 = std::min(n, k1 + w);
      tasks_.push_back({static_cast<uint32_t>(p), kNextPanel, k1, k2 - k1});
      if (alone_) {  // nothing to wait for: strips from the next panel's end
        for (size_t j0 = k2; j0 < n; j0 += block)
          tasks_.push_back({static_cast<uint32_t>(p), 0, j0, std::min(block, n - j0)});
        continue;
      }
      for (size_t b = k2 / block; b * block < n; ++b) {
        const size_t j0 = std::max(b * block, k2), j1 = std::min(n, (b + 1) * block);
        if (j1 > j0) tasks_.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(b), j0, j1 - j0});
      }
    }
    for (const Task& t : tasks_) ++tasks_in_[t.step];
    ended_ = std::vector<std::atomic<uint32_t>>(steps);
  }

  // The first panel, from the argument; false when it is singular.
  bool start() {
    Panel& p = ring_[0];
    p.ldf = n_;
    const size_t w0 = std::min(n_, w_);
    return lu_panel(src_.data(), n_, n_, w0, p.f.data(), p.ldf, p.piv.data(), p.zero.data(), &det_);
  }

  // Claims and runs tasks until none is left or the elimination stopped;
  // own is the index of the caller's strip buffer.
  void run(size_t own) {
    try {
      for (;;) {
        const size_t t = next_.fetch_add(1, std::memory_order_relaxed);
        if (t >= tasks_.size() || stopped()) return;
        if (!take(tasks_[t], bufs_.data() + own * buf_len())) return;
        par::check_interrupt();
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // The determinant once every task has ended.
  double det() const { return singular_ ? 0.0 : det_; }
  size_t tasks() const { return tasks_.size(); }

 private:
  // Panels in use: alone, the one read and the one made.
  size_t ring_len() const { return alone_ ? 2 : kRing; }
  size_t buf_len() const { return w_ * (std::max(block_, w_) + kStripPad); }
  bool stopped() const { return stop_.load(std::memory_order_acquire); }

  // Spins a while, then sleeps until the next task ends, until ready();
  // false when the elimination stopped first. On a busy machine the
  // sleepers leave their processors to the threads they wait for.
  template <class F>
  bool wait(F&& ready) {
    if (alone_) return true;  // the tasks run in their order
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (uint32_t spin = 0;; ++spin) {
      const uint32_t seen = progress_.load(std::memory_order_acquire);
      if (ready()) return true;
      if (stopped()) return false;
      if (spin < 64 || (spin % 64 != 0 || std::chrono::steady_clock::now() < until)) cpu_relax();
      else progress_.wait(seen, std::memory_order_acquire);
    }
  }
  // Wakes the sleepers to look again.
  void progressed() {
    progress_.fetch_add(1, std::memory_order_acq_rel);
    progress_.notify_all();
  }
  void stop() {
    stop_.store(true, std::memory_order_release);
    progressed();
  }

  bool take(const Task& t, double* buf) {
    const size_t p = t.step;
    auto stepped = [&](size_t b) {
      return p == 0 || stepped_[b].load(std::memory_order_acquire) >= static_cast<int64_t>(p) - 1;
    };
    if (!wait([&] { return factored_.load(std::memory_order_acquire) >= p; })) return false;
    const size_t k0 = p * w_;
    const Panel& cur = ring_[p % ring_len()];
    auto columns = [&](size_t j0, size_t nc) {
      if (k0 == 0)
        for (size_t r = 0; r < n_; ++r) std::memcpy(&a_[r * ld_ + j0], &src_[r * n_ + j0], nc * sizeof(double));
      lu_strip(a_, ld_, n_, k0, w_, j0, nc, cur.f.data(), cur.ldf, cur.piv.data(), cur.zero.data(), buf);
    };
    if (t.block == kNextPanel) {
      for (size_t b = t.j0 / block_; b * block_ < t.j0 + t.nc; ++b)
        if (!wait([&] { return stepped(b); })) return false;
      if (p + 1 >= ring_len()) {
        const size_t old = p + 1 - ring_len();
        if (!wait([&] { return ended_[old].load(std::memory_order_acquire) == tasks_in_[old]; })) return false;
      }
      columns(t.j0, t.nc);
      Panel& next = ring_[(p + 1) % ring_len()];
      next.ldf = n_ - t.j0;
      if (!lu_panel(&a_[t.j0 * ld_ + t.j0], ld_, n_ - t.j0, t.nc, next.f.data(), next.ldf, next.piv.data(),
                    next.zero.data(), &det_)) {
        singular_ = true;
        stop();
        return false;
      }
      ended_[p].fetch_add(1, std::memory_order_acq_rel);
      factored_.store(p + 1, std::memory_order_release);
      progressed();
      return true;
    }
    if (!wait([&] { return stepped(t.block); })) return false;
    columns(t.j0, t.nc);
    ended_[p].fetch_add(1, std::memory_order_acq_rel);
    stepped_[t.block].store(static_cast<int64_t>(p), std::memory_order_release);
    progressed();
    return true;
  }

  std::span<const double> src_;
  size_t n_, w_, block_, ld_;
  bool alone_;  // one thread takes every task
  Vec<double> store_, bufs_;
  double* a_ = nullptr;
  Panel ring_[kRing];
  std::vector<Task> tasks_;
  std::vector<uint32_t> tasks_in_;
  std::vector<std::atomic<uint32_t>> ended_;
  std::vector<std::atomic<int64_t>> stepped_;  // the last step every live column of a block took
  std::atomic<size_t> next_{0}, factored_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> progress_{0};  // tasks ended, for the sleepers
  double det_ = 1.0;
  bool singular_ = false;
};

}  // namespace

// Pivoted elimination in panels of a few columns. A panel is factored on
// its own (its columns only, below its first row); the columns to its right
// then take its exchanges and steps block by block. The next panel's
// columns go first, and that panel is factored while the other blocks take
// the current steps, and on the pool while later blocks still take earlier
// steps. Every element takes the same steps in the same order as in
// elimination step by step, so the bits are those of that method at any
// thread count. Columns left of a panel and the finished rows above it are
// never read again, so they are neither exchanged nor written; the first
// panel reads the argument and the first steps copy their columns of it as
// they start.
double determinant_lu(std::span<const double> src, size_t n) {
  const uint64_t workers = par::worker_count();
  const size_t w = panel_width(n);
  const bool pool = workers >= 2 && static_cast<uint64_t>(n) * w * (n - w) >= kPoolWork;
  if (pool && !par::on_worker()) return par::enter([&] { return determinant_lu(src, n); });
  // On the pool a few blocks per worker, so that a step's blocks spread
  // over them.
  size_t block = pool ? (n + 3 * workers - 1) / (3 * workers) : kWidestBlock;
  block = std::clamp<size_t>((block + kStripUnit - 1) / kStripUnit * kStripUnit, kStripUnit, kWidestBlock);
  Elimination e(src, n, w, block, pool ? workers : 1);
  if (!e.start()) return 0.0;
  if (pool && e.tasks() > 1)
    par::for_pieces(workers, [&](size_t i) { e.run(i); });
  else
    e.run(0);
  return e.det();
}

Result<Array> determinant(const VerbPtr& u, const VerbPtr& v, bool apl, const Array& y0, Ctx& ctx, Span span) {
  if (apl) return fail(ErrorKind::Domain, "an inner product has no monadic meaning in APL", span);
  const Array y = y0.to_row_major();
  if (y.rank() >= 3) {
    const size_t k = y.rank() - 2;
    std::span<const Dim> frame(y.shape.begin(), k);
    size_t cells = 1;
    for (Dim d : frame) cells *= d;
    auto job = [&](size_t i, Ctx& c) { return determinant(u, v, false, y.cell_at(k, i), c, span); };
    RR_TRY(auto results, each_cell(cells, y.count(), u->is_pure() && v->is_pure(), ctx, job));
    return assemble(frame, std::move(results), span);
  }
  const size_t rows = y.rank() == 0 ? 1 : y.shape[0];
  const size_t cols = y.rank() == 2 ? y.shape[1] : 1;
  const DType t = y.dtype();
  if (reduce_over(*u, ScalarDyad::Sub) && scalar_prim(*v, ScalarDyad::Mul) && rows >= 3 && cols == rows &&
      (t == DType::Bool || t == DType::I64 || t == DType::F64)) {
    if (t == DType::F64) return Array::scalar_f64(determinant_lu(y.data.as_span<double>(), rows));
    auto a = y.to_f64_vec();
    if (a) return Array::scalar_f64(determinant_lu(*a, rows));
  }
  if (rows > kMinorRows)
    return fail(Error::not_yet("a determinant of more than " + std::to_string(kMinorRows) +
                                   " rows by minors (only -/ . * over machine numbers has a direct method)",
                               span));
  Expansion e{*u, *v, y, rows, cols, {}, ctx, span};
  return e.minors((uint64_t(1) << rows) - 1);
}

}  // namespace rarare::verb
