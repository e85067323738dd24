// Python values to arrays.
//
// The rules are tried in a fixed order: bool, int, Fraction, float, complex,
// str, Value, DeviceArray, the Arrow and array-interface import, list and
// tuple; anything else is refused. Objects of the exact built-in float,
// complex, str, list and tuple types skip the Fraction test, which no such
// object can pass. A list or tuple becomes one array of higher rank when its
// items have one shape and element types that join, else a boxed list.
#include "data/to_array.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "array/bigint.h"
#include "array/rat.h"
#include "data/array_interface.h"
#include "data/arrow_import.h"
#include "data/import.h"
#include "data/nesting.h"
#include "data/to_py.h"
#include "lib/device_array.h"
#include "lib/errors.h"
#include "lib/value.h"
#include "par/stack.h"

namespace rarare::data {

namespace {

// Stack kept free below a conversion's deepest level.
constexpr size_t kStackReserve = 128 * 1024;

}  // namespace

NestGuard::NestGuard(const char* where) {
  thread_local size_t depth = 0;
  if (depth >= kMaxNesting) {
    py::raise_yol("this value nests more than " + std::to_string(kMaxNesting) + " levels deep");
    return;
  }
  if (par::stack_short(kStackReserve)) {
    py::raise_yol("this value nests too deeply for this thread's stack");
    return;
  }
  if (Py_EnterRecursiveCall(where) != 0) return;
  entered_ = true;
  ++depth;
  ok_ = true;
  depth_ = &depth;
}

NestGuard::~NestGuard() {
  if (ok_) --*depth_;
  if (entered_) Py_LeaveRecursiveCall();
}

namespace {

using py::PyRef;

// The code points of UTF-8 text that Python produced (well-formed).
Vec<char32_t> code_points(std::string_view s) {
  Vec<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::optional<std::string_view> utf8_of(PyObject* s) {
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(s, &len);
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(len));
}

// An int's exact value through its hexadecimal text, which has no length
// limit (decimal text is refused past a few thousand digits).
std::optional<BigInt> int_to_big(PyObject* i) {
  PyRef hex = PyRef::steal(PyNumber_ToBase(i, 16));
  if (!hex) return std::nullopt;
  auto text = utf8_of(hex.get());
  if (!text) return std::nullopt;
  std::string_view t = *text;
  const bool neg = !t.empty() && t.front() == '-';
  if (neg) t.remove_prefix(1);
  if (t.starts_with("0x")) t.remove_prefix(2);
  auto big = BigInt::from_hex(t);
  if (!big) {
    py::raise_yol("cannot read " + std::string(*text) + " as an integer");
    return std::nullopt;
  }
  return neg ? -*big : std::move(*big);
}

// A numerator or denominator: an int directly, anything else through its
// decimal str().
std::optional<BigInt> integer_part(PyObject* owner, const char* attr) {
  PyRef v = PyRef::steal(PyObject_GetAttrString(owner, attr));
  if (!v) return std::nullopt;
  if (PyLong_Check(v.get())) return int_to_big(v.get());
  PyRef s = PyRef::steal(PyObject_Str(v.get()));
  if (!s) return std::nullopt;
  auto text = utf8_of(s.get());
  if (!text) return std::nullopt;
  auto big = BigInt::from_decimal(*text);
  if (!big) {
    py::raise_yol("cannot read " + std::string(*text) + " as an integer");
    return std::nullopt;
  }
  return big;
}

std::optional<Array> int_to_array(PyObject* obj) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (v == -1 && !overflow && PyErr_Occurred()) return std::nullopt;
  if (!overflow) return Array::scalar_i64(static_cast<int64_t>(v));
  auto big = int_to_big(obj);
  if (!big) return std::nullopt;
  return Array::scalar<BigInt>(std::move(*big));
}

std::optional<Array> fraction_to_rat(PyObject* obj) {
  auto num = integer_part(obj, "numerator");
  if (!num) return std::nullopt;
  auto den = integer_part(obj, "denominator");
  if (!den) return std::nullopt;
  auto r = Rat::make(std::move(*num), std::move(*den));
  if (!r) {
    py::raise_yol("a Fraction with a zero denominator is not a number");
    return std::nullopt;
  }
  return Array::scalar<Rat>(std::move(*r));
}

// Two code points a word: a lane whose bits above the low 11 read 0xD800 is a
// surrogate, found as a zero lane of (w & high) ^ surrogate.
bool has_surrogate(std::span<const char32_t> cps) {
  constexpr uint64_t kHigh = 0xFFFFF800FFFFF800, kSur = 0x0000D8000000D800;
  constexpr uint64_t kOne = 0x0000000100000001, kTop = 0x8000000080000000;
  uint64_t zero = 0;
  size_t i = 0;
  for (; i + 2 <= cps.size(); i += 2) {
    uint64_t w;
    std::memcpy(&w, cps.data() + i, 8);
    const uint64_t v = (w & kHigh) ^ kSur;
    zero |= (v - kOne) & ~v & kTop;
  }
  for (; i < cps.size(); ++i) zero |= (cps[i] & ~char32_t{0x7FF}) == 0xD800;
  return zero != 0;
}

std::optional<Array> str_to_array(PyObject* obj) {
  // The code points copied as Python holds them; a lone surrogate, which
  // UTF-8 cannot carry, takes the UTF-8 route and its error.
  const Py_ssize_t n = PyUnicode_GetLength(obj);
  if (n < 0) return std::nullopt;
  Vec<char32_t> cps = make_vec_for_overwrite<char32_t>(static_cast<size_t>(n));
  if (n > 0 && !PyUnicode_AsUCS4(obj, reinterpret_cast<Py_UCS4*>(cps.data()), n, 0)) return std::nullopt;
  if (has_surrogate(cps)) {
    auto text = utf8_of(obj);
    if (!text) return std::nullopt;
    cps = code_points(*text);
  }
  if (cps.size() == 1) return Array::scalar_char(cps[0]);
  return Array::from_chars(std::move(cps));
}

// Joins converted items of one shape and joinable types into one array of
// one more axis; none (nothing set) when they do not join.
std::optional<Array> joined(std::vector<Array>& items, bool& failed) {
  const Array& first = items.front();
  DType common = first.dtype();
  for (const Array& a : items) {
    if (!(a.shape == first.shape)) return std::nullopt;
    auto p = promote(common, a.dtype());
    if (!p) return std::nullopt;
    common = *p;
  }
  Shape shape = Shape::list(items.size());
  shape.extend_from_slice(first.shape.span());
  const size_t cell = first.count();
  Data out = Data::empty(common);
  visit_buf(out, [&](auto& buf) {
    using T = typename std::decay_t<decltype(buf)>::value_type;
    Vec<T> v;
    v.reserve(items.size() * cell);
    for (Array& a : items) {
      Array dense = a.is_sparse() ? a.densified() : std::move(a);
      if (dense.layout != Layout::RowMajor) dense = dense.to_row_major();
      std::optional<Data> d;
      if (dense.dtype() == common) {
        d = std::move(dense.data);
      } else {
        d = dense.data.cast(common);
      }
      if (!d) {
        failed = true;
        return;
      }
      auto s = d->template as_span<T>();
      const size_t n = std::min(s.size(), cell);
      v.insert(v.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    }
    buf = std::decay_t<decltype(buf)>::from_vec(std::move(v));
  });
  if (failed) {
    py::raise_yol("mixed characters and numbers in one array");
    return std::nullopt;
  }
  return Array::make(std::move(shape), std::move(out));
}

// A flat list or tuple of plain bools, ints within 64 bits and floats, read
// without an array per item; none (nothing set) for anything else, which
// the general path then takes.
std::optional<Array> try_flat_numbers(PyObject* seq) {
  const bool list = PyList_CheckExact(seq);
  const Py_ssize_t n = list ? PyList_Size(seq) : PyTuple_Size(seq);
  if (n <= 0) return std::nullopt;
  auto item = [&](Py_ssize_t i) { return list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i); };
  DType common = DType::Bool;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyTypeObject* t = Py_TYPE(item(i));
    if (t == &PyBool_Type) continue;
    if (t == &PyLong_Type) {
      if (common == DType::Bool) common = DType::I64;
    } else if (t == &PyFloat_Type) {
      common = DType::F64;
    } else {
      return std::nullopt;
    }
  }
  const auto count = static_cast<size_t>(n);
  if (common == DType::Bool) {
    Vec<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = item(static_cast<Py_ssize_t>(i)) == Py_True;
    return Array::from_vec<uint8_t>(std::move(v));
  }
  if (common == DType::I64) {
    Vec<int64_t> v(count);
    for (size_t i = 0; i < count; ++i) {
      int overflow = 0;
      const long long x = PyLong_AsLongLongAndOverflow(item(static_cast<Py_ssize_t>(i)), &overflow);
      if (overflow) return std::nullopt;
      v[i] = x;
    }
    return Array::from_i64(std::move(v));
  }
  Vec<double> v(count);
  for (size_t i = 0; i < count; ++i) {
    PyObject* x = item(static_cast<Py_ssize_t>(i));
    // An int past the float range is an error of the general path's widening.
    if (Py_TYPE(x) == &PyLong_Type) {
      int overflow = 0;
      const long long k = PyLong_AsLongLongAndOverflow(x, &overflow);
      if (overflow) return std::nullopt;
      v[i] = static_cast<double>(k);
    } else {
      v[i] = PyFloat_AsDouble(x);
    }
  }
  return Array::from_f64(std::move(v));
}

