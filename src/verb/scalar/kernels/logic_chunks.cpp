// Chunk kernels of the Boolean logic dyads on Boolean data (and, or, not-and,
// not-or and the comparisons as byte operations), one generic source built once per level into
// its own namespace. Plain byte loops over the four access paths of the pair
// loop, which the compiler vectorises at each level. Loose sides (bytes not
// yet read, any non-zero one standing for 1) are made 0 or 1 in the same loop.
#include <cstddef>
#include <cstdint>

#include "verb/scalar/drivers.h"
#include "verb/scalar/kernels/pair_loop.h"

#ifndef RR_LEVEL_NS
#error "kernel sources are built per level with RR_LEVEL_NS set"
#endif

namespace rarare::verb::RR_LEVEL_NS {
namespace {

template <BoolLogic OP, bool LOOSE>
void logic(const KSide& x, const KSide& y, size_t first, uint8_t* out, size_t n) {
  auto f = [](uint8_t a, uint8_t b) -> uint8_t {
    if constexpr (LOOSE) {
      a = a != 0;
      b = b != 0;
    }
    if constexpr (OP == BoolLogic::And) return a & b;
    else if constexpr (OP == BoolLogic::Or) return a | b;
    else if constexpr (OP == BoolLogic::Nand) return (a & b) ^ 1;
    else if constexpr (OP == BoolLogic::Nor) return (a | b) ^ 1;
    else if constexpr (OP == BoolLogic::Eq) return a ^ b ^ 1;
    else if constexpr (OP == BoolLogic::Ne) return a ^ b;
    else if constexpr (OP == BoolLogic::Lt) return (a ^ 1) & b;
    else if constexpr (OP == BoolLogic::Gt) return a & (b ^ 1);
    else if constexpr (OP == BoolLogic::Le) return (a ^ 1) | b;
    else return a | (b ^ 1);
  };
  pairs(static_cast<const uint8_t*>(x.elems), x.off, x.rep, static_cast<const uint8_t*>(y.elems), y.rep, first, out,
        n, f);
}

template <bool LOOSE>
void logic_of(BoolLogic op, const KSide& x, const KSide& y, size_t first, uint8_t* out, size_t n) {
  switch (op) {
    case BoolLogic::And: logic<BoolLogic::And, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Or: logic<BoolLogic::Or, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Nand: logic<BoolLogic::Nand, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Nor: logic<BoolLogic::Nor, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Eq: logic<BoolLogic::Eq, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Ne: logic<BoolLogic::Ne, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Lt: logic<BoolLogic::Lt, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Gt: logic<BoolLogic::Gt, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Le: logic<BoolLogic::Le, LOOSE>(x, y, first, out, n); break;
    case BoolLogic::Ge: logic<BoolLogic::Ge, LOOSE>(x, y, first, out, n); break;
  }
}

}  // namespace

bool bool_logic_chunk(BoolLogic op, const KSide& x, const KSide& y, size_t first, uint8_t* out, size_t n, bool loose) {
  if (!side_fits(x, first, n) || !side_fits(y, first, n)) return false;
  if (loose) logic_of<true>(op, x, y, first, out, n);
  else logic_of<false>(op, x, y, first, out, n);
  return true;
}

}  // namespace rarare::verb::RR_LEVEL_NS
