// Prototypes and fills: what a position without a source element receives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "array/array.h"
#include "verb/core/verb.h"

namespace rarare::verb {

// The fill choice of take: an explicit atom, the element type's default, or
// y's prototype (the default where y has none).
struct TakeFill {
  enum class Kind : uint8_t { Atom, Default, Prototype };
  Kind kind = Kind::Default;
  FillAtom atom = FillAtom::of_bool(false);

  static TakeFill of_atom(const FillAtom& a) { return TakeFill{Kind::Atom, a}; }
  static TakeFill by_default() { return TakeFill{Kind::Default, FillAtom::of_bool(false)}; }
  static TakeFill by_prototype() { return TakeFill{Kind::Prototype, FillAtom::of_bool(false)}; }
  // The atom when given, else `Prototype` under apl, else `Default`.
  static TakeFill choose(const std::optional<FillAtom>& atom, bool apl) {
    if (atom) return of_atom(*atom);
    return apl ? by_prototype() : by_default();
  }
};

// The prototype of an array: the zeroed first element of a non-empty boxed
// array, the stored prototype of an empty one; none for simple arrays.
std::optional<Array> prototype_of(const Array& a);
// The zeroed copy of an item: integer zeros for numbers, blanks, symbol 0,
// boxes zeroed all the way down (walked without recursion).
Array proto_zeroed(const Array& item);
// An empty boxed result under apl gets source's prototype; anything else is
// returned as it came.
Array keep_proto(Array result, const Array& source, bool apl);

// Appends one fill element to builder: the fill as a box into boxed data,
// the fill's one atom when it has exactly one of the builder's type, else
// the type's default fill.
void push_gap(Data& builder, const Array* fill);
inline void push_gap(Data& builder, const std::optional<Array>& fill) { push_gap(builder, fill ? &*fill : nullptr); }
// The one element push_gap appends to data of type t, as one-element data.
Data gap_element(DType t, const Array* fill);

// Appends element i of src to dst when both hold the same element type.
inline void push_elem(Data& dst, const Data& src, size_t i) { dst.push_from(src, i); }

}  // namespace rarare::verb
