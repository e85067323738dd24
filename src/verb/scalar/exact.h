// Exact arithmetic inside the scalar functions: rational views of exact data,
// the exact dyads, powers and square roots, and the exact monads.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "array/array.h"
#include "array/error.h"
#include "array/rat.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// The elements as rationals in storage order; none unless the data is Bool,
// I64, Ext or Rat.
std::optional<std::vector<Rat>> to_rat_vec(const Data& d);
// to_rat_vec of the elements start .. start + (count - 1) / repeat.
std::optional<std::vector<Rat>> rat_window(const Data& d, size_t start, size_t repeat, size_t count);
// Ext data of the numerators when the type is Ext and every element is an
// integer; Rat data otherwise.
Data exact_data(DType type, std::vector<Rat> rats);

// An exact dyad over two windows: the data, none when some element has no
// exact value (the caller recomputes in floats), or an error (the power bit budget).
Result<std::optional<Data>> exact_dyad_data(ScalarDyad op, DType type, const Data& x, size_t xstart, size_t xrep,
                                            const Data& y, size_t ystart, size_t yrep, size_t count, Span span);
// x to the power y: a value, none, or the bit-budget error.
Result<std::optional<Rat>> exact_pow(const Rat& x, const Rat& y, Span span);
// Exact square roots of a window, typed as x; none unless every root is exact.
std::optional<Data> exact_sqrt_data(const Data& x, size_t start, size_t repeat, size_t count);
// A scalar monad on an Ext or Rat array, or none when it has no exact result.
std::optional<Array> exact_monad(ScalarMonad op, const Array& a);

}  // namespace rarare::verb
