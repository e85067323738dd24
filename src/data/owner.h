// Python objects that keep borrowed memory alive, and their release under the interpreter lock.
#pragma once
#include "array/buf.h"
#include "lib/py.h"

namespace rarare::data {

// Keeps one Python object (an Arrow holder, an array's exporter) or one
// exported buffer alive for as long as an array reads memory it owns. The
// last release may happen on any thread: inside a LockScope the reference
// is dropped (or the buffer released) at once; elsewhere the owner is queued
// for the next drain_releases() on the thread that holds the lock.
class PyOwner final : public ForeignOwner {
 public:
  // Takes over one reference to `obj`; call with the interpreter lock held.
  explicit PyOwner(PyObject* obj) noexcept : obj_(obj) {}
  // Takes over an exported buffer (released with PyBuffer_Release).
  explicit PyOwner(const Py_buffer& view) noexcept : obj_(nullptr), view_(view), has_view_(true) {}
  // The object kept alive: the exporter, for a buffer.
  PyObject* object() const noexcept { return has_view_ ? view_.obj : obj_; }

  // Owners are made and freed under the interpreter lock only, so a few
  // freed ones are kept for the next without a lock of their own.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;

 protected:
  void destroy() noexcept override;

 private:
  ~PyOwner() override = default;
  // Drops the reference or releases the buffer. Interpreter lock held.
  void let_go() noexcept;
  friend void drain_releases() noexcept;
  PyObject* obj_;
  Py_buffer view_{};
  bool has_view_ = false;
};

// A new owner of a borrowed object (adds its own reference). Interpreter
// lock held.
OwnerRef py_owner(PyObject* obj);

// A new owner of a buffer filled by PyObject_GetBuffer; takes it over.
// Interpreter lock held.
OwnerRef buffer_owner(const Py_buffer& view);

// Drops every queued reference. Call only with the interpreter lock held; a
// drop that frees further owners queues them and they are dropped too.
void drain_releases() noexcept;

// Owners waiting for the interpreter lock (for tests and diagnostics).
size_t releases_pending() noexcept;

}  // namespace rarare::data
