// The hypergeometric series m H. n: summed to convergence (the monad) or for
// a number of terms (the dyad), in real arithmetic where everything is real.
#pragma once
#include <optional>
#include <vector>

#include "array/array.h"
#include "array/error.h"

namespace rarare::verb {

// The typed empty result of an empty argument the series cannot read, or none.
std::optional<Array> series_reads_nothing(const Array& y);
Result<Array> hypergeometric(const std::vector<Complex>& num, const std::vector<Complex>& den, const Array& y,
                             Span span);
// x m H. n y: the early result unless x is a non-empty array of zeros.
std::optional<Array> series_early(const Array& x, const Array& y);
// One pair of atoms of the dyad.
Result<Array> hypergeometric_terms(const std::vector<Complex>& num, const std::vector<Complex>& den, const Array& x,
                                   const Array& y, const NearInt& rule, Span span);

}  // namespace rarare::verb
