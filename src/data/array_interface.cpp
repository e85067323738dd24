// The array-interface reader: shape, typestr, strides and data address checked, then borrowed or copied.
//
// Checks, in order: the shape (and that its element count is within the
// element ceiling, before anything else is read), the typestr (object dtype,
// byte order), the strides (C order, else Fortran order, else refused), the
// data address (null, alignment, and for a mapping that its memory can be
// read), then the element type. i8, f8 and c16 are
// borrowed, and b1 holding bytes 0 and 1 alone (found by one vector scan of
// the bytes); other b1, narrower integers, u8 and f4 are copied in one pass.
//
// An exact NumPy array can be read through the buffer protocol instead, which
// makes no mapping: only where the buffer alone shows what the mapping would
// say (C order, native byte order, a taken element type), and through the
// same address and element checks. Its borrowed memory holds the buffer.
#include "data/array_interface.h"
#include "data/to_array.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "array/limits.h"
#include "data/arrow_import.h"
#include "data/bytes.h"
#include "data/owner.h"
#include "data/readable.h"
#include "lib/errors.h"

namespace rarare::data::arrow {

using py::PyRef;

namespace {

constexpr const char* kNotContiguous =
    "array is not contiguous (a transposed or sliced view?); make it contiguous first, e.g. numpy's .copy()";

std::nullopt_t type_error(PyObject* obj, const char* expected) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (!name) return std::nullopt;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
  return std::nullopt;
}

// The integers of a sequence (never a str): unsigned dimensions or signed
// strides. Python's conversion errors are left pending on failure.
template <class T>
std::optional<std::vector<T>> int_sequence(PyObject* seq, const char* what) {
  if (PyUnicode_Check(seq)) {
    PyErr_Format(PyExc_TypeError, "the array interface's %s must be a sequence of integers, not a str", what);
    return std::nullopt;
  }
  if (!PySequence_Check(seq)) return type_error(seq, "Sequence");
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) return std::nullopt;
  std::vector<T> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(seq, i));
    if (!item) return std::nullopt;
    PyRef index = PyRef::steal(PyNumber_Index(item.get()));
    if (!index) return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
      const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
      if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
        // Below 0 or past 64 bits: refused as any other impossible shape is.
        PyErr_Clear();
        PyRef text = PyRef::steal(PyObject_Str(index.get()));
        const char* digits = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
        if (!digits) return std::nullopt;
        if (digits[0] == '-')
          return refuse(std::string("the input's ") + what + " holds " + digits + "; a dimension cannot be negative");
        return refuse(std::string("the input has a dimension of ") + digits + ", more than the " +
                      std::to_string(limits::kCeiling) + " elements an array may hold");
      }
      out.push_back(static_cast<T>(v));
    } else {
      const long long v = PyLong_AsLongLong(index.get());
      if (v == -1 && PyErr_Occurred()) return std::nullopt;
      out.push_back(static_cast<T>(v));
    }
  }
  return out;
}

using u128 = unsigned __int128;
// Strides past this cannot be a 64-bit stride; products are capped there.
constexpr u128 kCap = u128{1} << 100;

u128 capped_mul(u128 a, u128 b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kCap || b >= kCap || a > kCap / b) return kCap;
  return a * b;
}

// The byte strides of a dense array: C order (last axis fastest) or Fortran
// order (first axis fastest). Dimensions of 0 or 1 are not treated apart.
std::vector<u128> dense_strides(const std::vector<Dim>& shape, uint64_t size, bool fortran) {
  const size_t r = shape.size();
  std::vector<u128> out(r);
  u128 step = size;
  for (size_t j = 0; j < r; ++j) {
    const size_t k = fortran ? j : r - 1 - j;
    out[k] = step;
    step = capped_mul(step, shape[k]);
  }
  return out;
}

bool strides_equal(const std::vector<int64_t>& given, const std::vector<u128>& dense) {
  if (given.size() != dense.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] < 0 || static_cast<u128>(given[i]) != dense[i]) return false;
  }
  return true;
}

// The item size after the kind: an optional '+' and decimal digits; 0 for
// anything else (which no element type has).
uint64_t item_size(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  uint64_t v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(ch - '0'), &v)) return 0;
  }
  return v;
}

template <class S>
S load(const uint8_t* p, size_t i) {
  S x;
  std::memcpy(&x, p + i * sizeof(S), sizeof(S));
  return x;
}

