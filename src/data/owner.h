// Python objects that keep borrowed memory alive, and their release under the interpreter lock.
#pragma once
#include "array/buf.h"
#include "lib/py.h"

namespace rarare::data {

// Keeps one Python object (the exporter of a buffer, an Arrow holder) alive
// for as long as an array reads memory it owns. The last release may happen
// on any thread: the reference is then queued and dropped by the next
// drain_releases() on the thread that holds the interpreter lock.
class PyOwner final : public ForeignOwner {
 public:
  // Takes over one reference to `obj`; call with the interpreter lock held.
  explicit PyOwner(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* object() const noexcept { return obj_; }

 protected:
  void destroy() noexcept override;

 private:
  ~PyOwner() override = default;
  friend void drain_releases() noexcept;
  PyObject* obj_;
};

// A new owner of a borrowed object (adds its own reference). Interpreter
// lock held.
OwnerRef py_owner(PyObject* obj);

// Drops every queued reference. Call only with the interpreter lock held; a
// drop that frees further owners queues them and they are dropped too.
void drain_releases() noexcept;

// Owners waiting for the interpreter lock (for tests and diagnostics).
size_t releases_pending() noexcept;

}  // namespace rarare::data