// The ABC registry's cache token (abc.get_cache_token()), which changes
// whenever a class is registered with any ABC; none with nothing pending
// when it cannot be read. The C function behind it is called directly when
// it is the plain no-argument builtin it is in CPython.
std::optional<unsigned long long> abc_token() {
  struct Source {
    PyObject* fn = nullptr;  // kept for the process
    PyCFunction direct = nullptr;
    PyObject* self = nullptr;  // borrowed from fn
  };
  static const Source source = [] {
    Source s;
    PyObject* mod = PyImport_ImportModule("_abc");
    s.fn = mod ? PyObject_GetAttrString(mod, "get_cache_token") : nullptr;
    Py_XDECREF(mod);
    if (!s.fn) {
      PyErr_Clear();
      return s;
    }
    if (PyCFunction_CheckExact(s.fn) && PyCFunction_GetFlags(s.fn) == METH_NOARGS) {
      s.direct = PyCFunction_GetFunction(s.fn);
      s.self = PyCFunction_GetSelf(s.fn);
    }
    PyErr_Clear();
    return s;
  }();
  if (!source.fn) return std::nullopt;
  PyRef t = PyRef::steal(source.direct ? source.direct(source.self, nullptr) : PyObject_CallNoArgs(source.fn));
  const unsigned long long v = t ? PyLong_AsUnsignedLongLong(t.get()) : static_cast<unsigned long long>(-1);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// isinstance(x, fraction) for an x of a closed type (data/arrow_import.h),
// remembered per type. Its answer is that of the class check of the type,
// which the ABC machinery itself caches until the registry's token moves;
// the entries are dropped then, and when Fraction or its metaclass is not
// the one they were made under. `check` makes the real test.
template <class Check>
int fraction_cache(PyTypeObject* type, PyObject* fraction, Check&& check, bool* hit = nullptr) {
  struct Entry {
    PyTypeObject* type;
    int answer;
  };
  static Entry seen[8];
  static size_t count = 0;
  static PyObject* under = nullptr;       // the Fraction class (held)
  static PyTypeObject* meta = nullptr;    // its metaclass then
  static unsigned long long token = 0;
  const auto now = abc_token();
  if (!now) return check();
  if (under != fraction || meta != Py_TYPE(fraction) || token != *now) {
    for (size_t i = 0; i < count; ++i) Py_DECREF(reinterpret_cast<PyObject*>(seen[i].type));
    count = 0;
    Py_INCREF(fraction);
    Py_XDECREF(under);
    under = fraction;
    meta = Py_TYPE(fraction);
    token = *now;
  }
  for (size_t i = 0; i < count; ++i) {
    if (seen[i].type == type) {
      if (hit) *hit = true;
      return seen[i].answer;
    }
  }
  const int answer = check();
  if (answer < 0) return answer;
  const auto after = abc_token();  // the check may have run Python code
  if (count < std::size(seen) && after && *after == token) {
    Py_INCREF(reinterpret_cast<PyObject*>(type));
    seen[count++] = Entry{type, answer};
  }
  return answer;
}

// Lists and tuples are walked with an explicit stack of open levels, so the
// C stack stays flat however deep the nesting; each open level counts
// against the interpreter's recursion limit and kMaxNesting.
class Converter {
 public:
  std::optional<Array> convert(PyObject* obj);
  // An exact NumPy array read from its fields, as convert would read it:
  // 1 appended to `out`, 0 not read that way (nothing pending), -1 raised.
  int plain_ndarray(PyObject* obj, std::vector<Array>& out);

 private:
  // One list or tuple being read: its items so far.
  struct Level {
    PyRef it;
    std::vector<Array> items;
    std::unique_ptr<NestGuard> guard;
  };
  enum class Step : uint8_t { Leaf, Open, Failed };

  // obj as a leaf value in `out`, or Open when it is a list or tuple to descend.
  Step leaf(PyObject* obj, std::optional<Array>& out);
  // Opens obj's level on the stack, or its value when it is flat (in `out`).
  bool open(PyObject* obj, std::optional<Array>& out);
  // 1 when obj is a fractions.Fraction, 0 when not, -1 with an exception set.
  // `remembered` is set when the answer came from the per-type memory, with
  // no Python code run.
  int is_fraction(PyObject* obj, bool* remembered = nullptr);

  std::vector<Level> stack_;
  PyRef fraction_;
  // The Fraction test's answer for numpy.ndarray, while no Python code has
  // run since it was made (it cannot change meanwhile); -2 when not known.
  int ndarray_fraction_ = -2;
};

int Converter::plain_ndarray(PyObject* obj, std::vector<Array>& out) {
  int f = ndarray_fraction_;
  if (f == -2) {
    bool remembered = false;
    f = is_fraction(obj, &remembered);
    if (f < 0) return -1;
    if (remembered) ndarray_fraction_ = f;
  }
  if (f != 0) return 0;
  out.emplace_back();
  const int read = arrow::read_ndarray_into(obj, out.back());
  if (read <= 0) out.pop_back();
  return read;
}

int Converter::is_fraction(PyObject* obj, bool* remembered) {
  if (!fraction_) {
    fraction_ = PyRef::steal(fraction_class());
    if (!fraction_) return -1;
  }
  PyTypeObject* type = Py_TYPE(obj);
  if (!arrow::closed_type(type)) return PyObject_IsInstance(obj, fraction_.get());
  return fraction_cache(type, fraction_.get(), [&] { return PyObject_IsInstance(obj, fraction_.get()); },
                        remembered);
}

Converter::Step Converter::leaf(PyObject* obj, std::optional<Array>& out) {
  auto done = [&](std::optional<Array> a) {
    out = std::move(a);
    return out ? Step::Leaf : Step::Failed;
  };
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyBool_Type) return done(Array::scalar_bool(obj == Py_True));
  if (PyLong_Check(obj)) return done(int_to_array(obj));
  const bool builtin = type == &PyFloat_Type || type == &PyComplex_Type || type == &PyUnicode_Type ||
                       type == &PyList_Type || type == &PyTuple_Type;
  if (!builtin) {
    const int f = is_fraction(obj);
    if (f < 0) return Step::Failed;
    if (f > 0) return done(fraction_to_rat(obj));
  }
  if (PyFloat_Check(obj)) {
    const double x = PyFloat_AsDouble(obj);
    if (x == -1.0 && PyErr_Occurred()) return Step::Failed;
    return done(Array::scalar_f64(x));
  }
  if (PyComplex_Check(obj)) {
    const Complex z{PyComplex_RealAsDouble(obj), PyComplex_ImagAsDouble(obj)};
    if (PyErr_Occurred()) return Step::Failed;
    return done(Array::scalar<Complex>(z));
  }
  if (PyUnicode_Check(obj)) return done(str_to_array(obj));
  if (type == arrow::plain_ndarray_type()) {
    Imported imp = arrow::read_ndarray_fields(obj);
    if (imp.kind == Imported::Kind::Taken) {
      out.emplace(std::move(imp.array));
      return Step::Leaf;
    }
    if (imp.kind == Imported::Kind::Raised) return Step::Failed;
  }
  PyTypeObject* value = py::value_type();
  if (!value) return Step::Failed;
  if (PyObject_TypeCheck(obj, value)) return done(py::payload<py::ValueData>(obj).array);
  PyTypeObject* device_array = py::device_array_type();
  if (!device_array) return Step::Failed;
  if (PyObject_TypeCheck(obj, device_array)) return done(py::payload<py::DeviceArrayData>(obj).array);
  Imported imp = try_import(obj);
  if (imp.kind == Imported::Kind::Taken) return done(std::move(imp.array));
  if (imp.kind == Imported::Kind::Raised) return Step::Failed;
  if (PyList_Check(obj) || PyTuple_Check(obj)) return Step::Open;
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (!name) return Step::Failed;
  PyErr_Format(PyExc_TypeError,
               "cannot pass a %U to J/APL; supported: bool, int, float, str, nested lists, and anything carrying "
               "Arrow data (Polars, pandas, PyArrow) or a buffer (numpy)",
               name.get());
  return Step::Failed;
}

