// Processor-level choice: CPUID and XGETBV, RIZEDA_ZIV_IDARO, the family cells.
#include "par/simd.h"

#include <cpuid.h>

#include <string>

#include "par/env.h"

namespace rarare::simd {

// Reads the processor's feature bits once, ranks them as a level from 0 to 3, and lets an
// environment text lower that level but not raise it. Two separate tests use the features:
// level_of ranks the processor, while runs_level decides whether one level's build may run. The
// answers per family are filled in on first use and then read back.
std::atomic<uint8_t> LEVEL{kUnset};

namespace {

// XGETBV raises an invalid-opcode fault unless the system has enabled XSAVE, so the OSXSAVE bit
// must be checked before this runs.
uint64_t read_xcr0() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

bool bit(uint32_t word, int b) { return ((word >> b) & 1u) != 0; }

Features read_features() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf < 1) return f;
  __cpuid_count(1, 0, a, b, c, d);
  f.sse3 = bit(c, 0);
  f.ssse3 = bit(c, 9);
  bool fma = bit(c, 12);
  f.sse41 = bit(c, 19);
  f.sse42 = bit(c, 20);
  f.popcnt = bit(c, 23);
  bool osxsave = bit(c, 27);
  bool avx = bit(c, 28);
  f.f16c = bit(c, 29);

  // The system must save XMM and YMM state (and for AVX-512 also the opmask
  // and upper ZMM state) before the wider registers count.
  uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  // Both bits must be set: an XCR0 of 0xE7 passes this test and the next, 0x07 passes only this
  // one, and 0x03 passes neither.
  bool ymm_saved = (xcr0 & 0x6) == 0x6;
  bool zmm_saved = ymm_saved && (xcr0 & 0xE0) == 0xE0;
  f.avx = avx && ymm_saved;
  f.fma = fma && ymm_saved;

  // Leaf 7 is read only when the processor reports it; otherwise its flags stay false and the
  // level cannot pass 1.
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.bmi1 = bit(b, 3);
    f.avx2 = bit(b, 5) && ymm_saved;
    f.bmi2 = bit(b, 8);
    f.avx512f = bit(b, 16) && zmm_saved;
    f.avx512dq = bit(b, 17) && zmm_saved;
    f.avx512cd = bit(b, 28) && zmm_saved;
    f.avx512bw = bit(b, 30) && zmm_saved;
    f.avx512vl = bit(b, 31) && zmm_saved;
  }
  // Extended leaves have their own maximum, so the basic one checked above says nothing about
  // them.
  unsigned max_ext = __get_cpuid_max(0x80000000u, nullptr);
  if (max_ext >= 0x80000001u) {
    __cpuid_count(0x80000001u, 0, a, b, c, d);
    f.lzcnt = bit(c, 5);
  }
  return f;
}

// The portable build is plain x86-64 (SSE2), so v2 also needs the SSE3, SSSE3
// and SSE4.1 that a higher baseline would take for granted.
bool v2_detect(const Features& f) { return f.sse3 && f.ssse3 && f.sse41 && f.sse42 && f.popcnt; }
bool v3_detect(const Features& f) { return f.avx2 && f.fma && f.bmi1 && f.bmi2 && f.f16c && f.lzcnt; }
bool v4_detect(const Features& f) {
  return f.avx512f && f.avx512bw && f.avx512cd && f.avx512dq && f.avx512vl;
}

// One row per family, one column per level 1 to 3: -1 is untested, 0 no, 1 yes. A row left out
// would start at 0 and read as a settled no, so the rows must keep up with kFamilies.
std::atomic<int8_t> g_selected[kFamilies][3] = {
    {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
    {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
};

}  // namespace

const Features& features() {
  static const Features f = read_features();
  return f;
}

// Stops at the first level that fails, so a processor with AVX2 but no POPCNT ranks 0.
uint8_t level_of(const Features& f) {
  if (!v2_detect(f)) return 0;
  if (!v3_detect(f)) return 1;
  if (!v4_detect(f)) return 2;
  return 3;
}

bool runs_level(const Features& f, uint8_t level) {
  bool v3 = f.avx && f.avx2 && f.bmi1 && f.bmi2 && f.f16c && f.fma && f.lzcnt;
  switch (level) {
    case 0: return true;
    case 1: return v2_detect(f);
    case 2: return v3;
    case 3:
      return f.avx && f.avx2 && f.avx512bw && f.avx512cd && f.avx512dq && f.avx512f && f.avx512vl &&
             f.f16c && f.fma;
    default: return false;
  }
}

// Letter case is ignored and unknown words fall back to detected. With detected 2, "V4" gives 2,
// "v2" gives 1 and "fast" gives 2.
uint8_t level_for_text(std::optional<std::string_view> text, uint8_t detected) {
  if (!text) return detected;
  std::string t(par::trim_unicode_space(*text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  int asked = -1;
  if (t == "baseline" || t == "none" || t == "v1") asked = 0;
  else if (t == "v2") asked = 1;
  else if (t == "v3") asked = 2;
  else if (t == "v4") asked = 3;
  if (asked < 0) return detected;
  return static_cast<uint8_t>(asked) < detected ? static_cast<uint8_t>(asked) : detected;
}

uint8_t detected() { return level_of(features()); }

uint8_t from_env() {
  std::optional<std::string> text = par::env_text("RIZEDA_ZIV_IDARO");
  if (!text) return detected();
  return level_for_text(std::string_view(*text), detected());
}

bool level_supported(uint8_t level) {
  static const bool ok[4] = {true, runs_level(features(), 1), runs_level(features(), 2),
                             runs_level(features(), 3)};
  // The range test comes first, which keeps the index inside the table.
  return level < 4 && ok[level];
}

bool selected(Family family, uint8_t level) {
  if (level == 0) return true;
  if (level > 3) return false;
  std::atomic<int8_t>& cell = g_selected[static_cast<int>(family)][level - 1];
  int8_t v = cell.load(std::memory_order_relaxed);
  // Threads racing here compute the same answer, so a repeated store is harmless and relaxed order
  // is enough.
  if (v < 0) {
    v = level_supported(level) ? 1 : 0;
    cell.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

}  // namespace rarare::simd
