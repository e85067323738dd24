// Python values to arrays: scalars, fractions, strings, held arrays and nested sequences.
#pragma once
#include <optional>
#include <vector>

#include "array/array.h"
#include "lib/py.h"

namespace rarare::data {

// The array for one Python object, or none with a Python exception set:
// TypeError for an unsupported kind, YolError for a value the system cannot
// read, the object's own exceptions as raised. Interpreter lock held; may run
// Python code (attribute lookups, iteration, the fractions import).
std::optional<Array> py_to_array(PyObject* obj);

// Each item of a sequence converted as py_to_array does, in order, appended
// to `out`, with what every conversion looks up (the Fraction class) looked
// up once for them all. False with the exception set.
// `loose`: bit i for item i when only a Boolean fold or logic dyad reads it;
// a long NumPy bool array there is borrowed without reading its bytes (any
// non-zero byte counting as 1).
bool py_items_to_arrays(PyObject* seq, std::vector<Array>& out, uint64_t loose = 0);

// While one lives, a long Boolean array read from memory on this thread (a
// list, a row-major array of any rank or a column-major table) is borrowed
// unread, its byte range noted as unknown (0 to 255).
class LooseBools {
 public:
  explicit LooseBools(bool on) : was_(t_call.loose_bools) { t_call.loose_bools = on; }
  ~LooseBools() { t_call.loose_bools = was_; }
  LooseBools(const LooseBools&) = delete;
  LooseBools& operator=(const LooseBools&) = delete;
  static bool active() { return t_call.loose_bools; }

 private:
  bool was_;
};

// While one lives, the refusals of values read on this thread name APL as
// the language that cannot hold them; otherwise J.
class AplValues {
 public:
  explicit AplValues(bool on) : state_(this_call()), was_(state_.apl_values) { state_.apl_values = on; }
  ~AplValues() { state_.apl_values = was_; }
  AplValues(const AplValues&) = delete;
  AplValues& operator=(const AplValues&) = delete;
  // "APL" or "J".
  static const char* lang() { return t_call.apl_values ? "APL" : "J"; }

 private:
  CallState& state_;  // found once
  bool was_;
};

}  // namespace rarare::data
