// Export through the Arrow C data interface: vectors leave as a schema and an array structure.
//
// By element type:
//   Bool      Boolean ("b"), the bits packed into a new buffer
//   I64, F64  Int64 ("l") / Float64 ("g") over the array's own elements: the
//             exported array holds a reference to the element buffer (a chunk
//             list is joined first, once; an inline element is moved into
//             the holder) and drops it when the consumer releases it
//   Complex   Struct ("+s") of two Float64 children "re" and "im", copied
// Symbols, exact numbers, characters, boxes and ranks other than 1 are
// refused with advice. Release callbacks touch no Python object, so a
// consumer may release on any thread; a shared buffer that is itself
// borrowed from Python gives its reference back through the deferred queue.
#include "data/arrow_export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/arrow_abi.h"
#include "lib/errors.h"
#include "lib/value.h"

namespace rarare::data::arrow {

namespace {

// What an exported schema structure owns.
struct SchemaPrivate {
  std::string format;
  std::string name;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_ptrs;
};

void release_schema(ArrowSchema* s) {
  auto* p = static_cast<SchemaPrivate*>(s->private_data);
  for (ArrowSchema& c : p->children)
    if (c.release) c.release(&c);
  delete p;
  s->release = nullptr;
}

// Fills `out` as a field of the format; children are added by the caller.
SchemaPrivate* make_schema(ArrowSchema& out, std::string format, std::string name, int64_t flags) {
  auto p = std::make_unique<SchemaPrivate>();
  p->format = std::move(format);
  p->name = std::move(name);
  out = ArrowSchema{p->format.c_str(), p->name.c_str(), nullptr, flags, 0, nullptr, nullptr, &release_schema,
                    nullptr};
  out.private_data = p.get();
  return p.release();
}

// What an exported array structure owns: the buffer pointers and whatever
// keeps the memory they point to alive.
struct ArrayPrivate {
  std::array<const void*, 2> buffers{};
  Data shared;           // the array's own elements (integers, floats)
  alignas(8) unsigned char one[16]{};  // inline elements moved out of their descriptor
  Vec<uint8_t> bits;     // boolean values
  Vec<double> parts;     // the real or imaginary parts of a complex child
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
};

void release_array(ArrowArray* a) {
  auto* p = static_cast<ArrayPrivate*>(a->private_data);
  for (ArrowArray& c : p->children)
    if (c.release) c.release(&c);
  delete p;
  a->release = nullptr;
}

// A consumer may read a values address even for length 0.
alignas(64) const int64_t kNoValues[1] = {0};

ArrayPrivate* make_array(ArrowArray& out, int64_t length, int64_t n_buffers) {
  auto p = std::make_unique<ArrayPrivate>();
  out = ArrowArray{length, 0, 0, n_buffers, 0, p->buffers.data(), nullptr, nullptr, &release_array, nullptr};
  out.private_data = p.get();
  return p.release();
}

// The elements of an integer or float buffer, kept alive by the array.
template <class T>
void share_elements(ArrowArray& out, const Data& data) {
  const Buf<T>& buf = data.buf<T>();
  const size_t n = buf.len();
  ArrayPrivate* p = make_array(out, static_cast<int64_t>(n), 2);
  if (n == 0) {
    p->buffers[1] = kNoValues;
  } else if (buf.form() == BufForm::Inline) {
    // Inline elements live in the handle itself: give them a home of their own.
    std::memcpy(p->one, buf.as_slice().data(), n * sizeof(T));
    p->buffers[1] = p->one;
  } else {
    p->shared = data;
    p->buffers[1] = p->shared.as_span<T>().data();  // joins a chunk list once, into shared storage
  }
}

void copy_bits(ArrowArray& out, std::span<const uint8_t> v) {
  ArrayPrivate* p = make_array(out, static_cast<int64_t>(v.size()), 2);
  p->bits = make_vec<uint8_t>(std::max<size_t>(1, (v.size() + 7) / 8));
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i]) p->bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  p->buffers[1] = p->bits.data();
}

