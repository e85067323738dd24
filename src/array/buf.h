// Buf<T>: the shared, copy-on-write storage of the elements of one element type.
//
// A Buf is a tag and three words over one of six forms:
//   Empty    no elements
//   Inline   up to 16 bytes of plain elements in the handle itself (no heap)
//   Shared   a reference-counted vector
//   View     offset and length into a reference-counted vector
//   Foreign  borrowed memory (ptr, len) kept alive by a ForeignOwner
//   Cols     a chunk list, joined into one vector at the first whole read
// Elements reachable from more than one handle are never written; to_mut()
// copies first when the storage is shared.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <ranges>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "array/complex.h"
#include "array/dtype.h"
#include "array/vec.h"
#include "par/fill.h"

namespace rarare {

enum class BufForm : uint8_t { Empty, Inline, Shared, View, Foreign, Cols };
std::string_view buf_form_name(BufForm f);

// The keeper of a block of borrowed memory (a Python buffer, an Arrow column,
// a device-resident upload). Makers subclass it to hold whatever keeps the
// memory alive, and recognise their own blocks by dynamic_cast.
//
// The last release may happen on any thread, a pool worker included. A
// subclass whose cleanup needs a lock held elsewhere (a Python reference
// needs the interpreter lock) overrides destroy() to queue itself for release
// on the thread that holds the lock, instead of being deleted at once.
class ForeignOwner {
 public:
  ForeignOwner() noexcept = default;
  ForeignOwner(const ForeignOwner&) = delete;
  ForeignOwner& operator=(const ForeignOwner&) = delete;
  virtual ~ForeignOwner();

