// Import through the Arrow PyCapsule interface (one array or a stream), and the protocol choice.
//
// Paths, in the order try_import takes them:
//   __arrow_c_array__   a (schema, array) capsule pair: both structures are
//                       moved out, the schema read into a Field, the array
//                       checked against it and assembled (arrow_columns.cpp)
//   __arrow_c_stream__  one stream capsule: schema, then get_next until the
//                       end, every array assembled as a chunk of one column
//   __array_interface__ the strided-memory dictionary (array_interface.cpp)
// Every imported array structure lives in a capsule of its own (ChunkSource)
// until nothing borrows from it, so that its release runs under the lock.
#include "data/arrow_import.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "data/array_interface.h"
#include "data/owner.h"
#include "data/readable.h"
#include "lib/errors.h"

namespace rarare::data::arrow {

using py::PyRef;

namespace {

constexpr const char* kKeepCapsule = "rarare.arrow_array_keep";
// Deeper schemas than this are refused rather than walked.
constexpr int kMaxSchemaDepth = 64;

// ---- schema ---------------------------------------------------------------

std::optional<int64_t> parse_int(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<TimeUnit> unit_of(char c) {
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Milli;
    case 'u': return TimeUnit::Micro;
    case 'n': return TimeUnit::Nano;
    default: return std::nullopt;
  }
}

// The type named by a format string, without its children; none when the
// string names no Arrow type.
std::optional<DataType> parse_format(std::string_view f) {
  DataType t;
  auto is = [&](TypeId id) -> std::optional<DataType> {
    t.id = id;
    return t;
  };
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return is(TypeId::Null);
      case 'b': return is(TypeId::Boolean);
      case 'c': return is(TypeId::Int8);
      case 'C': return is(TypeId::UInt8);
      case 's': return is(TypeId::Int16);
      case 'S': return is(TypeId::UInt16);
      case 'i': return is(TypeId::Int32);
      case 'I': return is(TypeId::UInt32);
      case 'l': return is(TypeId::Int64);
      case 'L': return is(TypeId::UInt64);
      case 'e': return is(TypeId::Float16);
      case 'f': return is(TypeId::Float32);
      case 'g': return is(TypeId::Float64);
      case 'z': return is(TypeId::Binary);
      case 'Z': return is(TypeId::LargeBinary);
      case 'u': return is(TypeId::Utf8);
      case 'U': return is(TypeId::LargeUtf8);
      default: return std::nullopt;
    }
  }
  if (f == "vz") return is(TypeId::BinaryView);
  if (f == "vu") return is(TypeId::Utf8View);
  if (f.starts_with("d:")) {
    // d:precision,scale[,bits]
    std::string_view rest = f.substr(2);
    int64_t parts[3] = {0, 0, 128};
    size_t n = 0;
    while (n < 3) {
      const size_t comma = rest.find(',');
      auto v = parse_int(rest.substr(0, comma));
      if (!v) return std::nullopt;
      parts[n++] = *v;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
      if (n == 3) return std::nullopt;
    }
    if (n < 2 || parts[0] < 0 || parts[0] > 1000 || parts[1] < -1000 || parts[1] > 1000) return std::nullopt;
    if (parts[2] != 32 && parts[2] != 64 && parts[2] != 128 && parts[2] != 256) return std::nullopt;
    t.precision = static_cast<int32_t>(parts[0]);
    t.scale = static_cast<int32_t>(parts[1]);
    t.bits = static_cast<int32_t>(parts[2]);
    return is(TypeId::Decimal);
  }
  if (f.starts_with("w:")) {
    auto w = parse_int(f.substr(2));
    if (!w || *w < 0) return std::nullopt;
    t.width = *w;
    return is(TypeId::FixedSizeBinary);
  }
  if (f.size() >= 3 && f[0] == 't') {
    const char kind = f[1];
    if (kind == 'd' && f.size() == 3) {
      if (f[2] == 'D') return is(TypeId::Date32);
      if (f[2] == 'm') return is(TypeId::Date64);
      return std::nullopt;
    }
    if (kind == 't' && f.size() == 3) {
      auto u = unit_of(f[2]);
      if (!u) return std::nullopt;
      t.unit = *u;
      return is(*u == TimeUnit::Second || *u == TimeUnit::Milli ? TypeId::Time32 : TypeId::Time64);
    }
    if (kind == 's' && f.size() >= 4 && f[3] == ':') {
      auto u = unit_of(f[2]);
      if (!u) return std::nullopt;
      t.unit = *u;
      t.zone = std::string(f.substr(4));
      return is(TypeId::Timestamp);
    }
    if (kind == 'D' && f.size() == 3) {
      auto u = unit_of(f[2]);
      if (!u) return std::nullopt;
      t.unit = *u;
      return is(TypeId::Duration);
    }
    if (kind == 'i' && f.size() == 3 && (f[2] == 'M' || f[2] == 'D' || f[2] == 'n')) {
      t.interval = f[2];
      return is(TypeId::Interval);
    }
    return std::nullopt;
  }
  if (f == "+l") return is(TypeId::List);
  if (f == "+L") return is(TypeId::LargeList);
  if (f == "+vl") return is(TypeId::ListView);
  if (f == "+vL") return is(TypeId::LargeListView);
  if (f == "+s") return is(TypeId::Struct);
  if (f == "+m") return is(TypeId::Map);
  if (f == "+r") return is(TypeId::RunEndEncoded);
  if (f.starts_with("+w:")) {
    auto w = parse_int(f.substr(3));
    if (!w || *w < 0) return std::nullopt;
    t.width = *w;
    return is(TypeId::FixedSizeList);
  }
  if (f.starts_with("+ud:")) return is(TypeId::DenseUnion);
  if (f.starts_with("+us:")) return is(TypeId::SparseUnion);
  return std::nullopt;
}

