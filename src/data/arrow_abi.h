// The Arrow C data and C stream interface structures, as their stable ABI lays them out.
//
// Written out here so that the extension links no Arrow library: a producer
// fills these, a consumer reads them and calls `release` exactly once when it
// is done. A structure whose `release` is null is released (or was moved out).
#pragma once
#include <cstddef>
#include <cstdint>

namespace rarare::data::arrow {

// Schema flags.
inline constexpr int64_t kFlagDictionaryOrdered = 1;
inline constexpr int64_t kFlagNullable = 2;
inline constexpr int64_t kFlagMapKeysSorted = 4;

// The type of one column, with its children (struct fields, list items).
struct ArrowSchema {
  const char* format;  // the type's format string, UTF-8, never null
  const char* name;    // the field name, may be null
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;  // the value type of a dictionary-encoded column
  void (*release)(ArrowSchema*);
  void* private_data;
};

// The data of one column: `length` slots starting at slot `offset` of the
// buffers; for a struct, the parent's offset also applies to its children.
struct ArrowArray {
  int64_t length;
  int64_t null_count;  // -1: not known, count it from the validity bitmap
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;  // buffer 0 is the validity bitmap for most types (null: no nulls)
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

// A stream of arrays of one schema. Callbacks return 0 or an errno-style
// code; get_next leaves a released array (null `release`) at the end.
struct ArrowArrayStream {
  int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
  int (*get_next)(ArrowArrayStream*, ArrowArray* out);
  const char* (*get_last_error)(ArrowArrayStream*);
  void (*release)(ArrowArrayStream*);
  void* private_data;
};

static_assert(sizeof(void*) == 8, "the Arrow structures are laid out for a 64-bit platform");
static_assert(sizeof(ArrowSchema) == 72);
static_assert(sizeof(ArrowArray) == 80);
static_assert(sizeof(ArrowArrayStream) == 40);
static_assert(offsetof(ArrowSchema, release) == 56);
static_assert(offsetof(ArrowArray, release) == 64);
static_assert(offsetof(ArrowArrayStream, release) == 24);

// Capsule names of the Arrow PyCapsule interface.
inline constexpr const char* kSchemaCapsule = "arrow_schema";
inline constexpr const char* kArrayCapsule = "arrow_array";
inline constexpr const char* kStreamCapsule = "arrow_array_stream";

}  // namespace rarare::data::arrow