template <class T, class S>
Data widened(const uint8_t* p, size_t n) {
  Vec<T> out = make_vec<T>(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(load<S>(p, i));
  return Data::from_vec<T>(std::move(out));
}

constinit simd::Resolved<decltype(&portable::byte_bounds)> g_byte_bounds{RR_LEVEL_ENTRIES(rarare::data, byte_bounds)};

Data nonzero_bytes(const uint8_t* p, size_t n) {
  Vec<uint8_t> out = make_vec<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) out[i] = p[i] != 0;
  return Data::from_vec<uint8_t>(std::move(out));
}

std::optional<Data> unsigned64(const uint8_t* p, size_t n) {
  Vec<int64_t> out = make_vec<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = load<uint64_t>(p, i);
    if (v > static_cast<uint64_t>(INT64_MAX)) return too_big("", v);
    out[i] = static_cast<int64_t>(v);
  }
  return Data::from_vec<int64_t>(std::move(out));
}

// What keeps borrowed memory alive: the object and its interface mapping, or
// an exported buffer, which the owner then takes over.
struct Keeper {
  PyObject* obj = nullptr;
  PyObject* iface = nullptr;
  Py_buffer* view = nullptr;

  std::optional<OwnerRef> owner() const {
    if (!iface && !view) return py_owner(obj);
    if (view) {
      OwnerRef r = buffer_owner(*view);
      view->obj = nullptr;  // the owner releases it now
      return r;
    }
    PyRef keep = PyRef::steal(PyTuple_Pack(2, obj, iface));
    if (!keep) return std::nullopt;
    return py_owner(keep.get());
  }
};

// Memory read in place, kept alive by the keeper's owner.
template <class T>
std::optional<Data> borrowed(const Keeper& keeper, const uint8_t* p, size_t n) {
  if (n == 0) return Data(Buf<T>());
  auto owner = keeper.owner();
  if (!owner) return std::nullopt;
  return Data(Buf<T>::foreign(reinterpret_cast<const T*>(p), n, std::move(*owner)));
}

// The checks of the data address and the element type, and the array: the
// last steps, shared by the mapping and the buffer readers. `count` is the
// element count of `shape`, within the ceiling.
std::optional<Array> from_memory(std::string_view typestr, char kind, uint64_t size, std::span<const Dim> shape,
                                 size_t count, Layout layout, uint64_t address, const Keeper& keeper) {
  // 6. address checks, only when there is memory to read
  if (count > 0) {
    if (address == 0) return refuse("array reports a null data pointer");
    uint64_t align = 0;
    if ((kind == 'f' || kind == 'i' || kind == 'u') && (size == 2 || size == 4 || size == 8)) align = size;
    if (kind == 'c' && size == 16) align = 8;
    if (align != 0 && address % align != 0)
      return refuse(
          "array's memory is not aligned for its element type (a view into an offset buffer?); make an aligned copy "
          "first, e.g. numpy's .copy()");
    // An address from a mapping is whatever its producer wrote there.
    if (keeper.iface && !readable(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), count * size))
      return refuse("array's data address points at memory that cannot be read");
  }

  // 7. element type
  const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
  std::optional<Data> data;
  switch (kind) {
    case 'b':
      if (size == 1 && LooseBools::active() &&
          (shape.size() == 1 || shape.size() == 2 || layout == Layout::RowMajor) &&
          count >= ForeignOwner::kByteRangeMin) {
        // Read by a Boolean fold alone (of the items or the rows of a list,
        // of a row-major array of any rank or of a column-major table), which
        // takes any non-zero byte as 1: borrowed unread, the range noted as
        // unknown.
        data = borrowed<uint8_t>(keeper, p, count);
        if (!data) return std::nullopt;
        if (data->owner()) {
          data->owner()->note_byte_range(p, count, 0, 0xff);
          break;
        }
      }
      if (size == 1) {
        // Bytes 0 and 1 alone (what NumPy makes) are borrowed, with their
        // least and greatest noted from the same pass for the folds; others
        // are copied as 0 or 1.
        const ByteBounds b = count == 0 ? ByteBounds{0, 1} : g_byte_bounds.get()(p, count);
        const uint8_t bits = b.any, least = b.all;
        data = bits <= 1 ? borrowed<uint8_t>(keeper, p, count) : nonzero_bytes(p, count);
        if (!data) return std::nullopt;
        if (bits <= 1 && count >= ForeignOwner::kByteRangeMin && data->owner()) data->owner()->note_byte_range(p, count, least, bits);
      }
      break;
    case 'i':
      if (size == 1) data = widened<int64_t, int8_t>(p, count);
      if (size == 2) data = widened<int64_t, int16_t>(p, count);
      if (size == 4) data = widened<int64_t, int32_t>(p, count);
      if (size == 8) {
        data = borrowed<int64_t>(keeper, p, count);
        if (!data) return std::nullopt;
      }
      break;
    case 'u':
      if (size == 1) data = widened<int64_t, uint8_t>(p, count);
      if (size == 2) data = widened<int64_t, uint16_t>(p, count);
      if (size == 4) data = widened<int64_t, uint32_t>(p, count);
      if (size == 8) {
        data = unsigned64(p, count);
        if (!data) return std::nullopt;
      }
      break;
    case 'f':
      if (size == 4) data = widened<double, float>(p, count);
      if (size == 8) {
        data = borrowed<double>(keeper, p, count);
        if (!data) return std::nullopt;
      }
      break;
    case 'c':
      if (size == 16) {
        data = borrowed<Complex>(keeper, p, count);
        if (!data) return std::nullopt;
      }
      break;
    default: break;
  }
  if (!data)
    return refuse("cannot read an array of dtype '" + std::string(typestr) +
                  "' as array data; that element type is not supported yet (supported: bool, 8/16/32/64-bit "
                  "integers, 32/64-bit floats, complex128)");

  // 8. the array, in the layout the strides said
  Shape dims{shape};
  if (layout == Layout::ColMajor) return Array::col_major(std::move(dims), std::move(*data));
  return Array::make(std::move(dims), std::move(*data));
}

