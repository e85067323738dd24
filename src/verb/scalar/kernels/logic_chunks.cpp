// Chunk kernels of the Boolean logic dyads on Boolean data (and, or, not-and,
// not-or as byte operations), one generic source built once per level into
// its own namespace. Plain byte loops over the four access paths of the pair
// loop, which the compiler vectorises at each level.
#include <cstddef>
#include <cstdint>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/pair_loop.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

template <BoolLogic OP>
void logic(const KSide& x, const KSide& y, size_t first, uint8_t* out, size_t n) {
  auto f = [](uint8_t a, uint8_t b) -> uint8_t {
    if constexpr (OP == BoolLogic::And) return a & b;
    else if constexpr (OP == BoolLogic::Or) return a | b;
    else if constexpr (OP == BoolLogic::Nand) return (a & b) ^ 1;
    else return (a | b) ^ 1;
  };
  pairs(static_cast<const uint8_t*>(x.elems), x.off, x.rep, static_cast<const uint8_t*>(y.elems), y.rep, first, out,
        n, f);
}

}  // namespace

bool bool_logic_chunk(BoolLogic op, const KSide& x, const KSide& y, size_t first, uint8_t* out, size_t n) {
  if (!side_fits(x, first, n) || !side_fits(y, first, n)) return false;
  switch (op) {
    case BoolLogic::And: logic<BoolLogic::And>(x, y, first, out, n); break;
    case BoolLogic::Or: logic<BoolLogic::Or>(x, y, first, out, n); break;
    case BoolLogic::Nand: logic<BoolLogic::Nand>(x, y, first, out, n); break;
    case BoolLogic::Nor: logic<BoolLogic::Nor>(x, y, first, out, n); break;
  }
  return true;
}

}  // namespace rarare::verb::RR_LEVEL_NS