bool is_integer(TypeId id) {
  switch (id) {
    case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
    case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64:
      return true;
    default:
      return false;
  }
}

std::optional<Field> read_field(const ArrowSchema& s, int depth) {
  if (depth > kMaxSchemaDepth) return arrow_err("the schema nests deeper than 64 levels");
  if (!s.release) return arrow_err("the schema was already released");
  if (!s.format) return arrow_err("the schema has no format string");
  const std::string_view format(s.format);
  auto type = parse_format(format);
  if (!type) return arrow_err("the schema's format '" + std::string(format) + "' names no Arrow data type");
  if (s.n_children < 0 || (s.n_children > 0 && !s.children))
    return arrow_err("the schema's children are malformed");
  Field field;
  if (s.name) field.name = s.name;
  field.nullable = (s.flags & kFlagNullable) != 0;
  field.type = std::move(*type);
  field.type.children.reserve(static_cast<size_t>(s.n_children));
  for (int64_t i = 0; i < s.n_children; ++i) {
    if (!s.children[i]) return arrow_err("the schema's children are malformed");
    auto child = read_field(*s.children[i], depth + 1);
    if (!child) return std::nullopt;
    field.type.children.push_back(std::move(*child));
  }
  if (s.dictionary) {
    if (!is_integer(field.type.id))
      return arrow_err("a dictionary's index type must be an integer, not '" + std::string(format) + "'");
    auto values = read_field(*s.dictionary, depth + 1);
    if (!values) return std::nullopt;
    DataType dict;
    dict.id = TypeId::Dictionary;
    dict.index = field.type.id;
    dict.ordered = (s.flags & kFlagDictionaryOrdered) != 0;
    dict.children.push_back(std::move(*values));
    field.type = std::move(dict);
  }
  return field;
}

// ---- arrays ---------------------------------------------------------------

// Whether buffer 0 of the type's arrays is a validity bitmap.
bool has_validity(TypeId id) {
  return id != TypeId::Null && id != TypeId::DenseUnion && id != TypeId::SparseUnion &&
         id != TypeId::RunEndEncoded;
}

// The buffer count of the layouts whose buffers are read here; -1 for the
// others, whose buffers are never touched.
int64_t buffers_of(TypeId id) {
  switch (id) {
    case TypeId::Struct: return 1;
    case TypeId::Boolean:
    case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
    case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64:
    case TypeId::Float32: case TypeId::Float64:
    case TypeId::Date32: case TypeId::Date64: case TypeId::Time32: case TypeId::Time64:
    case TypeId::Timestamp: case TypeId::Duration:
      return 2;
    default: return -1;
  }
}