// The kind and item size of a buffer format in native order and standard
// alignment, for the element types the reader takes; none for any other
// format, which the mapping reader then decides.
std::optional<std::pair<char, uint64_t>> native_kind(const char* format, Py_ssize_t itemsize) {
  if (!format || itemsize <= 0) return std::nullopt;
  const std::string_view f(format);
  const auto size = static_cast<uint64_t>(itemsize);
  char kind = 0;
  if (f.size() == 1) {
    switch (f[0]) {
      case '?': kind = 'b'; break;
      case 'b': case 'h': case 'i': case 'l': case 'q': kind = 'i'; break;
      case 'B': case 'H': case 'I': case 'L': case 'Q': kind = 'u'; break;
      case 'f': case 'd': kind = 'f'; break;
      default: return std::nullopt;
    }
  } else if (f == "Zd") {
    kind = 'c';
  } else {
    return std::nullopt;
  }
  const bool integer = (kind == 'i' || kind == 'u') && std::has_single_bit(size) && size <= 8;
  const bool known = integer || (kind == 'b' && size == 1) || (kind == 'f' && (size == 4 || size == 8)) ||
                     (kind == 'c' && size == 16);
  if (!known) return std::nullopt;
  return std::pair{kind, size};
}

// The C-ordered array of `shape` at `memory`, taken or raised: the last
// steps of the buffer and field readers. The message typestr is the one the
// mapping would give (item sizes 1 to 16).
Imported row_major_memory(char kind, uint64_t size, std::span<const Dim> shape, const void* memory,
                          const Keeper& keeper) {
  Imported out;
  out.kind = Imported::Kind::Raised;
  auto counted = limits::elements(shape, Span{});
  if (!counted) {
    past_ceiling("", shape);
    return out;
  }
  char text[4] = {size == 1 ? '|' : '<', kind, 0, 0};
  size_t len = 2;
  if (size >= 10) text[len++] = static_cast<char>('0' + size / 10);
  text[len++] = static_cast<char>('0' + size % 10);
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory));
  auto a = from_memory(std::string_view(text, len), kind, size, shape, *counted, Layout::RowMajor, address, keeper);
  if (!a) return out;
  out.kind = Imported::Kind::Taken;
  out.array = std::move(*a);
  return out;
}

}  // namespace

