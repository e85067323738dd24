// Folds and prefix scans of big integers: u/ and u/\ over Ext items by
// + - * <. >. on the big integers themselves, without an array or a
// rational a step.
#pragma once
#include <cstdint>
#include <optional>

#include "array/data.h"
#include "verb/scalar/scalar.h"

namespace rarare::verb {

// u/ over n >= 2 items of w atoms each of Ext data, row-major, by Add, Sub,
// Mul, Min or Max: the reduced item of w atoms, each the value the fold of
// scalar_dyad from the right gives. Elements below 2^127 in magnitude are
// summed or multiplied in 128 bits until that overflows, products of many
// factors are taken as a balanced tree, and long lists fold in chunks on
// the pool (the answer is exact, so it does not depend on the chunks).
// Polls Ctrl-C. None for another function or type.
std::optional<Data> fold_ext(ScalarDyad op, const Data& data, uint64_t n, uint64_t w);

// The prefix scan u/\ over n >= 1 items of w atoms each of Ext data,
// row-major, by Add, Sub, Mul, Min or Max: item i is item i-1 op x(i) (Sub
// takes x(i) away at the odd items and adds it at the even ones), the values
// of scanning with scalar_dyad step by step. Polls Ctrl-C. None for another
// function or type.
std::optional<Data> scan_ext(ScalarDyad op, const Data& data, uint64_t n, uint64_t w);

}  // namespace rarare::verb
