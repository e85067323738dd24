// Arrays to Python values.
//
// Big integers cross through hexadecimal text, which Python reads and writes
// at any length (its decimal conversions refuse a few thousand digits).
// Boxed scalars are opened in a loop; nested lists and boxes recurse one
// level per axis or box, under NestGuard; depth walks boxes with a stack.
#include "data/to_py.h"
#include "lib/errors.h"
#include "sparse/forms.h"

#include <bit>
#include <map>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "array/exact.h"
#include "array/limits.h"
#include "array/nodes.h"
#include "array/symbol.h"
#include "data/nesting.h"
#include "lib/value.h"

namespace rarare::data {

namespace {

using py::PyRef;

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// The dense, row-major form of an array.
Array plain(Array a) {
  if (a.is_sparse()) a = a.densified();
  if (a.layout != Layout::RowMajor) a = a.to_row_major();
  return a;
}

// A str of the characters; code points that are surrogates pass through.
PyObject* chars_to_str(std::span<const char32_t> cs) {
  int order = std::endian::native == std::endian::little ? -1 : 1;
  return PyUnicode_DecodeUTF32(reinterpret_cast<const char*>(cs.data()),
                               static_cast<Py_ssize_t>(cs.size() * sizeof(char32_t)), "surrogatepass", &order);
}

PyObject* rat_to_py(const Rat& r) {
  PyRef fraction = PyRef::steal(fraction_class());
  if (!fraction) return nullptr;
  PyRef num = PyRef::steal(ext_to_py(r.num));
  if (!num) return nullptr;
  PyRef den = PyRef::steal(ext_to_py(r.den));
  if (!den) return nullptr;
  return PyObject_CallFunctionObjArgs(fraction.get(), num.get(), den.get(), nullptr);
}

PyObject* lists_of(const Array& a, size_t axis, size_t start, size_t end);

// Whether two boxed arrays are one value held twice: the same elements in
// memory, laid out alike in equal shapes.
bool same_elements(const Array& x, const Array& y) {
  if (x.dtype() != y.dtype() || x.is_sparse() || y.is_sparse() || x.layout != y.layout || x.shape != y.shape ||
      x.count() == 0)
    return false;
  return visit_buf(x.data, [&](const auto& bx) {
    using B = std::decay_t<decltype(bx)>;
    const B& by = y.data.template buf<typename B::value_type>();
    const auto sx = bx.as_slice(), sy = by.as_slice();
    return sx.data() == sy.data() && sx.size() == sy.size();
  });
}

// A fresh copy of the lists of a converted value; every other object (all
// immutable: numbers, strings, Fractions) is shared.
PyObject* copy_lists(PyObject* o) {
  if (!PyList_CheckExact(o)) return Py_NewRef(o);
  const Py_ssize_t n = PyList_Size(o);
  PyRef list = PyRef::steal(PyList_New(n));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = copy_lists(PyList_GetItem(o, i));  // borrowed in, new out
    if (!item) return nullptr;
    PyList_SetItem(list.get(), i, item);
  }
  return list.release();
}

PyObject* box_to_py(const Array& boxed) {
  NestGuard level(" while converting a boxed array to Python");
  if (!level.ok()) return nullptr;
  Array b = plain(boxed);
  if (b.rank() == 1 && b.dtype() == DType::Char) return chars_to_str(b.elems<char32_t>());
  return lists_of(b, 0, 0, b.count());
}

}  // namespace

PyObject* fraction_class() {
  static PyObject* const name = PyUnicode_InternFromString("fractions");  // kept for the process
  static PyObject* const attr = PyUnicode_InternFromString("Fraction");
  if (!name || !attr) return nullptr;
  // The module a full lookup found last, held for the process: while
  // sys.modules still holds it and it is a plain module, Fraction is the
  // entry of its dictionary; anything else takes the full lookup.
  static PyObject* known = nullptr;
  if (known && Py_IS_TYPE(known, &PyModule_Type)) {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* entry = modules ? PyDict_GetItemWithError(modules, name) : nullptr;  // borrowed
    PyObject* found = entry == known ? PyDict_GetItemWithError(PyModule_GetDict(known), attr) : nullptr;
    if (found) return Py_NewRef(found);
    if (PyErr_Occurred()) return nullptr;
  }
  // sys.modules' entry once imported; the lookup waits while another thread
  // is still running the module's first import.
  PyRef mod = PyRef::steal(PyImport_GetModule(name));
  if (!mod || mod.get() == Py_None) {
    if (PyErr_Occurred()) return nullptr;
    mod = PyRef::steal(PyImport_Import(name));
    if (!mod) return nullptr;
  }
  PyObject* cls = PyObject_GetAttr(mod.get(), attr);
  if (cls && mod.get() != known) {
    PyObject* old = std::exchange(known, mod.release());
    Py_XDECREF(old);  // may run Python code, which finds the new one
  }
  return cls;
}

PyObject* ext_to_py(const BigInt& n) {
  if (auto small = exact::ext_to_i64(n)) return PyLong_FromLongLong(*small);
  const std::string hex = n.to_hex();
  return PyLong_FromString(hex.c_str(), nullptr, 16);
}

