// Arrays to Python values: scalars, strings, Value objects and nested lists.
#pragma once
#include <cstddef>

#include "array/array.h"
#include "array/bigint.h"
#include "ir/program.h"
#include "lib/py.h"

namespace rarare::data {

// A run's result for Python: a scalar as a Python scalar (boxed scalars are
// opened, as deep as they go) except a rational infinity, a character list as
// a str, anything else (a rational infinity among them) as a
// Value holding the row-major, dense array and `options`. A new reference, or
// null with a Python exception set.
PyObject* array_to_py(Array&& a, const ir::PrintOptions& options);

// Element `pos` (storage order) of the data as a Python object: bool, int,
// Fraction (a rational infinity raises Fraction's ZeroDivisionError), float,
// complex, a one-character str, a symbol's name, or a boxed array as a str
// or nested lists. New reference, or null with an exception set.
PyObject* element_to_py(const Data& data, size_t pos);

// fractions.Fraction, imported on first need; safe when several threads
// make their first conversion at once. New reference, or null with an
// exception set.
PyObject* fraction_class();

// An exact Python int of any size.
PyObject* ext_to_py(const BigInt& n);

// Nested lists of the row-major array's atoms [start, end) from `axis` down;
// at axis == rank, the one element at `start`.
PyObject* nested_list(const Array& a, size_t axis, size_t start, size_t end);

// 0 for a simple scalar, 1 for any other simple array; for boxes 1 when
// there are none, else one more than the deepest boxed array.
size_t depth(const Array& a);

}  // namespace rarare::data