bool Converter::open(PyObject* obj, std::optional<Array>& out) {
  auto guard = std::make_unique<NestGuard>(" while converting a nested list to an array");
  if (!guard->ok()) return false;
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    if ((out = try_flat_numbers(obj))) return true;
  }
  Level level{PyRef::steal(PyObject_GetIter(obj)), {}, std::move(guard)};
  if (!level.it) return false;
  const Py_ssize_t hint = PyObject_Size(obj);
  if (hint > 0) level.items.reserve(static_cast<size_t>(hint));
  if (hint < 0) PyErr_Clear();
  stack_.push_back(std::move(level));
  return true;
}

// The items of one level as one array, or a boxed list when they do not join.
std::optional<Array> closed(std::vector<Array>& items) {
  if (items.empty()) return Array::empty(DType::I64);
  bool failed = false;
  if (auto one = joined(items, failed)) return one;
  if (failed) return std::nullopt;
  Vec<Array> boxes;
  boxes.reserve(items.size());
  for (Array& a : items) boxes.push_back(std::move(a));
  return Array::from_vec<Array>(std::move(boxes));
}

std::optional<Array> Converter::convert(PyObject* root) {
  ndarray_fraction_ = -2;  // what follows may run Python code
  PyRef next = PyRef::borrow(root);
  for (;;) {
    std::optional<Array> value;
    const Step step = leaf(next.get(), value);
    if (step == Step::Failed) return std::nullopt;
    if (step == Step::Open && !open(next.get(), value)) return std::nullopt;
    // Hand finished values up until a level has another item to read.
    for (;;) {
      if (value) {
        if (stack_.empty()) return value;
        stack_.back().items.push_back(std::move(*value));
        value.reset();
      }
      Level& top = stack_.back();
      next = PyRef::steal(PyIter_Next(top.it.get()));
      if (next) break;
      if (PyErr_Occurred()) return std::nullopt;
      value = closed(top.items);
      stack_.pop_back();
      if (!value) return std::nullopt;
    }
  }
}

}  // namespace