// Bits per slot of the values buffer (buffer 1) of the types whose values
// are read here.
int64_t value_bits(TypeId id) {
  switch (id) {
    case TypeId::Boolean: return 1;
    case TypeId::Int8: case TypeId::UInt8: return 8;
    case TypeId::Int16: case TypeId::UInt16: return 16;
    case TypeId::Int32: case TypeId::UInt32: case TypeId::Float32: case TypeId::Date32: case TypeId::Time32:
      return 32;
    default: return 64;
  }
}

// The bytes that slots [first, end) of a buffer of `bits` per slot occupy
// must lie inside the address space and in readable memory.
bool check_extent(const void* buffer, int64_t first, int64_t end, int64_t bits, const char* which) {
  using u128 = unsigned __int128;
  const u128 lo = static_cast<u128>(first) * static_cast<u128>(bits) / 8;
  const u128 hi = (static_cast<u128>(end) * static_cast<u128>(bits) + 7) / 8;
  const auto at = reinterpret_cast<uintptr_t>(buffer);
  if (hi > static_cast<u128>(UINTPTR_MAX - at))
    return arrow_err(std::string("the array's offset and length run past the end of memory in its ") + which),
           false;
  if (!readable(reinterpret_cast<const void*>(at + static_cast<uintptr_t>(lo)), static_cast<uint64_t>(hi - lo)))
    return arrow_err(std::string("the array's offset and length reach past its ") + which +
                     " into memory that is not there (offset " + std::to_string(first) + ", " +
                     std::to_string(end - first) + " slots)"),
           false;
  return true;
}

// Checks one array structure against its type for the `window` slots that
// are read from logical slot `delta` on (0 at the top; a struct's children
// are read at their parent's physical slots).
bool check_array(const ArrowArray& a, const DataType& t, int64_t delta, int64_t window, int depth) {
  if (depth > kMaxSchemaDepth) return arrow_err("the array nests deeper than 64 levels"), false;
  if (!a.release) return arrow_err("the array was already released"), false;
  if (a.length < 0 || a.offset < 0 || a.null_count < -1 || a.n_buffers < 0 || a.n_children < 0)
    return arrow_err("the array has a negative length, offset or count"), false;
  int64_t first = 0, end = 0, need = 0;
  if (__builtin_add_overflow(a.offset, delta, &first) || __builtin_add_overflow(first, window, &end) ||
      __builtin_add_overflow(delta, window, &need))
    return arrow_err("the array's offset overflows"), false;
  if (a.length < need) return arrow_err("a child array is shorter than its parent"), false;
  if ((a.n_buffers > 0 && !a.buffers) || (a.n_children > 0 && !a.children))
    return arrow_err("the array's buffers or children are missing"), false;
  for (int64_t i = 0; i < a.n_children; ++i)
    if (!a.children[i]) return arrow_err("the array's children are missing"), false;
  const bool dict = t.id == TypeId::Dictionary;
  if (dict != (a.dictionary != nullptr))
    return arrow_err(dict ? "a dictionary array has no dictionary" : "the array has a dictionary that its schema lacks"),
           false;
  const int64_t want = buffers_of(t.id);
  if (want >= 0 && a.n_buffers != want)
    return arrow_err("the array has " + std::to_string(a.n_buffers) + " buffers where its type has " +
                     std::to_string(want)),
           false;
  if (has_validity(t.id) && a.null_count != 0 && (a.n_buffers < 1 || !a.buffers[0]) && a.length > 0) {
    if (a.null_count > 0)
      return arrow_err("the array counts " + std::to_string(a.null_count) + " nulls but has no validity bitmap"),
             false;
  }
  if (want == 2 && a.length > 0 && !a.buffers[1]) return arrow_err("the array's values buffer is missing"), false;
  if (window > 0) {
    // The validity bitmap is read when nulls may be there (for every type,
    // before the type is refused), the values of the types read here always.
    if (has_validity(t.id) && a.null_count != 0 && a.n_buffers >= 1 && a.buffers[0] &&
        !check_extent(a.buffers[0], first, end, 1, "validity bitmap"))
      return false;
    if (want == 2 && !check_extent(a.buffers[1], first, end, value_bits(t.id), "values buffer")) return false;
  }
  if (t.id == TypeId::Struct) {
    if (a.n_children != static_cast<int64_t>(t.children.size()))
      return arrow_err("the array has " + std::to_string(a.n_children) + " children where its type has " +
                       std::to_string(t.children.size())),
             false;
    for (size_t i = 0; i < t.children.size(); ++i)
      if (!check_array(*a.children[i], t.children[i].type, first, window, depth + 1)) return false;
  }
  return true;
}

