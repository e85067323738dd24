// Shapes, the array constructors, queries and debug forms.
#include "array/array.h"

#include <algorithm>

#include "par/thread_start.h"

namespace rarare {

namespace {
// Builds and queries array values: dimension lists, constructors that pair a shape with element
// data, a UTF-8 decoder and debug text. A shape keeps up to two dimensions inline and moves longer
// lists into a heap vector, with rank_ telling which union-like storage is live, so the two must
// change together. The constructors go through make and then set the layout or attach an Extra,
// which array copies share and which is therefore replaced, not edited. The constant below exists
// for its initializer, which registers Buf<Array>::prepare_thread as a thread-start hook during
// static initialization.
const bool kFreeQueueReady = par::add_thread_start([] { Buf<Array>::prepare_thread(); });
}  // namespace

// ---------------------------------------------------------------------------
// Shape

Shape Shape::from(std::vector<Dim> dims) {
  if (dims.size() <= 2) return Shape(std::span<const Dim>(dims));
  dims.shrink_to_fit();
  Shape s;
  s.rank_ = kHeap;
  ::new (&s.heap_) std::vector<Dim>(std::move(dims));
  return s;
}

// Expects o to be on the heap and this shape to hold no live vector, since heap_ is constructed in
// place. The moved-from vector still needs its destructor before o becomes an inline rank-0 shape.
void Shape::take_heap(Shape& o) noexcept {
  ::new (&heap_) std::vector<Dim>(std::move(o.heap_));
  o.heap_.~vector();
  o.rank_ = 0;
  o.inl_[0] = o.inl_[1] = 0;
}

Shape& Shape::operator=(const Shape& o) {
  if (this != &o) assign(o.span());
  return *this;
}

// The old storage goes before dims is read, so dims must not view this shape's own heap vector.
void Shape::assign(std::span<const Dim> dims) {
  reset();
  if (dims.size() <= 2) {
    rank_ = static_cast<uint8_t>(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) inl_[i] = dims[i];
  } else {
    std::vector<Dim> v(dims.begin(), dims.end());
    ::new (&heap_) std::vector<Dim>(std::move(v));
    // Set only after heap_ is constructed, so a throwing allocation never leaves kHeap naming a
    // vector that isn't there.
    rank_ = kHeap;
  }
}

// Skips the first axis: [2, 3, 4] gives 12, while ranks 0 and 1 give 1.
Dim Shape::item_size() const noexcept {
  Dim n = 1;
  std::span<const Dim> s = span();
  for (size_t i = 1; i < s.size(); ++i) n *= s[i];
  return n;
}

void Shape::push(Dim d) { insert(rank(), d); }

void Shape::insert(size_t pos, Dim d) {
  if (on_heap()) {
    // Unlike the inline path, this does not clamp pos, which must be at most the rank.
    heap_.insert(heap_.begin() + static_cast<ptrdiff_t>(pos), d);
    heap_.shrink_to_fit();
    return;
  }
  Dim v[3];
  size_t r = rank_;
  if (pos > r) pos = r;
  // j advances only past old dimensions: inserting 7 at 1 into [2, 3] gives [2, 7, 3], which
  // assign then puts on the heap.
  for (size_t i = 0, j = 0; i <= r; ++i) v[i] = (i == pos) ? d : inl_[j++];
  assign(std::span<const Dim>(v, r + 1));
}

void Shape::extend_from_slice(std::span<const Dim> dims) {
  if (dims.empty()) return;
  std::vector<Dim> v = to_vec();
  v.insert(v.end(), dims.begin(), dims.end());
  *this = from(std::move(v));
}

bool Shape::eq(std::span<const Dim> dims) const noexcept {
  std::span<const Dim> s = span();
  return s.size() == dims.size() && std::equal(s.begin(), s.end(), dims.begin());
}

std::string Shape::debug() const {
  std::string out = "[";
  bool first = true;
  for (Dim d : span()) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(d);
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Constructors and queries

std::string_view layout_name(Layout l) { return l == Layout::ColMajor ? "ColMajor" : "RowMajor"; }

Array Array::col_major(Shape shape, Data data) {
  Array a = make(std::move(shape), std::move(data));
  // Below rank 2 both orders coincide, so the array stays RowMajor.
  if (a.shape.rank() >= 2) a.layout = Layout::ColMajor;
  return a;
}

Array Array::sparse(Shape shape, Data data, Sparse s) {
  Array a = make(std::move(shape), std::move(data));
  auto e = std::make_shared<Extra>();
  e->sparse = std::make_shared<const Sparse>(std::move(s));
  a.extra = std::move(e);
  return a;
}

Array Array::with_proto(Array a, Array proto) {
  auto e = std::make_shared<Extra>();
  // The sparse form is shared by pointer; an earlier prototype is dropped.
  if (a.extra && a.extra->sparse) e->sparse = a.extra->sparse;
  e->proto = std::move(proto);
  a.extra = std::move(e);
  return a;
}

Array Array::from_i64(Vec<int64_t> v) { return from_vec<int64_t>(std::move(v)); }
Array Array::from_f64(Vec<double> v) { return from_vec<double>(std::move(v)); }
Array Array::from_chars(Vec<char32_t> v) { return from_vec<char32_t>(std::move(v)); }

Array Array::from_str(std::string_view s) {
  Vec<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t j) { return static_cast<unsigned char>(s[j]); };
  while (i < n) {
    unsigned char c = byte(i);
    // Length comes from the lead byte; 0 marks a stray continuation byte or an invalid lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    char32_t cp = 0xFFFD;
    bool ok = len != 0 && i + len <= n;
    if (ok) {
      cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
      for (size_t j = 1; j < len && ok; ++j) {
        unsigned char d = byte(i + j);
        if ((d & 0xc0) != 0x80) ok = false;
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (d & 0x3f);
      }
      static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), surrogates
      // and values past U+10FFFF.
      if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      // Advancing one byte lets decoding resume at the next: E2 82 41 yields two U+FFFD, then 'A'.
      i += 1;
    }
  }
  return from_chars(std::move(out));
}

Array Array::empty(DType t) { return make(Shape::list(0), Data::empty(t)); }

Array Array::boxed(Array a) { return make(Shape(), Data(Buf<Array>::single(std::move(a)))); }

// The pointer reaches into the shared Extra, so it is valid only while some array still holds that
// Extra.
const Array* Array::proto() const noexcept { return extra && extra->proto ? &*extra->proto : nullptr; }

// ---------------------------------------------------------------------------
// Debug forms

std::string Array::debug() const {
  std::string out = "Array { shape: ";
  out += shape.debug();
  out += ", data: ";
  out += data.debug();
  out += ", layout: ";
  out += layout_name(layout);
  out += ", extra: ";
  if (extra) {
    out += "Some(";
    out += extra->debug();
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

std::string Extra::debug() const {
  std::string out = "Extra { sparse: ";
  out += sparse ? "Some(" + sparse->debug() + ")" : std::string("None");
  out += ", proto: ";
  out += proto ? "Some(" + proto->debug() + ")" : std::string("None");
  out += " }";
  return out;
}

}  // namespace rarare
