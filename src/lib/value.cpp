// The Value class: shape, dtype, depth, nested lists, the display as repr, equality.
#include "lib/value.h"

#include <string>

#include "data/arrow_export.h"
#include "data/to_py.h"
#include "fmt/display.h"
#include "lib/errors.h"

namespace rarare::py {

namespace {

// Reads self as an Object<ValueData> without a check, so the caller must know it is a Value. The
// reference is good only while self lives.
const ValueData& data_of(PyObject* self) { return payload<ValueData>(self); }

PyObject* value_shape(PyObject* self, void*) {
  return guard([self]() -> PyObject* { return shape_tuple(data_of(self).array.shape); });
}

// Passes the length along because a string_view need not end in a NUL.
PyObject* value_dtype(PyObject* self, void*) {
  return guard([self]() -> PyObject* {
    const std::string_view name = dtype_label(data_of(self).array.dtype());
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  });
}

PyObject* value_depth(PyObject* self, void*) {
  return guard([self]() -> PyObject* { return PyLong_FromSize_t(data::depth(data_of(self).array)); });
}

// While many lists are built at once the collector would walk those already
// built again and again: it pauses until the build ends.
class CollectorPause {
 public:
  // PyGC_Disable returns whether the collector was on. If the program had switched it off already,
  // the destructor leaves it off.
  CollectorPause() : was_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int was_;
};

PyObject* value_tolist(PyObject* self, PyObject*) {
  return guard([self]() -> PyObject* {
    const Array& a = data_of(self).array;
    // Lives until the list is complete, and its destructor also runs when the build fails or
    // throws.
    CollectorPause pause;
    return data::nested_list(a, 0, 0, a.count());
  });
}

// Gives the first dimension, so a 3 by 4 table has length 3, not 12.
Py_ssize_t value_len(PyObject* self) {
  return guard([self]() -> Py_ssize_t { return length_of(data_of(self).array.shape); });
}

// Uses the print options stored with the array, so the text follows the run that made the value. A
// display that fails raises an exception instead of returning partial text.
PyObject* value_repr(PyObject* self) {
  return guard([self]() -> PyObject* {
    const ValueData& v = data_of(self);
    auto shown = fmt::display_text(v.array, v.print_options);
    if (!shown) return raise_error(shown.error(), {});
    return text_to_str(*shown);
  });
}

// Answers only == and !=; for an ordering such as < it returns NotImplemented, which Python turns
// into a TypeError unless the other operand can answer.
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    PyTypeObject* type = value_type();
    if (!type) return nullptr;
    switch (op) {
      case Py_EQ: {
        // The type check must come first, as data_of would misread the memory of another class. A
        // comparison with a list is therefore plain False, not NotImplemented.
        const bool eq = PyObject_TypeCheck(other, type) && data_of(self).array.eq(data_of(other).array);
        return PyBool_FromLong(eq);
      }
      case Py_NE: {
        // Goes back through the Py_EQ case and negates its answer, so the two operators cannot
        // drift apart.
        PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
        if (!eq) return nullptr;
        const int truth = PyObject_IsTrue(eq.get());
        if (truth < 0) return nullptr;
        return PyBool_FromLong(!truth);
      }
      default: Py_RETURN_NOTIMPLEMENTED;
    }
  });
}

PyObject* value_arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested = nullptr;  // accepted and not consulted
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__arrow_c_array__", const_cast<char**>(keywords), &requested))
      return nullptr;
    return data::arrow::export_capsules(data_of(self).array);
  });
}

