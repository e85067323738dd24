// APL system variables: names, starting values, the effects of ⎕PP and ⎕RL, and ⎕AV.
#include "ir/sysvar.h"

#include <algorithm>
#include <array>
#include <string>

#include "rng/rng.h"
#include "verb/core/ctx.h"
#include "verb/core/env.h"

namespace rarare::sysvar {

namespace {

constexpr std::array<std::string_view, 18> kNames = {
    "A", "D", "AV", "CT", "EM", "ET", "IO", "LX", "PP",
    "RL", "PW", "AI", "LC", "TC", "TS", "TZ", "WA", "SYL",
};

// The upper half of ⎕AV, after the code points 0 to 127.
constexpr std::array<char32_t, 128> kUpper = {
    0x00A5, 0x20AC, 0x21C4, 0x2227, 0x223C, 0x00AB, 0x22C6, 0x22F8, 0x2338, 0x00B2, 0x233C, 0x03BC, 0x2341, 0x00BB, 0x2363, 0x2345,
    0x2395, 0x235E, 0x2339, 0x2346, 0x2364, 0x2347, 0x2348, 0x234A, 0x22A4, 0x03BB, 0x234D, 0x234F, 0x00A3, 0x22A5, 0x2376, 0x2336,
    0x2350, 0x2351, 0x03C7, 0x2262, 0x2356, 0x2357, 0x2358, 0x235A, 0x235B, 0x2308, 0x235C, 0x2362, 0x222A, 0x2368, 0x2355, 0x234E,
    0x236C, 0x236A, 0x2223, 0x2502, 0x2524, 0x235F, 0x2206, 0x2207, 0x2192, 0x2563, 0x2551, 0x2557, 0x255D, 0x2190, 0x230A, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x2191, 0x2193, 0x2554, 0x255A, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2261,
    0x2378, 0x2377, 0x2235, 0x2337, 0x2342, 0x233B, 0x22A2, 0x22A3, 0x25CA, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x237A, 0x2379, 0x2282, 0x2283, 0x235D, 0x2372, 0x2374, 0x2371, 0x233D, 0x2296, 0x25CB, 0x2228, 0x2373, 0x2349, 0x03F5, 0x2229,
    0x233F, 0x2340, 0x2265, 0x2264, 0x2260, 0x00D7, 0x00F7, 0x2359, 0x2218, 0x2375, 0x236B, 0x234B, 0x2352, 0x00AF, 0x00A8, 0x00A0,
};


}  // namespace

bool is_system_variable(std::string_view name) {
  // The match is exact: "PP" is found, while "⎕PP" and "pp" are not. seed and apply, in contrast,
  // spell their names with the quad.
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

void seed(verb::Env& env) {
  // The same 6 that DisplayOptions::precision starts from. Only the environment is written here,
  // and the display options stay as they are, so the two starting values have to be kept in step.
  env.set_global("⎕PP", Array::scalar_i64(6));
  env.set_global("⎕RL", Array::scalar_i64(16807));
}

Result<int64_t> one_whole(const Array& value, std::string_view name, Span span) {
  // Counts elements and ignores the shape, so a one-element vector passes as well as a scalar,
  // while an empty value is a Length error.
  Dim n = value.count();
  if (n != 1) {
    return fail(ErrorKind::Length, std::string(name) + " takes one number, and was given " + std::to_string(n),
                span);
  }
  auto ints = value.densified().to_i64_vec();
  // ints is tested before it is dereferenced: a value that does not convert to integers yields
  // none and becomes a Domain error.
  if (!ints || ints->size() != 1) return fail(ErrorKind::Domain, std::string(name) + " takes a whole number", span);
  return (*ints)[0];
}

Result<void> apply(std::string_view name, const Array& value, verb::Ctx& ctx, Span span) {
  if (name == "⎕PP") {
    RR_TRY(int64_t pp, one_whole(value, name, span));
    if (pp <= 0) {
      return fail(ErrorKind::Domain,
                  "⎕PP is a print precision: at least 1 significant digit, and " + std::to_string(pp) + " is fewer",
                  span);
    }
    // The cap comes before the narrowing: 300 becomes 17, whereas casting it straight to uint8_t
    // would give 44. The value itself is not altered, only the precision used for formatting.
    ctx.cfg.display.precision = static_cast<uint8_t>(std::min<int64_t>(pp, 17));
  } else if (name == "⎕RL") {
    RR_TRY(int64_t rl, one_whole(value, name, span));
    // The casts keep the low 32 bits, so negative and large numbers are accepted: -1 sets
    // 4294967295, and 4294967301 sets 5.
    if (!rng::set_link(static_cast<uint32_t>(static_cast<uint64_t>(rl))))
      return fail(ErrorKind::Limit, "not enough memory for this operation", span);
  }
  // Names other than these two succeed with no effect.
  return {};
}

Array atomic_vector() {
  Vec<char32_t> v;
  v.reserve(256);
  // Below 128 the index equals the code point. After that, entry i of kUpper lands at index 128 +
  // i, so the order of that table is part of the result.
  for (char32_t c = 0; c < 128; ++c) v.push_back(c);
  v.insert(v.end(), kUpper.begin(), kUpper.end());
  return Array::from_chars(std::move(v));
}


}  // namespace rarare::sysvar