std::optional<Array> read_array_interface(PyObject* obj, PyObject* iface) {
  // 1. shape, and its element count within the ceiling
  PyRef shape_obj = PyRef::steal(PyMapping_GetItemString(iface, "shape"));
  if (!shape_obj) return std::nullopt;
  auto shape = int_sequence<Dim>(shape_obj.get(), "shape");
  if (!shape) return std::nullopt;
  auto counted = limits::elements(std::span<const Dim>(*shape), Span{});
  if (!counted) return past_ceiling("", *shape);
  const size_t count = *counted;

  // 2, 3. typestr: byte order, kind, item size
  PyRef typestr_obj = PyRef::steal(PyMapping_GetItemString(iface, "typestr"));
  if (!typestr_obj) return std::nullopt;
  if (!PyUnicode_Check(typestr_obj.get())) return type_error(typestr_obj.get(), "str");
  Py_ssize_t tlen = 0;
  const char* tchars = PyUnicode_AsUTF8AndSize(typestr_obj.get(), &tlen);
  if (!tchars) return std::nullopt;
  const std::string typestr(tchars, static_cast<size_t>(tlen));
  if (typestr.size() < 2) return refuse("unreadable dtype '" + typestr + "'");
  const char order = typestr[0];
  const char kind = typestr[1];
  if (kind == 'O')
    return refuse(
        "this array's dtype is object: its memory holds pointers to Python objects, not numbers — convert it to a "
        "numeric dtype first (e.g. numpy's .astype('int64') or .astype('float64'))");
  if (typestr.size() == 2) return refuse("unreadable dtype '" + typestr + "'");
  if (order != '<' && order != '=' && order != '|')
    return refuse("array dtype '" + typestr + "' has the wrong byte order; byte-swapped data is not supported yet");
  const uint64_t size = item_size(std::string_view(typestr).substr(2));

  // 4. strides
  Layout layout = Layout::RowMajor;
  PyRef strides_obj = PyRef::steal(PyMapping_GetItemString(iface, "strides"));
  if (!strides_obj) PyErr_Clear();
  if (strides_obj && strides_obj.get() != Py_None) {
    auto strides = int_sequence<int64_t>(strides_obj.get(), "strides");
    if (!strides) return std::nullopt;
    if (strides_equal(*strides, dense_strides(*shape, size, false))) {
      layout = Layout::RowMajor;
    } else if (shape->size() >= 2 && strides_equal(*strides, dense_strides(*shape, size, true))) {
      layout = Layout::ColMajor;
    } else {
      return refuse(kNotContiguous);
    }
  }

  // 5. data: (address, read-only flag)
  PyRef data_obj = PyRef::steal(PyMapping_GetItemString(iface, "data"));
  if (!data_obj) return std::nullopt;
  uint64_t address = 0;
  {
    bool ok = PyTuple_Check(data_obj.get()) && PyTuple_Size(data_obj.get()) == 2 &&
              PyLong_Check(PyTuple_GetItem(data_obj.get(), 0)) && PyBool_Check(PyTuple_GetItem(data_obj.get(), 1));
    if (ok) {
      address = PyLong_AsUnsignedLongLong(PyTuple_GetItem(data_obj.get(), 0));
      if (address == static_cast<uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        ok = false;
      }
    }
    if (!ok)
      return refuse(
          "this array exposes its memory as a buffer object rather than an address; copy it first (e.g. numpy's "
          ".copy())");
  }

  return from_memory(typestr, kind, size, std::span<const Dim>(*shape), count, layout, address,
                     Keeper{obj, iface, nullptr});
}

Imported read_native_buffer(PyObject* obj) {
  if constexpr (std::endian::native != std::endian::little) return {};
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return {};
  }
  struct Release {
    Py_buffer& v;
    ~Release() { PyBuffer_Release(&v); }  // nothing once an owner took it
  } release{view};
  const auto ks = native_kind(view.format, view.itemsize);
  // Only C order has strides the mapping leaves out; others are read there.
  if (!ks || view.ndim < 0 || !PyBuffer_IsContiguous(&view, 'C')) return {};
  const auto [kind, size] = *ks;
  Dim dims[64];
  if (view.ndim > static_cast<int>(std::size(dims))) return {};
  const std::span<const Dim> shape(dims, static_cast<size_t>(view.ndim));
  for (int i = 0; i < view.ndim; ++i) {
    if (view.shape[i] < 0) return {};
    dims[i] = static_cast<Dim>(view.shape[i]);
  }
  return row_major_memory(kind, size, shape, view.buf, Keeper{nullptr, nullptr, &view});
}

