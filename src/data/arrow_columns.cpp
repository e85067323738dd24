// Arrow column assembly: imported chunks of one field become one Array, borrowing 64-bit columns.
//
// By field type:
//   plain column or re/im struct   a vector; one chunk is used as it is, several
//                                  become a chunk list joined at the first read
//                                  that needs them whole
//   struct of no fields            an empty integer matrix rows by 0
//   any other struct (a table)     a column-major matrix, one column per field,
//                                  x_re/x_im neighbours merged into complex
// Per chunk (column_data): Int64, Float64 and the 64-bit time types are
// borrowed (copied only when the producer's buffer is misaligned); narrower
// numbers, booleans and re/im pairs are copied in one pass; missing values,
// text, nested and decimal columns are refused.
#include <cstring>
#include <utility>

#include "array/limits.h"
#include "data/arrow_import.h"
#include "data/to_array.h"
#include "lib/errors.h"

namespace rarare::data::arrow {

namespace {

// The short suffix that type_name puts in square brackets, so a microsecond timestamp is reported
// as "timestamp[us]". The long words from unit_word go into debug_text instead.
const char* unit_text(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Milli: return "ms";
    case TimeUnit::Micro: return "us";
    case TimeUnit::Nano: return "ns";
  }
  return "s";
}

const char* unit_word(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "Second";
    case TimeUnit::Milli: return "Millisecond";
    case TimeUnit::Micro: return "Microsecond";
    case TimeUnit::Nano: return "Nanosecond";
  }
  return "Second";
}

// The debug text of a type, for the types that messages name no other way.
std::string debug_text(const DataType& t) {
  // A child index past the end prints as "?", so a list or map type that carries no child still
  // yields a message instead of reading outside the vector. The call recurses, so a list of lists
  // prints as "List(List(Int64))".
  auto child = [&](size_t i) { return i < t.children.size() ? debug_text(t.children[i].type) : std::string("?"); };
  switch (t.id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::BinaryView: return "BinaryView";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Utf8View: return "Utf8View";
    case TypeId::FixedSizeBinary: return "FixedSizeBinary(" + std::to_string(t.width) + ")";
    case TypeId::Decimal:
      // With 128 bits, precision 10 and scale 2 this reads "Decimal128(10, 2)". type_name spells
      // that type "decimal(10,2)" and comes here just for widths other than 128 and 256.
      return "Decimal" + std::to_string(t.bits) + "(" + std::to_string(t.precision) + ", " + std::to_string(t.scale) +
             ")";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    case TypeId::Time32: return std::string("Time32(") + unit_word(t.unit) + ")";
    case TypeId::Time64: return std::string("Time64(") + unit_word(t.unit) + ")";
    case TypeId::Timestamp:
      // The zone is quoted and added when there is one: microseconds in UTC print as
      // Timestamp(Microsecond, "UTC"), and without a zone as Timestamp(Microsecond).
      return std::string("Timestamp(") + unit_word(t.unit) + (t.zone.empty() ? "" : ", \"" + t.zone + "\"") + ")";
    case TypeId::Duration: return std::string("Duration(") + unit_word(t.unit) + ")";
    case TypeId::Interval:
      return t.interval == 'M' ? "Interval(YearMonth)" : t.interval == 'D' ? "Interval(DayTime)" : "Interval(MonthDayNano)";
    case TypeId::List: return "List(" + child(0) + ")";
    case TypeId::LargeList: return "LargeList(" + child(0) + ")";
    case TypeId::ListView: return "ListView(" + child(0) + ")";
    case TypeId::LargeListView: return "LargeListView(" + child(0) + ")";
    case TypeId::FixedSizeList: return "FixedSizeList(" + std::to_string(t.width) + " x " + child(0) + ")";
    case TypeId::Struct: {
      std::string s = "Struct(";
      for (size_t i = 0; i < t.children.size(); ++i) {
        if (i) s += ", ";
        s += "\"" + t.children[i].name + "\": " + child(i);
      }
      return s + ")";
    }
    case TypeId::Map: return "Map(" + child(0) + ")";
    case TypeId::DenseUnion:
    case TypeId::SparseUnion: {
      std::string s = "Union(";
      for (size_t i = 0; i < t.children.size(); ++i) {
        if (i) s += ", ";
        s += child(i);
      }
      return s + (t.id == TypeId::DenseUnion ? "; Dense)" : "; Sparse)");
    }
    case TypeId::RunEndEncoded: return "RunEndEncoded(" + child(0) + ", " + child(1) + ")";
    case TypeId::Dictionary: {
      // The index type is stored as a bare id, so it is wrapped in a temporary DataType to go
      // through the same printing. The value type is child 0.
      DataType index;
      index.id = t.index;
      return "Dictionary(" + debug_text(index) + ", " + child(0) + ")";
    }
  }
  return "?";
}