// Keeps a pending Python exception aside while a producer's release callback
// runs, since a producer written in Python must not start with one set.
class ExceptionAside {
 public:
  ExceptionAside() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
  ~ExceptionAside() { PyErr_Restore(type_, value_, tb_); }
  ExceptionAside(const ExceptionAside&) = delete;
  ExceptionAside& operator=(const ExceptionAside&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

void keep_destructor(PyObject* capsule) {
  ExceptionAside aside;
  auto* keep = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, kKeepCapsule));
  if (!keep) {
    PyErr_Clear();
    return;
  }
  if (keep->release) keep->release(keep);
  // The source object is the capsule's context.
  auto* source = static_cast<PyObject*>(PyCapsule_GetContext(capsule));
  Py_XDECREF(source);
  delete keep;
}

// ---- capsules -------------------------------------------------------------

std::string utf8_text(const char* name) {
  PyRef s = PyRef::steal(py::text_to_str(name));
  if (!s) {
    PyErr_Clear();
    return name;
  }
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &len);
  if (!utf8) {
    PyErr_Clear();
    return name;
  }
  return std::string(utf8, static_cast<size_t>(len));
}

// Python's refusal of an object of the wrong type.
std::nullopt_t not_instance(PyObject* obj, const char* expected) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (!name) return std::nullopt;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
  return std::nullopt;
}

bool is_capsule(PyObject* obj) { return Py_IS_TYPE(obj, &PyCapsule_Type); }

bool check_capsule(PyObject* capsule, const char* expected) {
  const char* name = PyCapsule_GetName(capsule);
  if (!name && PyErr_Occurred()) return false;
  if (!name) return refuse(std::string("expected an Arrow '") + expected + "' capsule, got an unnamed one"), false;
  if (std::strcmp(name, expected) != 0)
    return refuse(std::string("expected an Arrow '") + expected + "' capsule, got '" + utf8_text(name) + "'"),
           false;
  return true;
}

void* capsule_pointer(PyObject* capsule, const char* name) {
  void* p = PyCapsule_GetPointer(capsule, name);
  if (!p) PyErr_Clear();
  return p;
}

// Moves a structure out of a capsule, leaving a released (zeroed) one there.
template <class S>
S move_out(void* p) {
  S s;
  std::memcpy(&s, p, sizeof(S));
  std::memset(p, 0, sizeof(S));
  return s;
}

// Owns a moved-out schema or stream structure: released when dropped.
template <class S>
struct Held {
  S s{};
  Held() = default;
  explicit Held(const S& x) : s(x) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (s.release) {
      ExceptionAside aside;
      s.release(&s);
    }
  }
};

std::optional<Array> from_array_capsules(PyObject* obj, PyObject* pair) {
  if (!PyTuple_Check(pair)) return not_instance(pair, "tuple");
  const Py_ssize_t n = PyTuple_Size(pair);
  if (n != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", n);
    return std::nullopt;
  }
  PyObject* schema_cap = PyTuple_GetItem(pair, 0);
  PyObject* array_cap = PyTuple_GetItem(pair, 1);
  if (!is_capsule(schema_cap)) return not_instance(schema_cap, "PyCapsule");
  if (!is_capsule(array_cap)) return not_instance(array_cap, "PyCapsule");
  if (!check_capsule(schema_cap, kSchemaCapsule) || !check_capsule(array_cap, kArrayCapsule)) return std::nullopt;
  void* sp = capsule_pointer(schema_cap, kSchemaCapsule);
  void* ap = capsule_pointer(array_cap, kArrayCapsule);
  if (!sp || !ap) return refuse("__arrow_c_array__ returned empty capsules");
  Held<ArrowSchema> schema(move_out<ArrowSchema>(sp));
  ArrowArray array = move_out<ArrowArray>(ap);
  auto field = read_field(schema.s, 0);
  if (!field) {
    if (array.release) {
      ExceptionAside aside;
      array.release(&array);
    }
    return std::nullopt;
  }
  std::shared_ptr<ChunkSource> keep;
  auto chunk = import_chunk(std::move(array), *field, obj, keep);
  if (!chunk) return std::nullopt;
  return assemble(*field, std::span<const Chunk>(&*chunk, 1));
}

