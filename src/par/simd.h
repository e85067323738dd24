// The processor level: one process-wide byte choosing the x86-64 build of
// every vector kernel, and the per-level feature tests of the dispatchers.
//
// Adding a kernel family:
//  1. Write one generic source under a kernels/ folder (say
//     src/verb/kernels/scan_flat.cpp) that defines its entries inside
//     `namespace rarare::<area>::RR_LEVEL_NS { ... }`. CMake builds it four
//     times: portable (baseline x86-64), v2, v3 and v4. Everything the entries
//     use must be local to that source (templates or an anonymous namespace
//     inside the level namespace); call no inline function of a shared header
//     in the loops, since the linker may hand one level's copy to another.
//  2. Declare the entries for all four levels in the family's header with
//     RR_DECLARE_LEVELS(rarare::<area>, <declaration>;).
//  3. Dispatch from baseline code: either a flag-cached family,
//       static constexpr simd::Entries<decltype(&verb::portable::f)> kF =
//           RR_LEVEL_ENTRIES(rarare::verb, f);
//       return simd::dispatch<simd::Family::ScanFlat>(kF, args...);
//     or a pointer-resolved kernel,
//       constinit simd::Resolved<decltype(&verb::portable::f)> g_f{RR_LEVEL_ENTRIES(rarare::verb, f)};
//       g_f.get()(args...);
//     Both run the level's build only after the processor proved, once per
//     process, to have that level's features, and the portable build otherwise.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace rarare::simd {

// 255 until the first level query; then 0 (portable, "baseline"), 1 (v2),
// 2 (v3) or 3 (v4) for the rest of the process.
inline constexpr uint8_t kUnset = 255;
extern std::atomic<uint8_t> LEVEL;

// The processor features the levels are told by. A vector feature beyond SSE
// (AVX, AVX2, FMA, AVX-512) is present only when the system also saves its
// registers.
struct Features {
  bool sse3 = false, ssse3 = false, sse41 = false, sse42 = false, popcnt = false;
  bool avx = false, avx2 = false, fma = false, bmi1 = false, bmi2 = false, f16c = false, lzcnt = false;
  bool avx512f = false, avx512bw = false, avx512cd = false, avx512dq = false, avx512vl = false;
};

// The features of this processor, read once per process.
const Features& features();

// The highest level whose detection features are all present.
uint8_t level_of(const Features& f);
// Whether a level's build may run: the features that level's dispatchers test
// (level 0 needs nothing).
bool runs_level(const Features& f, uint8_t level);
// The level a RIZEDA_ZIV_IDARO text asks for (none: unset), never above
// `detected`.
uint8_t level_for_text(std::optional<std::string_view> text, uint8_t detected);

// The highest level this processor has.
uint8_t detected();
// The level asked for by RIZEDA_ZIV_IDARO, never above detected().
uint8_t from_env();
// The level query of every dispatching point: LEVEL, set from from_env() first
// when unset.
inline uint8_t level() {
  uint8_t l = LEVEL.load(std::memory_order_relaxed);
  if (l != kUnset) [[likely]] return l;
  l = from_env();
  LEVEL.store(l, std::memory_order_relaxed);
  return l;
}

// Whether the processor has what `level`'s build needs; one test per process,
// shared by every family.
bool level_supported(uint8_t level);

// The kernel families; each has one cached feature answer per level.
enum class Family : uint8_t {
  FoldLanes, FoldRuns, FoldRange, ScanFlat, DyadF64, DyadCx, DyadI64, WindowFoldRange, FuseFoldBlock,
  FuseScanBlock,
};
inline constexpr int kFamilies = 10;

// The family's cell for level 1..3: tested on first use, then read.
bool selected(Family family, uint8_t level);

// One kernel entry per level build: portable, v2, v3, v4.
template <class Fn>
using Entries = Fn[4];

// A flag-cached dispatch: the current level's build when its family's test
// passed, else the portable build.
template <Family F, class Fn, class... A>
decltype(auto) dispatch(const Entries<Fn>& entries, A&&... args) {
  uint8_t l = level();
  if (l != 0 && selected(F, l)) return entries[l](std::forward<A>(args)...);
  return entries[0](std::forward<A>(args)...);
}

// A pointer-resolved kernel: one pointer per level, filled on the first call
// with the level's build or, without its features, the portable one.
template <class Fn>
class Resolved {
 public:
  constexpr Resolved(const Entries<Fn>& builds) : builds_{builds[0], builds[1], builds[2], builds[3]} {}
  Fn get() {
    uint8_t l = level();
    if (l == 0) return builds_[0];
    Fn f = chosen_[l - 1].load(std::memory_order_relaxed);
    if (f == nullptr) {
      f = level_supported(l) ? builds_[l] : builds_[0];
      chosen_[l - 1].store(f, std::memory_order_relaxed);
    }
    return f;
  }

 private:
  Fn builds_[4];
  std::atomic<Fn> chosen_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace rarare::simd

// Declares one entry in the four level namespaces of an area, for example
// RR_DECLARE_LEVELS(rarare::verb, int f(int);).
#define RR_DECLARE_LEVELS(area, ...)          \
  namespace area::portable { __VA_ARGS__ }    \
  namespace area::v2 { __VA_ARGS__ }          \
  namespace area::v3 { __VA_ARGS__ }          \
  namespace area::v4 { __VA_ARGS__ }

// The four builds of an entry, in level order.
#define RR_LEVEL_ENTRIES(area, name) \
  { &area::portable::name, &area::v2::name, &area::v3::name, &area::v4::name }