// How each element type is carried in Arrow, for the "columns disagree" hint.
const char* carrier(DType t) {
  // Indexed by the numeric value of DType, so the entries must stay in the order of that enum. A
  // new element type needs its own entry here: an array slot without one would be a null pointer,
  // which assemble would then append to a string.
  static constexpr const char* names[kDTypes] = {
      "Boolean", "Int64", "an arbitrary-precision integer column", "a rational column", "Float64",
      "a struct of re/im, or a _re/_im column pair", "Utf8", "a symbol column, which Arrow has no carrier for",
      "a nested column"};
  return names[static_cast<size_t>(t)];
}

// The fill and filter methods of the library that made the data: pandas'
// fillna/dropna, PyArrow's compute functions, Polars' (and any other) fill_null/drop_nulls.
const char* fill_methods() {
  switch (static_cast<Producer>(t_call.producer)) {
    case Producer::Pandas: return "fillna/dropna";
    case Producer::PyArrow: return "pyarrow.compute.fill_null/drop_null";
    default: return "fill_null/drop_nulls";
  }
}

// Starts with a semicolon because callers append it to a finished clause such as "column 'x'
// contains 2 null(s)".
std::string missing_advice() {
  return std::string("; ") + AplValues::lang() +
         " has no representation for missing values — fill or filter them first (e.g. " + fill_methods() + ")";
}

// Matches exactly two Float64 children named re and im, in that order. Both column_data and
// assemble rely on this test: a struct that fails it, such as a Float32 pair, is taken as a table
// at the top level and refused as nested inside one.
bool is_complex_pair(const std::vector<Field>& children) {
  return children.size() == 2 && children[0].name == "re" && children[1].name == "im" &&
         children[0].type.id == TypeId::Float64 && children[1].type.id == TypeId::Float64;
}

// Element k of the window as the buffer's fixed-width type; the read copes
// with any alignment.
template <class S>
S load(const uint8_t* values, int64_t at) {
  S x;
  std::memcpy(&x, values + static_cast<size_t>(at) * sizeof(S), sizeof(S));
  return x;
}

// Each value of a narrower buffer converted to T, in one pass.
template <class T, class S>
Data widened(const Chunk& c) {
  const uint8_t* values = c.buffer(1);
  const int64_t start = c.start();
  const size_t n = static_cast<size_t>(c.length);
  Vec<T> out = make_vec<T>(n);
  // The conversions that column_data asks for lose nothing: the largest uint32, 4294967295, fits
  // int64_t, and a float is exact as a double. uint64 has no such guarantee and goes through
  // unsigned64 instead.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(load<S>(values, start + static_cast<int64_t>(i)));
  return Data::from_vec<T>(std::move(out));
}

// Unpacks Arrow's bitmap, least significant bit first, into one byte of 0 or 1 per value. The
// window may begin inside a byte, so the position is counted in bits from the start of the buffer:
// slot 10 is byte 10 >> 3 = 1, bit 10 & 7 = 2.
Data booleans(const Chunk& c) {
  const uint8_t* bits = c.buffer(1);
  const uint64_t start = static_cast<uint64_t>(c.start());
  const size_t n = static_cast<size_t>(c.length);
  Vec<uint8_t> out = make_vec<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t b = start + i;
    out[i] = (bits[b >> 3] >> (b & 7)) & 1;
  }
  return Data::from_vec<uint8_t>(std::move(out));
}

// Copies while checking, and gives up at the first value above INT64_MAX. 9223372036854775807 is
// kept; 9223372036854775808 is refused with its value in the message, because the cast would turn
// it negative.
std::optional<Data> unsigned64(const Chunk& c, std::string_view name) {
  const uint8_t* values = c.buffer(1);
  const int64_t start = c.start();
  const size_t n = static_cast<size_t>(c.length);
  Vec<int64_t> out = make_vec<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = load<uint64_t>(values, start + static_cast<int64_t>(i));
    if (v > static_cast<uint64_t>(INT64_MAX)) return too_big(name, v);
    out[i] = static_cast<int64_t>(v);
  }
  return Data::from_vec<int64_t>(std::move(out));
}