std::nullopt_t stream_error(ArrowArrayStream& stream, int code) {
  if (stream.get_last_error) {
    if (const char* text = stream.get_last_error(&stream)) {
      return refuse("the Arrow stream failed: " + utf8_text(text));
    }
  }
  return refuse("the Arrow stream failed with code " + std::to_string(code));
}

std::optional<Array> from_stream_capsule(PyObject* obj, PyObject* capsule) {
  if (!is_capsule(capsule)) return not_instance(capsule, "PyCapsule");
  if (!check_capsule(capsule, kStreamCapsule)) return std::nullopt;
  void* p = capsule_pointer(capsule, kStreamCapsule);
  if (!p) return refuse("__arrow_c_stream__ returned an empty capsule");
  Held<ArrowArrayStream> stream(move_out<ArrowArrayStream>(p));
  ArrowArrayStream& s = stream.s;
  if (!s.release) return refuse("the Arrow stream was already released");
  if (!s.get_schema || !s.get_next) return refuse("the Arrow stream has no reader callbacks");
  std::optional<Field> field;
  {
    Held<ArrowSchema> schema;
    if (int rc = s.get_schema(&s, &schema.s); rc != 0) return stream_error(s, rc);
    field = read_field(schema.s, 0);
    if (!field) return std::nullopt;
  }
  // Sources first: the chunks' windows point into them.
  std::vector<std::shared_ptr<ChunkSource>> sources;
  std::vector<Chunk> chunks;
  for (;;) {
    ArrowArray next{};
    if (int rc = s.get_next(&s, &next); rc != 0) {
      if (next.release) next.release(&next);
      return stream_error(s, rc);
    }
    if (!next.release) break;
    std::shared_ptr<ChunkSource> keep;
    auto chunk = import_chunk(std::move(next), *field, obj, keep);
    if (!chunk) return std::nullopt;
    sources.push_back(std::move(keep));
    chunks.push_back(*chunk);
  }
  return assemble(*field, chunks);
}

// The protocol names, interned once for the process.
struct Names {
  PyObject* arrow_array = PyUnicode_InternFromString("__arrow_c_array__");
  PyObject* arrow_stream = PyUnicode_InternFromString("__arrow_c_stream__");
  PyObject* array_interface = PyUnicode_InternFromString("__array_interface__");
  PyObject* numpy = PyUnicode_InternFromString("numpy");
  PyObject* class_name = PyUnicode_InternFromString("__class__");
  bool ok() const { return arrow_array && arrow_stream && array_interface && numpy && class_name; }
};

// Null with MemoryError set when the names could not be made.
const Names* names() {
  static const Names* n = new Names;  // kept for the process
  if (!n->ok()) {
    PyErr_NoMemory();
    return nullptr;
  }
  return n;
}

// Fetches a protocol method; null (nothing pending) when the object lacks it
// or the lookup raised.
PyRef protocol(PyObject* obj, PyObject* name) {
  PyRef m = PyRef::steal(PyObject_GetAttr(obj, name));
  if (!m) PyErr_Clear();
  return m;
}

// What a type's instances are known to lack without asking them. Only for a
// closed type: it and every class of its method order are immutable, its
// instances have no dictionary and attribute lookup is the generic one, so
// an instance has exactly the attributes found in those classes' dictionaries,
// and that never changes. Lookups on other types are always made.
struct TypeFacts {
  bool own_class = false;  // no class but object defines __class__
  bool lacks_arrow_array = false;
  bool lacks_arrow_stream = false;
  bool ndarray = false;  // exactly numpy.ndarray: read through its buffer
};

// 1 when some class of the method order defines the name, 0 when none does,
// -1 (nothing pending) when that cannot be told.
int defined_in(PyObject* mro, PyObject* name) {
  const Py_ssize_t n = PyTuple_Size(mro);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef dict = PyRef::steal(PyObject_GetAttrString(PyTuple_GetItem(mro, i), "__dict__"));
    const int has = dict ? PySequence_Contains(dict.get(), name) : -1;
    if (has < 0) {
      PyErr_Clear();
      return -1;
    }
    if (has) return 1;
  }
  return 0;
}

bool immutable(PyObject* cls) {
  return PyType_Check(cls) && (PyType_GetFlags(reinterpret_cast<PyTypeObject*>(cls)) & Py_TPFLAGS_IMMUTABLETYPE);
}