namespace {

// The leading fields of NumPy's array and descriptor objects: a stable part
// of its binary interface (its own inline accessors read them), the same in
// NumPy 1 and 2. Only what the C-ordered native case needs is read.
struct NdArrayHead {
  PyObject head;
  char* data;
  int nd;
  Py_ssize_t* dimensions;
  Py_ssize_t* strides;
  PyObject* base;
  PyObject* descr;
  int flags;
};
struct DescrHead {
  PyObject head;
  PyTypeObject* typeobj;
  char kind, type, byteorder, former_flags;
  int type_num;
};

constexpr int kCContiguous = 0x0001, kAligned = 0x0100;

// The kind and item size of the element types read in place: NumPy's type
// numbers of long and long long (64 bits here), double and complex double.
std::optional<std::pair<char, uint64_t>> field_kind(const DescrHead& d) {
  const bool native = d.byteorder == '=' || (d.byteorder == '<' && std::endian::native == std::endian::little);
  if (!native) return std::nullopt;
  switch (d.type_num) {
    case 7:
      if (sizeof(long) != 8) return std::nullopt;
      [[fallthrough]];
    case 9: return d.kind == 'i' ? std::optional(std::pair{'i', uint64_t{8}}) : std::nullopt;
    case 12: return d.kind == 'f' ? std::optional(std::pair{'f', uint64_t{8}}) : std::nullopt;
    case 15: return d.kind == 'c' ? std::optional(std::pair{'c', uint64_t{16}}) : std::nullopt;
    default: return std::nullopt;
  }
}

// Whether the fields read as the buffer export says, for one array.
bool fields_match_buffer(PyObject* obj, const NdArrayHead& a, uint64_t size) {
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  bool same = view.buf == a.data && view.ndim == a.nd && view.itemsize == static_cast<Py_ssize_t>(size) &&
              PyBuffer_IsContiguous(&view, 'C');
  for (int i = 0; same && i < a.nd; ++i) same = view.shape[i] == a.dimensions[i];
  PyBuffer_Release(&view);
  return same;
}

}  // namespace

int read_ndarray_into(PyObject* obj, Array& into) {
  static int layout_checked = 0;  // 1 the fields read right, -1 they do not
  if (layout_checked < 0) return 0;
  const auto& a = *reinterpret_cast<const NdArrayHead*>(obj);
  if (!a.descr || a.nd < 0 || a.nd > 64 || (a.flags & (kCContiguous | kAligned)) != (kCContiguous | kAligned))
    return 0;
  const auto ks = field_kind(*reinterpret_cast<const DescrHead*>(a.descr));
  if (!ks) return 0;
  const auto [kind, size] = *ks;
  Dim dims[64];
  const std::span<const Dim> shape(dims, static_cast<size_t>(a.nd));
  for (int i = 0; i < a.nd; ++i) {
    if (a.dimensions[i] < 0) return 0;
    dims[i] = static_cast<Dim>(a.dimensions[i]);
  }
  if (layout_checked == 0) {
    layout_checked = fields_match_buffer(obj, a, size) ? 1 : -1;
    if (layout_checked < 0) return 0;
  }
  // Memory within the ceiling at an aligned address is borrowed as it is;
  // the general steps make the empty arrays and the errors.
  uint64_t count = 1;
  for (const Dim d : shape) {
    if (__builtin_mul_overflow(count, d, &count)) count = UINT64_MAX;
  }
  const auto address = reinterpret_cast<uintptr_t>(a.data);
  if (count == 0 || count > limits::kCeiling || address == 0 || address % 8 != 0) {
    Imported general = row_major_memory(kind, size, shape, a.data, Keeper{obj, nullptr, nullptr});
    if (general.kind != Imported::Kind::Taken) return -1;
    into = std::move(general.array);
    return 1;
  }
  into.shape = Shape(shape);
  const auto n = static_cast<size_t>(count);
  auto borrow = [&]<class T>(std::in_place_type_t<T>) {
    into.data.emplace<Buf<T>>(Buf<T>::foreign(reinterpret_cast<const T*>(a.data), n, py_owner(obj)));
  };
  if (kind == 'i') borrow(std::in_place_type<int64_t>);
  else if (kind == 'f') borrow(std::in_place_type<double>);
  else borrow(std::in_place_type<Complex>);
  return 1;
}

Imported read_ndarray_fields(PyObject* obj) {
  Imported out;
  const int read = read_ndarray_into(obj, out.array);
  out.kind = read > 0 ? Imported::Kind::Taken : read < 0 ? Imported::Kind::Raised : Imported::Kind::Declined;
  return out;
}

}  // namespace rarare::data::arrow