// The 8-byte values of the window read in place, kept alive by the chunk's
// source; copied when the producer's buffer is not aligned for T.
template <class T>
std::optional<Data> borrowed(const Chunk& c) {
  static_assert(sizeof(T) == 8);
  const size_t n = static_cast<size_t>(c.length);
  // An empty window returns before the buffer address is worked out, so a chunk of length 0 needs
  // no values buffer.
  if (n == 0) return Data(Buf<T>());
  const int64_t start = c.start();
  // Checked before the multiplication below: a start of at most INT64_MAX / 16 gives a byte offset
  // under 2^62, so the product cannot wrap.
  if (start > INT64_MAX / 16) return arrow_err("the array's offset is out of range");
  const uint8_t* at = c.buffer(1) + static_cast<size_t>(start) * sizeof(T);
  // Reading a T through a misaligned pointer is undefined behaviour, so such a window is copied
  // bytewise into memory of its own. That result no longer depends on the producer's buffer.
  if (reinterpret_cast<uintptr_t>(at) % alignof(T) != 0) {
    Vec<T> out = make_vec<T>(n);
    std::memcpy(out.data(), at, n * sizeof(T));
    return Data::from_vec<T>(std::move(out));
  }
  return Data(Buf<T>::foreign(reinterpret_cast<const T*>(at), n, c.source->share()));
}

// Interleaves the two children of a re/im struct into complex values. The null count taken in
// column_data covers the struct's own slots, so the children are counted here too; a null in
// either one would otherwise be read as whatever bytes lie in its slot.
std::optional<Data> complex_pair(const Chunk& c, std::string_view name) {
  const Chunk re = c.child(0);
  const Chunk im = c.child(1);
  if (re.null_count() > 0 || im.null_count() > 0)
    return refuse(describe(name) + " has nulls in its re/im children; fill or filter them first");
  const size_t n = static_cast<size_t>(c.length);
  // Each child has its own start, so the two are applied separately, once, and the loop can count
  // both from 0. The reads go through load, so neither buffer has to be aligned for a double.
  const uint8_t* rv = re.buffer(1) + static_cast<size_t>(re.start()) * sizeof(double);
  const uint8_t* iv = im.buffer(1) + static_cast<size_t>(im.start()) * sizeof(double);
  Vec<Complex> out = make_vec_for_overwrite<Complex>(n);  // written whole
  for (size_t k = 0; k < n; ++k) {
    const auto i = static_cast<int64_t>(k);
    out[k] = Complex{load<double>(rv, i), load<double>(iv, i)};
  }
  return Data::from_vec<Complex>(std::move(out));
}