// The facts of a closed type; none (nothing pending) for any other.
std::optional<TypeFacts> closed_facts(PyTypeObject* type, const Names& nm) {
  PyObject* t = reinterpret_cast<PyObject*>(type);
  if (!immutable(t)) return std::nullopt;
  if (PyType_GetSlot(type, Py_tp_getattro) != reinterpret_cast<void*>(&PyObject_GenericGetAttr)) return std::nullopt;
  PyRef offset = PyRef::steal(PyObject_GetAttrString(t, "__dictoffset__"));
  const long dict_offset = offset && PyLong_Check(offset.get()) ? PyLong_AsLong(offset.get()) : -1;
  PyRef mro = PyRef::steal(PyObject_GetAttrString(t, "__mro__"));
  if (dict_offset != 0 || !mro || !PyTuple_Check(mro.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  for (Py_ssize_t i = 0; i < PyTuple_Size(mro.get()); ++i) {
    if (!immutable(PyTuple_GetItem(mro.get(), i))) return std::nullopt;
  }
  const int array = defined_in(mro.get(), nm.arrow_array);
  const int stream = defined_in(mro.get(), nm.arrow_stream);
  const int iface = defined_in(mro.get(), nm.array_interface);
  if (array < 0 || stream < 0 || iface < 0) return std::nullopt;
  TypeFacts f;
  const Py_ssize_t classes = PyTuple_Size(mro.get());
  int own = 1;  // object, last in every method order, has its own __class__
  if (classes > 1) {
    PyRef above = PyRef::steal(PyTuple_GetSlice(mro.get(), 0, classes - 1));
    const int defines = above ? defined_in(above.get(), nm.class_name) : -1;
    if (!above) PyErr_Clear();
    own = defines == 0 ? 1 : 0;
  }
  f.own_class = own == 1;
  f.lacks_arrow_array = array == 0;
  f.lacks_arrow_stream = stream == 0;
  if (iface == 1) {
    PyRef numpy = PyRef::steal(PyImport_GetModule(nm.numpy));
    PyRef ndarray = numpy && numpy.get() != Py_None ? PyRef::steal(PyObject_GetAttrString(numpy.get(), "ndarray"))
                                                    : PyRef();
    if (!ndarray) PyErr_Clear();
    f.ndarray = ndarray.get() == t;
  }
  return f;
}

PyTypeObject* g_plain_ndarray = nullptr;  // held by facts_of's table

// The facts of the object's type: remembered for the first few closed types
// seen (each held for the process, so that its address stays its own).
TypeFacts facts_of(PyTypeObject* type, const Names& nm) {
  struct Entry {
    PyTypeObject* type;
    TypeFacts facts;
  };
  static Entry seen[16];
  static size_t count = 0;
  for (size_t i = 0; i < count; ++i) {
    if (seen[i].type == type) return seen[i].facts;
  }
  auto f = closed_facts(type, nm);
  if (!f) return TypeFacts{};
  if (count < std::size(seen)) {
    Py_INCREF(reinterpret_cast<PyObject*>(type));
    seen[count++] = Entry{type, *f};
    if (f->ndarray && f->own_class && f->lacks_arrow_array && f->lacks_arrow_stream) g_plain_ndarray = type;
  }
  return *f;
}

}  // namespace

PyTypeObject* plain_ndarray_type() { return g_plain_ndarray; }

bool closed_type(PyTypeObject* type) {
  if (type == g_plain_ndarray && type) return true;
  const Names* nm = names();
  if (!nm) {
    PyErr_Clear();
    return false;
  }
  return facts_of(type, *nm).own_class;
}

namespace {

Imported taken(std::optional<Array> a) {
  Imported out;
  if (a) {
    out.kind = Imported::Kind::Taken;
    out.array = std::move(*a);
  } else {
    out.kind = Imported::Kind::Raised;
  }
  return out;
}

}  // namespace

std::optional<Field> import_field(const ArrowSchema& schema) { return read_field(schema, 0); }

std::shared_ptr<ChunkSource> ChunkSource::adopt(ArrowArray&& array, PyObject* source) {
  auto* held = new ArrowArray(array);
  std::memset(&array, 0, sizeof array);
  PyRef capsule = PyRef::steal(PyCapsule_New(held, kKeepCapsule, keep_destructor));
  if (!capsule) {
    if (held->release) {
      ExceptionAside aside;
      held->release(held);
    }
    delete held;
    return nullptr;
  }
  if (source) {
    Py_INCREF(source);
    if (PyCapsule_SetContext(capsule.get(), source) != 0) {
      Py_DECREF(source);
      return nullptr;  // the capsule's destructor releases the array
    }
  }
  return std::make_shared<ChunkSource>(std::move(capsule), held);
}

OwnerRef ChunkSource::share() {
  if (!owner_) owner_ = py_owner(capsule_.get());
  return owner_;
}

Chunk Chunk::child(size_t i) const noexcept {
  Chunk c = *this;
  c.array = array->children[i];
  c.type = &type->children[i].type;
  c.delta = start();
  return c;
}

const uint8_t* Chunk::buffer(size_t i) const noexcept {
  if (static_cast<int64_t>(i) >= array->n_buffers) return nullptr;
  return static_cast<const uint8_t*>(array->buffers[i]);
}

int64_t Chunk::null_count() const noexcept {
  if (!has_validity(type->id) || array->null_count == 0 || length == 0) return 0;
  const uint8_t* bits = buffer(0);
  if (!bits) return 0;
  // Set bits mark valid entries; whole bytes are taken eight at a time.
  const uint64_t first = static_cast<uint64_t>(start());
  const uint64_t last = first + static_cast<uint64_t>(length);
  uint64_t valid = 0;
  uint64_t i = first;
  for (; i < last && (i & 7) != 0; ++i) valid += (bits[i >> 3] >> (i & 7)) & 1;
  for (; i + 64 <= last; i += 64) {
    uint64_t w;
    std::memcpy(&w, bits + (i >> 3), 8);
    valid += static_cast<uint64_t>(__builtin_popcountll(w));
  }
  for (; i < last; ++i) valid += (bits[i >> 3] >> (i & 7)) & 1;
  return length - static_cast<int64_t>(valid);
}

std::optional<Chunk> import_chunk(ArrowArray&& array, const Field& field, PyObject* source,
                                  std::shared_ptr<ChunkSource>& keep) {
  if (!array.release) return arrow_err("the array was already released");
  keep = ChunkSource::adopt(std::move(array), source);
  if (!keep) return std::nullopt;
  const ArrowArray& a = keep->array();
  if (!check_array(a, field.type, 0, a.length, 0)) return std::nullopt;
  return Chunk{&a, &field.type, 0, a.length, keep.get()};
}

ProducerScope::ProducerScope(PyObject* obj) : was_(t_call.producer) {
  Producer p = Producer::Other;
  if (PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__")) {
    const char* name = PyUnicode_Check(module) ? PyUnicode_AsUTF8AndSize(module, nullptr) : nullptr;
    if (name && std::strncmp(name, "pandas", 6) == 0) p = Producer::Pandas;
    else if (name && std::strncmp(name, "pyarrow", 7) == 0) p = Producer::PyArrow;
    Py_DECREF(module);
  }
  PyErr_Clear();
  t_call.producer = static_cast<uint8_t>(p);
}

Imported import_object(PyObject* obj) {
  const Names* nm = names();
  if (!nm) return taken(std::nullopt);
  const TypeFacts facts = facts_of(Py_TYPE(obj), *nm);
  if (!facts.lacks_arrow_array) {
    if (PyRef m = protocol(obj, nm->arrow_array)) {
      const ProducerScope producer(obj);
      PyRef pair = PyRef::steal(PyObject_CallNoArgs(m.get()));
      if (!pair) return taken(std::nullopt);
      return taken(from_array_capsules(obj, pair.get()));
    }
  }
  if (!facts.lacks_arrow_stream) {
    if (PyRef m = protocol(obj, nm->arrow_stream)) {
      const ProducerScope producer(obj);
      PyRef capsule = PyRef::steal(PyObject_CallNoArgs(m.get()));
      if (!capsule) return taken(std::nullopt);
      return taken(from_stream_capsule(obj, capsule.get()));
    }
  }
  if (facts.ndarray) {
    Imported fields = read_ndarray_fields(obj);
    if (fields.kind != Imported::Kind::Declined) return fields;
    Imported direct = read_native_buffer(obj);
    if (direct.kind != Imported::Kind::Declined) return direct;
  }
  PyRef iface = protocol(obj, nm->array_interface);
  if (!iface) return Imported{};
  return taken(read_array_interface(obj, iface.get()));
}

}  // namespace rarare::data::arrow
