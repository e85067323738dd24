// Reading Arrow data: type descriptions, imported arrays, and the column assembly into Array.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.h"
#include "data/arrow_abi.h"
#include "data/import.h"
#include "lib/py.h"
#include "lib/py.h"

namespace rarare::data::arrow {

// The Arrow data types, as the format strings of the C data interface name them.
enum class TypeId : uint8_t {
  Null, Boolean,
  Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64,
  Float16, Float32, Float64,
  Binary, LargeBinary, BinaryView, Utf8, LargeUtf8, Utf8View, FixedSizeBinary,
  Decimal,
  Date32, Date64, Time32, Time64, Timestamp, Duration, Interval,
  List, LargeList, ListView, LargeListView, FixedSizeList, Struct, Map,
  DenseUnion, SparseUnion, RunEndEncoded, Dictionary,
};

enum class TimeUnit : uint8_t { Second, Milli, Micro, Nano };

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  TimeUnit unit = TimeUnit::Second;  // time, timestamp and duration types
  std::string zone;                  // a timestamp's time zone (may be empty)
  char interval = 'M';               // interval kind: 'M' months, 'D' days and ms, 'n' month-day-ns
  int32_t precision = 0, scale = 0, bits = 128;  // decimals
  int64_t width = 0;                 // fixed-size binary bytes, fixed-size list items
  TypeId index = TypeId::Int32;      // a dictionary's index type
  bool ordered = false;              // a dictionary's ordered flag
  std::vector<Field> children;       // struct fields, list item, map entries, union members;
                                     // for a dictionary its one value field
};

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
};

// A schema structure read into a field description; none with the
// "Arrow data could not be read" YolError set. The structure is not released.
std::optional<Field> import_field(const ArrowSchema& schema);

// Keeps one imported array structure alive. The structure lives in a Python
// capsule that also holds the object it came from, so that its release (the
// producer's callback) always runs with the interpreter lock held: when the
// last borrowed block goes, on whatever thread, the capsule's reference is
// queued for the lock's thread (data::py_owner).
class ChunkSource {
 public:
  // Takes over the array structure (moved in); none with an exception set
  // when the capsule cannot be made (the array is then released at once).
  static std::shared_ptr<ChunkSource> adopt(ArrowArray&& array, PyObject* source);
  ChunkSource(py::PyRef capsule, const ArrowArray* array) noexcept : capsule_(std::move(capsule)), array_(array) {}

  const ArrowArray& array() const noexcept { return *array_; }
  // A counted owner for a borrowed block of this array (one shared owner per array).
  OwnerRef share();

 private:
  py::PyRef capsule_;
  const ArrowArray* array_;
  OwnerRef owner_;
};

// A window onto an imported array: `length` slots starting at slot `delta`
// of `array` (whose own offset comes on top). Children of a struct window are
// windows of the same slots, as the parent's offset applies to them.
struct Chunk {
  const ArrowArray* array = nullptr;
  const DataType* type = nullptr;
  int64_t delta = 0;
  int64_t length = 0;
  ChunkSource* source = nullptr;

  // The physical index of slot 0 of the window in the array's buffers.
  int64_t start() const noexcept { return array->offset + delta; }
  Chunk child(size_t i) const noexcept;
  // Buffer i, or null when the array has none there.
  const uint8_t* buffer(size_t i) const noexcept;
  // Entries marked missing in the window: 0 without a validity bitmap,
  // counted from the bitmap otherwise (an unknown count of -1 included).
  int64_t null_count() const noexcept;
};

// An imported array checked against its field; none with the YolError set.
std::optional<Chunk> import_chunk(ArrowArray&& array, const Field& field, PyObject* source,
                                  std::shared_ptr<ChunkSource>& keep);

// The array for chunks of one field; none with the YolError set.
std::optional<Array> assemble(const Field& field, std::span<const Chunk> chunks);

// "the input" for the empty name, else "column '<name>'".
std::string describe(std::string_view name);
// The short text that messages use for a type.
std::string type_name(const DataType& t);
// Raises the YolError for a failed read of Arrow data; returns none.
std::nullopt_t arrow_err(std::string_view what);
// Raises the YolError for an unsigned value of 2^63 or more; returns none.
std::nullopt_t too_big(std::string_view name, uint64_t value);
// Raises the YolError for a shape past the element ceiling; returns none.
std::nullopt_t past_ceiling(std::string_view name, std::span<const Dim> dims);
// Raises a YolError with the text; returns none.
std::nullopt_t refuse(std::string text);

// The Arrow and array-interface import: Declined when the object offers
// none of the protocols. Interpreter lock held.
Imported import_object(PyObject* obj);

// The library whose Arrow data is being read on this thread, for the
// refusals that name its methods.
enum class Producer : uint8_t { Other, Pandas, PyArrow };

// While one lives, the producer is the library of obj's type (read from its
// module's name). Interpreter lock held.
class ProducerScope {
 public:
  explicit ProducerScope(PyObject* obj);
  ~ProducerScope() { t_call.producer = was_; }
  ProducerScope(const ProducerScope&) = delete;
  ProducerScope& operator=(const ProducerScope&) = delete;

 private:
  uint8_t was_;
};

// Whether every instance of the type has exactly the attributes of its
// classes, which never change, and is its own __class__: the type and its
// method order immutable, no instance dictionary, the generic attribute
// lookup, and no class but object defining __class__. Interpreter lock held;
// nothing is left pending.
bool closed_type(PyTypeObject* type);

// numpy.ndarray itself once a conversion has found it closed and without the
// Arrow protocols (its arrays then go straight to read_ndarray_fields); null
// before that.
PyTypeObject* plain_ndarray_type();

}  // namespace rarare::data::arrow