// The setters are null, which makes the attributes read-only from Python.
PyGetSetDef value_getset[] = {
    {"shape", value_shape, nullptr, nullptr, nullptr},
    {"dtype", value_dtype, nullptr, nullptr, nullptr},
    {"depth", value_depth, nullptr,
     "How deeply the value nests: 0 for a scalar, 1 for a simple array,\n"
     "one more than the deepest box for a boxed one (APL `\xE2\x89\xA1`).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags must match the C signatures: METH_KEYWORDS is what makes the interpreter pass the
// third argument that value_arrow_c_array takes behind its cast.
PyMethodDef value_methods[] = {
    {"tolist", value_tolist, METH_NOARGS, "tolist($self)\n--\n\n"},
    {"__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&value_arrow_c_array)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, requested_schema=None)\n--\n\n"
     "The Arrow C data interface: a rank-1 numeric result leaves as\n"
     "(\"arrow_schema\", \"arrow_array\") PyCapsules, without copying its\n"
     "integer or float payload. `requested_schema` is accepted and ignored."},
    {nullptr, nullptr, 0, nullptr},
};

// Freed Value objects kept for the next results: a run's result is most
// often dropped before the next run makes one. Touched only under the
// interpreter lock; a kept object holds no value and no reference to its type.
constexpr size_t kKeptValues = 16;
// Used as a stack: the entries below g_kept_value_count are free objects, and those above it are
// stale.
PyObject* g_kept_values[kKeptValues];
size_t g_kept_value_count = 0;

// Destroys the value first, then keeps or frees the bare memory. The type is released after that,
// because its free slot is still needed.
void value_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  payload<ValueData>(self).~ValueData();
  // Destroying the value may have run Python code that kept others: the
  // count is read only now.
  if (g_kept_value_count < kKeptValues) {
    // The memory stays allocated although its reference count is zero. With 16 kept, the next
    // object goes to the free slot instead.
    g_kept_values[g_kept_value_count++] = self;
  } else {
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  }
  // Each instance of a heap type owns a reference to it. It is dropped for kept objects too, since
  // PyObject_Init takes a new one on reuse.
  Py_DECREF(type);
  data::drain_releases();
}

// Equality is defined without a hash slot, so Python makes Value unhashable: it cannot be a dict
// key or a set member.
PyType_Slot value_slots[] = {
    {Py_tp_doc, const_cast<char*>("A non-scalar result or a rational infinity: shape, dtype, list conversion, "
                                  "J/APL-style repr.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&value_dealloc)},
    {Py_tp_getset, value_getset},
    {Py_tp_methods, value_methods},
    {Py_tp_repr, reinterpret_cast<void*>(&value_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&value_richcompare)},
    {Py_sq_length, reinterpret_cast<void*>(&value_len)},
    {0, nullptr},
};

// Python code cannot call Value(), so an instance whose ValueData was never constructed does not
// reach the methods. Without the base-type flag there are no subclasses either, so every kept
// block has the size the next Value needs.
PyType_Spec value_spec = {
    "rarare._yol.Value",
    sizeof(Object<ValueData>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    value_slots,
};

PyObject* value_cell = nullptr;

}  // namespace

PyTypeObject* value_type() { return cached_type(value_cell, value_spec); }

PyObject* new_value(Array&& array, const ir::PrintOptions& options) {
  PyTypeObject* type = value_type();
  if (!type) return nullptr;
  // Takes the most recently kept object first and allocates only when none is left. The type is
  // fetched before this, so a failure there leaves the array unmoved.
  if (g_kept_value_count > 0) {
    // Takes a new reference to the type and sets the object's own to one.
    PyObject* self = PyObject_Init(g_kept_values[--g_kept_value_count], type);
    // Constructs in place instead of assigning, because value_dealloc has already ended the life
    // of the old value.
    new (&payload<ValueData>(self)) ValueData{std::move(array), options};
    return self;
  }
  return emplace_object<ValueData>(type, std::move(array), options);
}

std::string_view dtype_label(DType t) {
  // Indexed by the enumerator's number, so the names must follow the order of DType: number 2
  // gives "extended". A missing name would still compile and read as empty.
  static constexpr std::string_view names[kDTypes] = {"boolean", "integer", "extended",  "rational", "float",
                                                      "complex", "character", "symbol", "boxed"};
  return names[static_cast<size_t>(t)];
}

}  // namespace rarare::py