  void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The sole holder skips the atomic step: no other reference is left from
  // which a new one could be taken meanwhile.
  void release() noexcept {
    if (refs_.load(std::memory_order_acquire) == 1 || refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  size_t use_count() const noexcept { return refs_.load(std::memory_order_acquire); }

  // Records that the n bytes at p, which this owner keeps alive, lay within
  // [lo, hi] when they were read in, so that a fold of exactly those bytes
  // in the run they were read in for can answer without another pass. The
  // record goes with the owner, and holds only until that run ends (the
  // bytes' owner may change them between runs).
  // Shorter blocks are folded faster than a range is noted and found.
  static constexpr size_t kByteRangeMin = 4096;
  void note_byte_range(const uint8_t* p, size_t n, uint8_t lo, uint8_t hi);
  // The range noted for exactly the n bytes at p by an owner still alive,
  // while it holds.
  static bool noted_byte_range(const uint8_t* p, size_t n, uint8_t& lo, uint8_t& hi);

 protected:
  // Called once, when the last reference goes; deletes by default.
  virtual void destroy() noexcept { delete this; }

 private:
  std::atomic<size_t> refs_{1};  // a new owner holds its maker's reference
  bool noted_ = false;           // a byte range of this owner's is on record
};

// An owning reference to a ForeignOwner.
class OwnerRef {
 public:
  OwnerRef() noexcept = default;
  // Takes over one existing reference (a new owner starts with one).
  static OwnerRef adopt(ForeignOwner* p) noexcept { OwnerRef r; r.p_ = p; return r; }
  // Adds a reference of its own.
  static OwnerRef share(ForeignOwner* p) noexcept { if (p) p->retain(); return adopt(p); }
  OwnerRef(const OwnerRef& o) noexcept : p_(o.p_) { if (p_) p_->retain(); }
  OwnerRef(OwnerRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  OwnerRef& operator=(OwnerRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~OwnerRef() { if (p_) p_->release(); }
  ForeignOwner* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  ForeignOwner* leak() noexcept { return std::exchange(p_, nullptr); }

 private:
  ForeignOwner* p_ = nullptr;
};

template <class O, class... A>
OwnerRef make_owner(A&&... a) {
  return OwnerRef::adopt(new O(std::forward<A>(a)...));
}

// Element types with the Inline form (copied bit for bit).
template <class T>
inline constexpr bool has_one_form =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, double> ||
    std::is_same_v<T, Complex> || std::is_same_v<T, char32_t> || std::is_same_v<T, Symbol>;

// Element types whose chunk lists join through the parallel block copy.
template <class T>
inline constexpr bool joins_in_parallel =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, double> ||
    std::is_same_v<T, Complex> || std::is_same_v<T, Symbol>;

template <class T>
class Buf;

// A reference-counted vector: the storage behind Shared and View. A packed
// block holds its elements right after itself, in the one allocation, and
// its vector is empty. A vector of inert boxes (none holds a reference to
// anything) is marked so, and freed without visiting them.
template <class T>
struct BufBlock {
  static constexpr size_t kNotPacked = ~size_t{0};
  static constexpr size_t kInertBoxes = kNotPacked - 1;
  std::atomic<size_t> refs{1};
  size_t packed = kNotPacked;  // the element count of a packed block, or one of the two marks
  Vec<T> vec;
  explicit BufBlock(Vec<T> v) noexcept : vec(std::move(v)) {}
  BufBlock() noexcept = default;

  bool is_packed() const noexcept { return packed < kInertBoxes; }
  T* tail() noexcept { return std::launder(reinterpret_cast<T*>(this + 1)); }
  const T* data() const noexcept {
    return is_packed() ? std::launder(reinterpret_cast<const T*>(this + 1)) : vec.data();
  }
  size_t size() const noexcept { return is_packed() ? packed : vec.size(); }
};

// The chunk-list record, shared by every copy of a chunk list. `joined` is
// the once-filled cell; see ensure_joined() for the protocol.
template <class T>
struct BufCols {
  using JoinFn = Vec<T> (*)(std::span<const Buf<T>>, size_t);
  std::atomic<size_t> refs{1};
  std::vector<Buf<T>> chunks;
  JoinFn join = nullptr;
  size_t len = 0;
  std::atomic<BufBlock<T>*> joined{nullptr};
  std::mutex m;
  std::condition_variable cv;
  bool joining = false;
  std::thread::id joiner;
  ~BufCols();
};

namespace array {
// Chunk lists joined so far (read by joins_made()).
extern std::atomic<uint64_t> JOINS;

// The two join routines: a new vector of `total` elements, the chunks' in order.
template <class T>
Vec<T> join_sequential(std::span<const Buf<T>> chunks, size_t total);
template <class T>
Vec<T> join_parallel(std::span<const Buf<T>> chunks, size_t total);
}  // namespace array

template <class T>
class Buf {
 public:
  using value_type = T;
  using JoinFn = typename BufCols<T>::JoinFn;

  // User-provided, so that a value-initialised handle (a variant alternative
  // made in place) is not first cleared whole: the members say what it holds.
  Buf() noexcept {}
  Buf(const Buf& o) noexcept : form_(o.form_), rep_(o.rep_) { retain(); }
  Buf(Buf&& o) noexcept : form_(o.form_), rep_(o.rep_) { o.form_ = BufForm::Empty; }
  Buf& operator=(const Buf& o) noexcept {
    if (this != &o) { Buf t(o); swap(t); }
    return *this;
  }
  Buf& operator=(Buf&& o) noexcept {
    if (this != &o) { Buf t(std::move(o)); swap(t); }
    return *this;
  }
  // The empty and inline forms (every moved-from handle) hold nothing to give back.
  ~Buf() { if (form_ > BufForm::Inline) release(); }
  void swap(Buf& o) noexcept { std::swap(form_, o.form_); std::swap(rep_, o.rep_); }

  // Plain elements the Inline form holds at most.
  static constexpr size_t kInlineCap = has_one_form<T> ? 16 / sizeof(T) : 0;

  // Empty for no elements (memory released), Inline for plain elements that
  // fit, otherwise the vector itself (capacity kept) in a new shared block.
  static Buf from_vec(Vec<T> v);
  // Collects the range's elements, converted to T, then as from_vec.
  template <std::ranges::input_range R>
  static Buf from_iter(R&& r);
  // The inline form for one plain element.
  static Buf one(const T& x) noexcept requires has_one_form<T>;
  // The inline form for 1 to kInlineCap plain elements.
  static Buf inline_of(std::span<const T> s) noexcept requires has_one_form<T>;
  // n plain elements, each written by write(T* out) before it returns (and
  // nothing read first): inline when they fit, else a short run in one
  // allocation with its block, a longer one in a vector.
  template <class F>
  static Buf written(size_t n, F&& write) requires has_one_form<T>;
  // One element in whichever form fits its type (Inline or a shared vector of one).
  static Buf single(T x);
  // As from_vec, for boxes none of which holds a reference (inline shape,
  // data empty or inline, no extra; the caller's obligation): freeing the
  // block skips their destructors.
  static Buf inert_boxes(Vec<T> v) requires std::is_same_v<T, Array>;
  // Borrowed memory read in place; the owner keeps it alive (it may be null
  // only when len is 0). Nothing here writes or frees the memory.
  static Buf foreign(const T* ptr, size_t len, OwnerRef owner) noexcept;
  // A chunk list over the handles, joined at the first whole read.
  static Buf joined(std::vector<Buf> chunks);

  BufForm form() const noexcept { return form_; }
  // The form is the first byte of every Buf, and a handle moves as bytes
  // (Data relies on both).
  static constexpr bool form_first() noexcept {
    return std::is_standard_layout_v<Buf> && offsetof(Buf, form_) == 0 && sizeof(Buf) == 32;
  }
  // Element count by form; never joins.
  size_t len() const noexcept;
  size_t size() const noexcept { return len(); }
  bool empty() const noexcept { return len() == 0; }
  // The elements as one contiguous run; joins an unjoined chunk list first.
  // Valid for as long as this handle is neither changed nor dropped.
  std::span<const T> as_slice() const;
  // The elements as contiguous pieces in order, appended to out, without
  // joining: an unjoined chunk list gives its chunks' pieces, empty ones
  // left out. Valid as long as as_slice() would be.
  void pieces(std::vector<std::span<const T>>& out) const;
  const T& operator[](size_t i) const { return as_slice()[i]; }
  Buf clone() const noexcept { return *this; }
  // Elements [start, end); start <= end <= len() is the caller's obligation.
  Buf slice(size_t start, size_t end) const;
  // The elements as a vector this handle owns alone, for writing: in place
  // when the shared vector has no other holder, a copy otherwise.
  Vec<T>& to_mut();
  void push(T x) { to_mut().push_back(std::move(x)); }

  // The foreign block's owner (not a new reference), else null.
  ForeignOwner* owner() const noexcept { return form_ == BufForm::Foreign ? rep_.foreign.owner : nullptr; }
  // Introspection: the shared block of Shared or View (or a filled chunk
  // list), and a view's offset.
  const void* block_id() const noexcept;
  size_t view_offset() const noexcept { return form_ == BufForm::View ? rep_.view.offset : 0; }
  // Whether a chunk list has been joined (false for other forms).
  bool is_joined() const noexcept {
    return form_ == BufForm::Cols && rep_.cols->joined.load(std::memory_order_acquire) != nullptr;
  }

 private:
  using Block = BufBlock<T>;
  using ColsRec = BufCols<T>;
  struct ViewRep { size_t offset; size_t len; Block* block; };
  struct ForeignRep { const T* ptr; size_t len; ForeignOwner* owner; };
  // Inline: the elements in `one`, their count in words[2].
  union Rep {
    alignas(8) unsigned char one[16];
    Block* shared;
    ViewRep view;
    ForeignRep foreign;
    ColsRec* cols;
    uintptr_t words[3];
  };

  void retain() noexcept;
  void release() noexcept;
  static void retain_block(Block* b) noexcept { b->refs.fetch_add(1, std::memory_order_relaxed); }
  // As ForeignOwner::release: the sole holder frees without the atomic step.
  static void release_block(Block* b) noexcept {
    if (b->refs.load(std::memory_order_acquire) == 1 || b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      free_block(b);
  }
  static void free_block(Block* b) noexcept;

 public:
  // Makes this thread's queue of blocks to free ready (see par/thread_start.h).
  static void prepare_thread() noexcept { free_block(nullptr); }

 private:
  static Buf of_block(Block* b) noexcept { Buf r; r.form_ = BufForm::Shared; r.rep_.shared = b; return r; }
  // A handle onto [start, end) of a block, by the whole-or-view rule; adds a reference.
  static Buf slice_block(Block* b, size_t start, size_t end) noexcept;
  // The joined vector of a chunk list, joining it first when needed.
  static Block* ensure_joined(ColsRec* c);
  const T* one_ptr() const noexcept { return std::launder(reinterpret_cast<const T*>(rep_.one)); }

  friend struct BufCols<T>;
  friend struct Data;  // copies a handle's bytes, then adds its reference

  BufForm form_ = BufForm::Empty;
  Rep rep_{.words = {0, 0, 0}};
};

static_assert(sizeof(Buf<int64_t>) == 32);
static_assert(sizeof(Buf<uint8_t>) == 32);

// ---------------------------------------------------------------------------
// Implementation

template <class T>
BufCols<T>::~BufCols() {
  if (BufBlock<T>* b = joined.load(std::memory_order_acquire)) Buf<T>::release_block(b);
}

template <class T>
void Buf<T>::free_block(Block* b) noexcept {
  if constexpr (std::is_same_v<T, Array>) {
    // Boxes nest as deep as the data: freeing a block frees the blocks of
    // its arrays, so the blocks freed on the way are queued and freed one
    // after another here instead of recursing.
    thread_local std::vector<Block*> pending;
    thread_local bool draining = false;
    if (draining) {
      pending.push_back(b);
      return;
    }
    draining = true;
    auto drop = [](Block* d) noexcept {
      if (d && d->packed == Block::kInertBoxes) {
        // The storage is given back and an empty vector made over the old
        // one: its elements end without their destructors, which have
        // nothing to do.
        Vec<T>& v = d->vec;
        if (v.capacity()) v.get_allocator().deallocate(v.data(), v.capacity());
        ::new (static_cast<void*>(&v)) Vec<T>();
      }
      delete d;
    };
    drop(b);
    while (!pending.empty()) {
      Block* next = pending.back();
      pending.pop_back();
      drop(next);
    }
    draining = false;
  } else {
    if (b && b->is_packed()) {
      b->~Block();
      ::operator delete(static_cast<void*>(b));
      return;
    }
    delete b;
  }
}

template <class T>
void Buf<T>::retain() noexcept {
  switch (form_) {
    case BufForm::Shared: retain_block(rep_.shared); break;
    case BufForm::View: retain_block(rep_.view.block); break;
    case BufForm::Foreign: if (rep_.foreign.owner) rep_.foreign.owner->retain(); break;
    case BufForm::Cols: rep_.cols->refs.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
  }
}

template <class T>
void Buf<T>::release() noexcept {
  switch (form_) {
    case BufForm::Shared: release_block(rep_.shared); break;
    case BufForm::View: release_block(rep_.view.block); break;
    case BufForm::Foreign: if (rep_.foreign.owner) rep_.foreign.owner->release(); break;
    case BufForm::Cols:
      if (rep_.cols->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_.cols;
      break;
    default: break;
  }
  form_ = BufForm::Empty;
}

template <class T>
Buf<T> Buf<T>::from_vec(Vec<T> v) {
  if (v.empty()) {
    Vec<T>().swap(v);
    return Buf();
  }
  if constexpr (has_one_form<T>) {
    if (v.size() <= kInlineCap) return inline_of(std::span<const T>(v.data(), v.size()));
  }
  return of_block(new Block(std::move(v)));
}

template <class T>
template <std::ranges::input_range R>
Buf<T> Buf<T>::from_iter(R&& r) {
  Vec<T> v;
  if constexpr (std::ranges::sized_range<R>) v.reserve(std::ranges::size(r));
  for (auto&& x : r) v.push_back(static_cast<T>(x));
  return from_vec(std::move(v));
}

template <class T>
Buf<T> Buf<T>::one(const T& x) noexcept requires has_one_form<T> {
  Buf r;
  r.form_ = BufForm::Inline;
  ::new (static_cast<void*>(r.rep_.one)) T(x);
  r.rep_.words[2] = 1;
  return r;
}

template <class T>
Buf<T> Buf<T>::inline_of(std::span<const T> s) noexcept requires has_one_form<T> {
  Buf r;
  r.form_ = BufForm::Inline;
  std::memcpy(static_cast<void*>(r.rep_.one), s.data(), s.size() * sizeof(T));
  r.rep_.words[2] = s.size();
  return r;
}

template <class T>
template <class F>
Buf<T> Buf<T>::written(size_t n, F&& write) requires has_one_form<T> {
  Buf r;
  if (n == 0) return r;
  if (n <= kInlineCap) {
    r.form_ = BufForm::Inline;
    write(std::launder(reinterpret_cast<T*>(r.rep_.one)));
    r.rep_.words[2] = n;
    return r;
  }
  static_assert(alignof(T) <= alignof(Block) && sizeof(Block) % alignof(T) == 0);
  if (n * sizeof(T) <= ZeroAlloc<T>::kTinyBytes) {
    void* p = ::operator new(sizeof(Block) + n * sizeof(T));
    vec_detail::t_bytes_made += n * sizeof(T);
    Block* b = ::new (p) Block();
    b->packed = n;
    write(b->tail());
    return of_block(b);
  }
  Vec<T> v = make_vec_for_overwrite<T>(n);
  write(v.data());
  return of_block(new Block(std::move(v)));
}

template <class T>
Buf<T> Buf<T>::inert_boxes(Vec<T> v) requires std::is_same_v<T, Array> {
  Buf r = from_vec(std::move(v));
  if (r.form_ == BufForm::Shared) r.rep_.shared->packed = Block::kInertBoxes;
  return r;
}

template <class T>
Buf<T> Buf<T>::single(T x) {
  if constexpr (has_one_form<T>) {
    return one(x);
  } else {
    Vec<T> v;
    v.push_back(std::move(x));
    return of_block(new Block(std::move(v)));
  }
}

template <class T>
Buf<T> Buf<T>::foreign(const T* ptr, size_t len, OwnerRef owner) noexcept {
  Buf r;
  r.form_ = BufForm::Foreign;
  r.rep_.foreign = ForeignRep{ptr, len, owner.leak()};
  return r;
}

template <class T>
Buf<T> Buf<T>::joined(std::vector<Buf> chunks) {
  size_t len = 0;
  for (const Buf& c : chunks) len += c.len();
  auto* rec = new ColsRec();
  rec->chunks = std::move(chunks);
  rec->len = len;
  if constexpr (joins_in_parallel<T>) {
    rec->join = &array::join_parallel<T>;
  } else {
    rec->join = &array::join_sequential<T>;
  }
  Buf r;
  r.form_ = BufForm::Cols;
  r.rep_.cols = rec;
  return r;
}

template <class T>
size_t Buf<T>::len() const noexcept {
  switch (form_) {
    case BufForm::Empty: return 0;
    case BufForm::Inline: return rep_.words[2];
    case BufForm::Shared: return rep_.shared->size();
    case BufForm::View: return rep_.view.len;
    case BufForm::Foreign: return rep_.foreign.len;
    case BufForm::Cols: return rep_.cols->len;
  }
  return 0;
}

template <class T>
const void* Buf<T>::block_id() const noexcept {
  switch (form_) {
    case BufForm::Shared: return rep_.shared;
    case BufForm::View: return rep_.view.block;
    case BufForm::Cols: return rep_.cols->joined.load(std::memory_order_acquire);
    default: return nullptr;
  }
}

template <class T>
typename Buf<T>::Block* Buf<T>::ensure_joined(ColsRec* c) {
  if (Block* b = c->joined.load(std::memory_order_acquire)) return b;
  std::unique_lock lk(c->m);
  for (;;) {
    if (Block* b = c->joined.load(std::memory_order_acquire)) return b;
    if (!c->joining) break;
    if (c->joiner == std::this_thread::get_id()) {
      // Re-entered from inside this thread's own join (a pool task run while
      // the join's parallel fill waits): join privately rather than wait on
      // ourselves. The first vector stored wins; the join is counted once.
      lk.unlock();
      auto* nb = new Block(c->join(std::span<const Buf>(c->chunks), c->len));
      lk.lock();
      if (Block* b = c->joined.load(std::memory_order_acquire)) {
        lk.unlock();
        release_block(nb);
        return b;
      }
      c->joined.store(nb, std::memory_order_release);
      return nb;
    }
    c->cv.wait(lk);
  }
  c->joining = true;
  c->joiner = std::this_thread::get_id();
  lk.unlock();
  array::JOINS.fetch_add(1, std::memory_order_relaxed);
  Block* nb = nullptr;
  try {
    nb = new Block(c->join(std::span<const Buf>(c->chunks), c->len));
  } catch (...) {
    lk.lock();
    c->joining = false;
    c->joiner = std::thread::id();
    c->cv.notify_all();
    throw;
  }
  lk.lock();
  Block* out = c->joined.load(std::memory_order_acquire);
  if (out == nullptr) {
    c->joined.store(nb, std::memory_order_release);
    out = nb;
    nb = nullptr;
  }
  c->joining = false;
  c->joiner = std::thread::id();
  c->cv.notify_all();
  lk.unlock();
  if (nb) release_block(nb);
  return out;
}

template <class T>
std::span<const T> Buf<T>::as_slice() const {
  switch (form_) {
    case BufForm::Empty: return {};
    case BufForm::Inline: return {one_ptr(), rep_.words[2]};
    case BufForm::Shared: return {rep_.shared->data(), rep_.shared->size()};
    case BufForm::View: return {rep_.view.block->data() + rep_.view.offset, rep_.view.len};
    case BufForm::Foreign:
      if (rep_.foreign.len == 0) return {};
      return {rep_.foreign.ptr, rep_.foreign.len};
    case BufForm::Cols: {
      Block* b = ensure_joined(rep_.cols);
      return {b->data(), b->size()};
    }
  }
  return {};
}

template <class T>
void Buf<T>::pieces(std::vector<std::span<const T>>& out) const {
  if (form_ == BufForm::Cols && !is_joined()) {
    for (const Buf& ch : rep_.cols->chunks) ch.pieces(out);
    return;
  }
  std::span<const T> s = as_slice();
  if (!s.empty()) out.push_back(s);
}

template <class T>
Buf<T> Buf<T>::slice_block(Block* b, size_t start, size_t end) noexcept {
  retain_block(b);
  if (start == 0 && end == b->size()) return of_block(b);
  Buf r;
  r.form_ = BufForm::View;
  r.rep_.view = ViewRep{start, end - start, b};
  return r;
}

template <class T>
Buf<T> Buf<T>::slice(size_t start, size_t end) const {
  switch (form_) {
    case BufForm::Empty: return Buf();
    case BufForm::Inline:
      if (start == end) return Buf();
      if (start == 0 && end == rep_.words[2]) return *this;
      if constexpr (has_one_form<T>) return inline_of(std::span<const T>(one_ptr() + start, end - start));
      return Buf();
    case BufForm::Shared: return slice_block(rep_.shared, start, end);
    case BufForm::View: {
      Buf r;
      retain_block(rep_.view.block);
      r.form_ = BufForm::View;
      r.rep_.view = ViewRep{rep_.view.offset + start, end - start, rep_.view.block};
      return r;
    }
    case BufForm::Foreign: {
      Buf r(*this);
      if (r.rep_.foreign.ptr) r.rep_.foreign.ptr += start;
      r.rep_.foreign.len = end - start;
      return r;
    }
    case BufForm::Cols: {
      ColsRec* c = rep_.cols;
      if (Block* b = c->joined.load(std::memory_order_acquire)) return slice_block(b, start, end);
      size_t at = 0;
      for (const Buf& ch : c->chunks) {
        size_t l = ch.len();
        if (start >= at && end <= at + l) return ch.slice(start - at, end - at);
        at += l;
      }
      return slice_block(ensure_joined(c), start, end);
    }
  }
  return Buf();
}

template <class T>
Vec<T>& Buf<T>::to_mut() {
  if (form_ == BufForm::Shared) {
    Block* b = rep_.shared;
    if (b->refs.load(std::memory_order_acquire) == 1 && !b->is_packed()) {
      b->packed = Block::kNotPacked;  // the caller may store any box
      return b->vec;
    }
    auto* nb = new Block(Vec<T>(b->data(), b->data() + b->size()));
    release_block(b);
    rep_.shared = nb;
    return nb->vec;
  }
  std::span<const T> s = as_slice();
  auto* nb = new Block(Vec<T>(s.begin(), s.end()));
  release();
  form_ = BufForm::Shared;
  rep_.shared = nb;
  return nb->vec;
}

namespace array {

template <class T>
Vec<T> join_sequential(std::span<const Buf<T>> chunks, size_t total) {
  Vec<T> out;
  out.reserve(total);
  for (const Buf<T>& c : chunks) {
    std::span<const T> s = c.as_slice();
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

template <class T>
Vec<T> join_parallel(std::span<const Buf<T>> chunks, size_t total) {
  std::vector<std::span<const T>> pieces;
  pieces.reserve(chunks.size());
  for (const Buf<T>& c : chunks) pieces.push_back(c.as_slice());
  auto kernel = [&pieces](size_t first, std::span<T> out) -> bool {
    size_t n = out.size();
    size_t written = 0;
    size_t at = 0;
    for (std::span<const T> p : pieces) {
      size_t m = p.size();
      size_t lo = std::max(at, first);
      size_t hi = std::min(at + m, first + n);
      if (lo < hi) {
        std::memcpy(static_cast<void*>(out.data() + (lo - first)), p.data() + (lo - at), (hi - lo) * sizeof(T));
        written += hi - lo;
      }
      at += m;
      if (at >= first + n) break;
    }
    return written == n;
  };
  return par::fill<T>(total, kernel).first;
}

}  // namespace array

}  // namespace rarare