// Turns one chunk into elements, or refuses with an exception set. The null checks come first,
// which is what lets the converters below ignore the validity bitmap; a type added to the switch
// may rely on that as well.
std::optional<Data> column_data(const Chunk& c, std::string_view name) {
  const DataType& t = *c.type;
  // A column of the Null type is refused by its type alone, even with no rows, since it has no
  // values buffer to convert.
  if (t.id == TypeId::Null) return refuse(describe(name) + " holds nothing but nulls" + missing_advice());
  if (const int64_t nulls = c.null_count(); nulls > 0)
    return refuse(describe(name) + " contains " + std::to_string(nulls) + " null(s)" + missing_advice());
  // Shared by the struct case and the group of text, binary, list, union, dictionary and map
  // types, so that they give the same advice.
  auto nested = [&] {
    return refuse(describe(name) + " is " + type_name(t) +
                  "; " + AplValues::lang() +
                  " has no boxed/nested arrays at the data boundary yet — select the numeric columns, or encode "
                  "it as numbers first");
  };
  switch (t.id) {
    case TypeId::Boolean: return booleans(c);
    case TypeId::Int8: return widened<int64_t, int8_t>(c);
    case TypeId::Int16: return widened<int64_t, int16_t>(c);
    case TypeId::Int32: return widened<int64_t, int32_t>(c);
    case TypeId::UInt8: return widened<int64_t, uint8_t>(c);
    case TypeId::UInt16: return widened<int64_t, uint16_t>(c);
    case TypeId::UInt32: return widened<int64_t, uint32_t>(c);
    case TypeId::UInt64: return unsigned64(c, name);
    case TypeId::Int64:
    // Times come through as their raw counts. The unit and zone are not carried into the result
    // and nothing is rescaled: the count 1000 in a timestamp[ms] column and in a timestamp[ns]
    // column both become the integer 1000.
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
      return borrowed<int64_t>(c);
    case TypeId::Date32: return widened<int64_t, int32_t>(c);
    case TypeId::Time32:
      // Time32 is accepted in seconds or milliseconds, as 32-bit counts widened to 64 bits. With
      // another unit it leaves the switch and meets the general refusal at the end.
      if (t.unit == TimeUnit::Second || t.unit == TimeUnit::Milli) return widened<int64_t, int32_t>(c);
      break;
    case TypeId::Float32: return widened<double, float>(c);
    case TypeId::Float64: return borrowed<double>(c);
    case TypeId::Struct:
      if (is_complex_pair(t.children)) return complex_pair(c, name);
      return nested();
    case TypeId::Binary: case TypeId::LargeBinary: case TypeId::BinaryView:
    case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Utf8View:
    case TypeId::List: case TypeId::ListView: case TypeId::LargeList: case TypeId::FixedSizeList:
    case TypeId::DenseUnion: case TypeId::SparseUnion: case TypeId::Dictionary: case TypeId::Map:
      return nested();
    case TypeId::Decimal:
      if (t.bits == 128 || t.bits == 256)
        return refuse(describe(name) + " is " + type_name(t) + "; decimal columns are not supported yet");
      break;
    default: break;
  }
  // Reached by types the switch does not list, such as Float16, LargeListView and RunEndEncoded,
  // and by the cases that break out of it.
  return refuse(describe(name) + " is " + type_name(t) + "; that Arrow type is not supported yet");
}

// One column's chunks as one Data: a single chunk as it is, none as an empty
// integer vector, several as a chunk list that is joined at its first whole read.
std::optional<Data> concat_chunks(std::vector<Data> parts, const DataType& type, std::string_view name) {
  if (parts.size() == 1) return std::move(parts.front());
  // With no chunks there is no element type to go by, so the column is integer whatever its field
  // says. The columns of a chunkless table therefore agree with one another and pass the type
  // check in assemble, giving 0 rows.
  if (parts.empty()) return Data::empty(DType::I64);
  // The first chunk fixes the buffer type B and the others must hold the same one. column_data
  // goes by the type each chunk carries, so a mismatch can surface here; it is refused, not
  // converted.
  return visit_buf(parts.front(), [&](const auto& first) -> std::optional<Data> {
    using B = std::decay_t<decltype(first)>;
    std::vector<B> bufs;
    bufs.reserve(parts.size());
    for (const Data& d : parts) {
      const B* b = std::get_if<B>(&d);
      if (!b)
        return refuse(describe(name) + " arrives in chunks of different types (" + type_name(type) +
                      "); rechunk it first");
      bufs.push_back(*b);
    }
    return Data(B::joined(std::move(bufs)));
  });
}

// Reads one column across the chunks. Without a child index the chunk itself is the column; with
// one, that child of each struct chunk is. The first chunk refused ends the work, and its
// exception is the one the caller sees.
std::optional<Data> column_of(std::span<const Chunk> chunks, const Field& field, std::optional<size_t> child) {
  std::vector<Data> parts;
  parts.reserve(chunks.size());
  for (const Chunk& c : chunks) {
    auto d = column_data(child ? c.child(*child) : c, field.name);
    if (!d) return std::nullopt;
    parts.push_back(std::move(*d));
  }
  return concat_chunks(std::move(parts), field.type, field.name);
}

// A table column on its way to the matrix. The name and type text serve the "columns disagree"
// message, so they must stay paired with the data when columns are merged.
struct Column {
  Data data;
  std::string name;
  std::string type;
};