std::optional<Array> py_to_array(PyObject* obj) {
  Converter c;
  return c.convert(obj);
}

bool py_items_to_arrays(PyObject* seq, std::vector<Array>& out, uint64_t loose) {
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) return false;
  out.reserve(out.size() + static_cast<size_t>(n));
  const bool list = PyList_CheckExact(seq);
  Converter c;
  // The other items are read whole, whatever a conversion further out on
  // this thread (whose Python code called this run) asked for.
  std::optional<LooseBools> whole;
  if (LooseBools::active()) whole.emplace(false);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A list's items directly; past its end (it shrank meanwhile) the
    // sequence protocol raises as it would.
    PyRef item = list && i < PyList_Size(seq) ? PyRef::borrow(PyList_GetItem(seq, i))
                                             : PyRef::steal(PySequence_GetItem(seq, i));
    if (!item) return false;
    std::optional<LooseBools> scope;
    if (i < 64 && (loose >> i & 1)) scope.emplace(true);
    if (Py_TYPE(item.get()) == arrow::plain_ndarray_type()) {
      const int read = c.plain_ndarray(item.get(), out);
      if (read < 0) return false;
      if (read > 0) continue;
    }
    auto a = c.convert(item.get());
    if (!a) return false;
    out.push_back(std::move(*a));
  }
  return true;
}

}  // namespace rarare::data