PyObject* element_to_py(const Data& data, size_t pos) {
  switch (data.dtype()) {
    case DType::Bool: return PyBool_FromLong(data.as_span<uint8_t>()[pos] != 0);
    case DType::I64: return PyLong_FromLongLong(data.as_span<int64_t>()[pos]);
    case DType::Ext: return ext_to_py(data.as_span<BigInt>()[pos]);
    case DType::Rat: return rat_to_py(data.as_span<Rat>()[pos]);
    case DType::F64: return PyFloat_FromDouble(data.as_span<double>()[pos]);
    case DType::Complex: {
      const Complex z = data.as_span<Complex>()[pos];
      return PyComplex_FromDoubles(z.re, z.im);
    }
    case DType::Char: return chars_to_str(data.as_span<char32_t>().subspan(pos, 1));
    case DType::Symbol: {
      symbol::Name name = symbol::name(data.as_span<Symbol>()[pos]);
      const std::string& s = name ? *name : std::string();
      return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    }
    case DType::Box: return box_to_py(data.as_span<Array>()[pos]);
  }
  PyErr_SetString(PyExc_SystemError, "an element of unknown type");
  return nullptr;
}

namespace {

using limits::u128;

// Counts stop growing at 2^63, far past the ceiling; a product of one with
// any dimension still fits.
u128 capped(u128 n) { return n > (u128{1} << 63) ? u128{1} << 63 : n; }

// The lists that nested lists of this shape hold: one for every index of
// each axis but the last (an empty array with a long frame is all lists).
u128 lists_in(const Shape& shape) {
  u128 total = 0, lists = 1;
  for (size_t k = 0; k + 1 < shape.rank(); ++k) {
    lists = capped(lists * shape[k]);
    total = capped(total + lists);
  }
  return total;
}

// The Python objects the nested lists of a hold, boxes opened: a box held in
// many places counts in each (boxes shared level after level double at every
// level), each distinct box measured once.
u128 py_objects(const Array& top) {
  std::map<const Array*, u128> done;
  auto own = [](const Array& a) -> u128 {
    if (a.dtype() == DType::Char && a.rank() == 1) return 1;
    return capped(lists_in(a.shape) + (a.dtype() == DType::Box ? 0 : a.count()) + (a.rank() == 0 ? 0 : 1));
  };
  std::vector<std::pair<const Array*, bool>> stack{{&top, false}};
  while (!stack.empty()) {
    auto [a, opened] = stack.back();
    stack.pop_back();
    if (done.count(a)) continue;
    if (a->dtype() != DType::Box || a->is_sparse() || a->layout != Layout::RowMajor) {
      done[a] = own(*a);
      continue;
    }
    const std::span<const Array> items = a->elems<Array>();
    if (!opened) {
      stack.emplace_back(a, true);
      for (const Array& it : items)
        if (!done.count(&it)) stack.emplace_back(&it, false);
      continue;
    }
    u128 n = own(*a);
    for (const Array& it : items) n = capped(n + done[&it]);
    done[a] = n;
  }
  return done[&top];
}

}  // namespace

PyObject* nested_list(const Array& a, size_t axis, size_t start, size_t end) {
  if (axis == 0) {
    const u128 objects = py_objects(a);
    if (objects > limits::kCeiling) return py::raise_error(limits::too_many(objects, std::nullopt, Span{}), "");
    // Each object takes at least its place in a list.
    if (auto fits = limits::check_memory(objects, sizeof(PyObject*), std::nullopt); !fits)
      return py::raise_error(fits.error(), "");
  }
  return lists_of(a, axis, start, end);
}

namespace {

PyObject* lists_of(const Array& a, size_t axis, size_t start, size_t end) {
  const size_t rank = a.rank();
  if (axis >= rank) return element_to_py(a.data, start);
  const size_t n = a.shape[axis];
  const size_t step = (end - start) / (n ? n : 1);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  if (axis + 1 == rank) {
    // A Fraction takes microseconds to make: a run of equal rationals shares
    // one. A run of one box held many times converts the box once and copies
    // its lists.
    const bool rat = a.data.dtype() == DType::Rat;
    const bool box = a.data.dtype() == DType::Box;
    const std::span<const Rat> rats = rat ? a.data.as_span<Rat>() : std::span<const Rat>();
    const std::span<const Array> boxes = box ? a.data.as_span<Array>() : std::span<const Array>();
    PyObject* prev = nullptr;  // borrowed from the list
    for (size_t i = 0; i < n; ++i) {
      PyObject* item = nullptr;
      if (prev && rat && rats[start + i] == rats[start + i - 1]) item = Py_NewRef(prev);
      else if (prev && box && same_elements(boxes[start + i], boxes[start + i - 1])) item = copy_lists(prev);
      else item = element_to_py(a.data, start + i);
      if (!item) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
      if (rat || box) prev = item;
    }
    return list.release();
  }
  NestGuard level(" while converting an array to nested lists");
  if (!level.ok()) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = lists_of(a, axis + 1, start + i * step, start + (i + 1) * step);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace

size_t depth(const Array& a) { return nodes::depth(a); }

PyObject* array_to_py(Array&& a, const ir::PrintOptions& options) {
  if (a.is_sparse()) {
    auto dense = sparse::densified(a, Span{});
    if (!dense) return py::raise_error(Error(dense.error().kind, dense.error().msg), "");
    a = std::move(*dense);
  }
  if (a.layout != Layout::RowMajor) a = a.to_row_major();
  while (a.rank() == 0 && a.dtype() == DType::Box) {
    Array inner = a.elems<Array>()[0];
    a = plain(std::move(inner));
  }
  // A rational infinity has no Fraction: it comes back as a Value, which still
  // shows it and raises only when converted.
  const bool rat_inf = a.rank() == 0 && a.dtype() == DType::Rat && a.elems<Rat>()[0].is_inf();
  if (a.rank() == 0 && !rat_inf) return element_to_py(a.data, 0);
  if (a.rank() == 1 && a.dtype() == DType::Char) return chars_to_str(a.elems<char32_t>());
  return py::new_value(std::move(a), options);
}

}  // namespace rarare::data