void copy_parts(ArrowArray& out, std::span<const Complex> z, bool imaginary) {
  ArrayPrivate* p = make_array(out, static_cast<int64_t>(z.size()), 2);
  p->parts = make_vec<double>(std::max<size_t>(1, z.size()));
  for (size_t i = 0; i < z.size(); ++i) p->parts[i] = imaginary ? z[i].im : z[i].re;
  p->buffers[1] = p->parts.data();
}

// Releases a structure unless it was handed on.
template <class S>
struct Owned {
  std::unique_ptr<S> s = std::make_unique<S>();
  ~Owned() {
    if (s && s->release) s->release(s.get());
  }
};

void schema_capsule_destructor(PyObject* capsule) {
  auto* s = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsule));
  if (!s) return;
  if (s->release) s->release(s);
  delete s;
}

void array_capsule_destructor(PyObject* capsule) {
  auto* a = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, kArrayCapsule));
  if (!a) return;
  if (a->release) a->release(a);
  delete a;
}

// The refusal for an array that Arrow cannot carry, or empty when it can.
std::string refusal(const Array& a) {
  const DType t = a.dtype();
  if (t == DType::Symbol)
    return "Arrow has no carrier for symbols; use .tolist() for their names, or convert with `5 s:` first";
  if (t == DType::Ext || t == DType::Rat)
    return std::string("Arrow has no carrier for ") + (t == DType::Ext ? "extended" : "rational") +
           " values; use .tolist() for exact Python objects, or convert with `_1 x:` for machine numbers";
  if (a.rank() != 1 || t == DType::Char || t == DType::Box)
    return "cannot export a rank-" + std::to_string(a.rank()) + " " + std::string(py::dtype_label(t)) +
           " result through Arrow yet; use .tolist(), or ravel the result first";
  return {};
}

}  // namespace

PyObject* export_capsules(const Array& given) {
  const Array array = given.is_sparse() ? given.densified() : given;
  if (std::string why = refusal(array); !why.empty()) return py::raise_yol(why);

  Owned<ArrowSchema> schema;
  Owned<ArrowArray> out;
  const Data& data = array.data;
  switch (array.dtype()) {
    case DType::Bool:
      make_schema(*schema.s, "b", "", kFlagNullable);
      copy_bits(*out.s, data.as_span<uint8_t>());
      break;
    case DType::I64:
      make_schema(*schema.s, "l", "", kFlagNullable);
      share_elements<int64_t>(*out.s, data);
      break;
    case DType::F64:
      make_schema(*schema.s, "g", "", kFlagNullable);
      share_elements<double>(*out.s, data);
      break;
    case DType::Complex: {
      SchemaPrivate* sp = make_schema(*schema.s, "+s", "", kFlagNullable);
      sp->children.resize(2);
      make_schema(sp->children[0], "g", "re", 0);
      make_schema(sp->children[1], "g", "im", 0);
      sp->child_ptrs = {&sp->children[0], &sp->children[1]};
      schema.s->n_children = 2;
      schema.s->children = sp->child_ptrs.data();

      const auto z = data.as_span<Complex>();
      ArrayPrivate* ap = make_array(*out.s, static_cast<int64_t>(z.size()), 1);
      ap->children.resize(2);
      copy_parts(ap->children[0], z, false);
      copy_parts(ap->children[1], z, true);
      ap->child_ptrs = {&ap->children[0], &ap->children[1]};
      out.s->n_children = 2;
      out.s->children = ap->child_ptrs.data();
      break;
    }
    default: return py::raise_yol(refusal(array));
  }

  py::PyRef schema_cap = py::PyRef::steal(PyCapsule_New(schema.s.get(), kSchemaCapsule, schema_capsule_destructor));
  if (!schema_cap) return nullptr;
  schema.s.release();
  py::PyRef array_cap = py::PyRef::steal(PyCapsule_New(out.s.get(), kArrayCapsule, array_capsule_destructor));
  if (!array_cap) return nullptr;  // the schema capsule is given back as it goes
  out.s.release();
  return PyTuple_Pack(2, schema_cap.get(), array_cap.get());
}

}  // namespace rarare::data::arrow