// x_re followed by x_im, both float, become one complex column named x.
std::vector<Column> merge_complex_pairs(std::vector<Column> cols) {
  std::vector<Column> out;
  out.reserve(cols.size());
  // Just direct neighbours in the order re, im are merged. price_re, price_im becomes price, while
  // a_re, b, a_im stays three columns. The test is on the converted element type, so Float32
  // columns, already widened to double, pair up too.
  for (size_t i = 0; i < cols.size(); ++i) {
    Column& a = cols[i];
    if (i + 1 < cols.size() && a.name.ends_with("_re") && a.data.dtype() == DType::F64 &&
        cols[i + 1].data.dtype() == DType::F64) {
      const std::string stem = a.name.substr(0, a.name.size() - 3);
      if (cols[i + 1].name == stem + "_im") {
        // Each part read where its chunks lie, into its half of every pair.
        const size_t n = std::min(a.data.len(), cols[i + 1].data.len());
        // The elements start out unwritten, so both fill calls below are needed before z is read.
        Vec<Complex> z = make_vec_for_overwrite<Complex>(n);
        // The member pointer picks which half of the pairs is written. k runs on across pieces
        // while j restarts: pieces of 3 and 2 values fill z[0..2] and then z[3..4]. The two
        // columns may be cut into pieces differently, since each fill walks its own.
        auto fill = [&](const Data& d, double Complex::*part) {
          std::vector<std::span<const double>> pieces;
          d.buf<double>().pieces(pieces);
          size_t k = 0;
          for (auto p : pieces)
            for (size_t j = 0; j < p.size() && k < n; ++j, ++k) z[k].*part = p[j];
        };
        fill(a.data, &Complex::re);
        fill(cols[i + 1].data, &Complex::im);
        out.push_back(Column{Data::from_vec<Complex>(std::move(z)), stem, "a _re/_im column pair"});
        // Steps over the imaginary column, which has just been consumed; otherwise it would also
        // be output as a column of its own.
        ++i;
        continue;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

// An empty name stands for data without a field name, so messages begin with "the input" instead
// of quoting nothing.
std::string describe(std::string_view name) {
  if (name.empty()) return "the input";
  return "column '" + std::string(name) + "'";
}

// The type as the user sees it in messages. It is coarser than debug_text: Date32 and Date64 are
// both "date", and the text and binary variants share one phrase each. A type without a phrase
// here falls back to debug_text.
std::string type_name(const DataType& t) {
  switch (t.id) {
    case TypeId::Boolean: return "bool";
    case TypeId::Int8: return "int8";
    case TypeId::Int16: return "int16";
    case TypeId::Int32: return "int32";
    case TypeId::Int64: return "int64";
    case TypeId::UInt8: return "uint8";
    case TypeId::UInt16: return "uint16";
    case TypeId::UInt32: return "uint32";
    case TypeId::UInt64: return "uint64";
    case TypeId::Float32: return "float32";
    case TypeId::Float64: return "float64";
    case TypeId::Timestamp: return std::string("timestamp[") + unit_text(t.unit) + "]";
    case TypeId::Time32:
    case TypeId::Time64: return std::string("time[") + unit_text(t.unit) + "]";
    case TypeId::Duration: return std::string("duration[") + unit_text(t.unit) + "]";
    case TypeId::Date32:
    case TypeId::Date64: return "date";
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::BinaryView: return "a binary column";
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View: return "a string column";
    case TypeId::List:
    case TypeId::ListView:
    case TypeId::LargeList: return "a list column";
    case TypeId::Struct: return "a struct column";
    case TypeId::Decimal:
      if (t.bits == 128 || t.bits == 256)
        return "decimal(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
      return debug_text(t);
    default: return debug_text(t);
  }
}

// Sets the exception and returns an empty optional, so a function returning an optional of any
// type can write "return refuse(...)". Callers that find the result empty pass it up without
// raising again.
std::nullopt_t refuse(std::string text) {
  py::raise_yol(text);
  return std::nullopt;
}

std::nullopt_t arrow_err(std::string_view what) {
  return refuse("Arrow data could not be read: " + std::string(what));
}

std::nullopt_t too_big(std::string_view name, uint64_t value) {
  return refuse(describe(name) + " holds " + std::to_string(value) +
                ", which does not fit a 64-bit signed integer; " + AplValues::lang() +
                " has no unsigned 64-bit type — rescale or cast the "
                "column first");
}

// Lists the dimensions separated by spaces, so 3000000 rows of 40 columns read as "shape 3000000
// 40".
std::nullopt_t past_ceiling(std::string_view name, std::span<const Dim> dims) {
  std::string shape;
  for (Dim d : dims) {
    if (!shape.empty()) shape += ' ';
    shape += std::to_string(d);
  }
  return refuse(describe(name) + " has shape " + shape + ", more than the " + std::to_string(limits::kCeiling) +
                " elements an array may hold");
}

// Builds the array for one field in a fixed order: size check, null check, column conversion, pair
// merging, type check, join. A refusal at a step returns at once with the exception set.
std::optional<Array> assemble(const Field& field, std::span<const Chunk> chunks) {
  uint64_t rows = 0;
  for (const Chunk& c : chunks) {
    // A row total past 64 bits is pinned to UINT64_MAX, so the size check below sees a huge count
    // and not a small wrapped one.
    if (__builtin_add_overflow(rows, static_cast<uint64_t>(c.length), &rows)) rows = UINT64_MAX;
  }
  const DataType& t = field.type;
  const bool table = t.id == TypeId::Struct && !is_complex_pair(t.children);
  // A table is measured as rows by fields, anything else as rows alone. The test runs before a
  // column is converted, so an oversized input is refused before memory is spent on it. It counts
  // fields before pairs are merged.
  const Dim dims[2] = {rows, table ? static_cast<Dim>(t.children.size()) : 1};
  if (!limits::elements(std::span<const Dim>(dims, table ? 2 : 1), Span{}))
    return past_ceiling(field.name, std::span<const Dim>(dims, table ? 2 : 1));
  if (!table) {
    auto data = column_of(chunks, field, std::nullopt);
    if (!data) return std::nullopt;
    return Array::make(Shape::list(rows), std::move(*data));
  }
  // A missing record is a missing value too.
  for (const Chunk& c : chunks) {
    // For a table, column_data is handed the children and not the struct, so the record-level
    // nulls have to be counted here.
    if (const int64_t nulls = c.null_count(); nulls > 0)
      return refuse(describe(field.name) + " contains " + std::to_string(nulls) + " null(s)" + missing_advice());
  }
  const size_t k = t.children.size();
  if (k == 0) return Array::make(Shape{rows, 0}, Data::empty(DType::I64));
  std::vector<Column> cols;
  cols.reserve(k);
  for (size_t i = 0; i < k; ++i) {
    const Field& f = t.children[i];
    auto data = column_of(chunks, f, i);
    if (!data) return std::nullopt;
    cols.push_back(Column{std::move(*data), f.name, type_name(f.type)});
  }
  // Merging comes before the type comparison, so a pair counts as one complex column. Float fields
  // x_re, x_im and y therefore become complex x and float y, and are refused as disagreeing.
  cols = merge_complex_pairs(std::move(cols));
  size_t widest = 0;
  // Finds the column whose DType has the highest enum value; the strict comparison keeps the
  // earliest one on ties. Nothing is promoted to it: it supplies the type and the example column
  // for the message.
  for (size_t i = 1; i < cols.size(); ++i)
    if (cols[i].data.dtype() > cols[widest].data.dtype()) widest = i;
  const DType w = cols[widest].data.dtype();
  for (const Column& a : cols) {
    // With an Int64 column a and a Float64 column b, w is the float type, and the message names a
    // and suggests a.cast(Float64).
    if (a.data.dtype() == w) continue;
    const Column& b = cols[widest];
    return refuse("columns disagree: '" + a.name + "' is " + a.type + " but '" + b.name + "' is " + b.type +
                  "; cast explicitly (e.g. " + a.name + ".cast(" + carrier(w) +
                  ")) — automatic promotion can silently damage values above 2^53");
  }
  // A table left with one column becomes a vector of the rows, not a matrix of one column. That
  // includes a table made up of a single x_re/x_im pair.
  if (cols.size() == 1) return Array::make(Shape::list(rows), std::move(cols.front().data));
  std::vector<Data> parts;
  parts.reserve(cols.size());
  for (Column& c : cols) parts.push_back(std::move(c.data));
  // The columns are laid end to end in field order, which is the column-major order declared
  // below. The column count comes from parts, because merging may have left fewer columns than
  // fields: x_re, x_im, y_re, y_im gives rows by 2.
  auto joined = Data::join(parts, rows);
  if (!joined) return refuse("columns disagree on type or length");
  return Array::col_major(Shape{rows, static_cast<Dim>(parts.size())}, std::move(*joined));
}

}  // namespace rarare::data::arrow
