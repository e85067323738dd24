// The queue of Python references whose last holder went away off the interpreter's thread.
#include "data/owner.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace rarare::data {

namespace {

std::mutex g_queue_lock;
// Reserved ahead so that queueing from a pool worker rarely allocates; a
// failed growth falls back to leaking the one reference (never a crash).
std::vector<PyOwner*> g_queue;
// Whether the queue may hold anything: lets a drain skip the lock.
std::atomic<bool> g_pending{false};

// Freed owners kept for reuse; read and written under the interpreter lock.
constexpr size_t kKeptOwners = 16;
void* g_kept[kKeptOwners];
size_t g_kept_count = 0;

}  // namespace

constinit thread_local CallState t_call;

void PyOwner::destroy() noexcept {
  if (t_call.lock_scopes > 0) {
    // Another holder keeps the object: dropping ours runs no Python code.
    if (!has_view_ && obj_ && Py_REFCNT(obj_) > 1) {
      Py_DECREF(obj_);
      delete this;
      return;
    }
    // On the thread that holds the lock: at once, an exception on its way
    // out of the call set aside meanwhile; with none pending, none is left.
    if (!PyErr_Occurred()) {
      let_go();
      if (PyErr_Occurred()) PyErr_Clear();
    } else {
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      let_go();
      PyErr_Restore(type, value, tb);
    }
    delete this;
    return;
  }
  std::lock_guard lock(g_queue_lock);
  try {
    g_queue.push_back(this);
    g_pending.store(true, std::memory_order_release);
  } catch (...) {
    // No memory to remember it: the Python object stays alive.
  }
}

void* PyOwner::operator new(size_t size) {
  if (size == sizeof(PyOwner) && g_kept_count > 0) return g_kept[--g_kept_count];
  return ::operator new(size);
}

void PyOwner::operator delete(void* p, size_t size) noexcept {
  if (size == sizeof(PyOwner) && g_kept_count < kKeptOwners) {
    g_kept[g_kept_count++] = p;
    return;
  }
  ::operator delete(p);
}

OwnerRef py_owner(PyObject* obj) {
  auto* owner = new PyOwner(obj);
  Py_INCREF(obj);
  return OwnerRef::adopt(owner);
}

OwnerRef buffer_owner(const Py_buffer& view) { return OwnerRef::adopt(new PyOwner(view)); }

void PyOwner::let_go() noexcept {
  if (has_view_) {
    PyBuffer_Release(&view_);
  } else {
    Py_XDECREF(obj_);
  }
}

void drain_releases() noexcept {
  while (g_pending.load(std::memory_order_acquire)) {
    std::vector<PyOwner*> batch;
    {
      std::lock_guard lock(g_queue_lock);
      g_pending.store(false, std::memory_order_relaxed);
      if (g_queue.empty()) return;
      batch.swap(g_queue);
      try {
        g_queue.reserve(batch.capacity());
      } catch (...) {
      }
    }
    // Dropping a reference can run Python code that frees further owners:
    // they land in the fresh queue and the loop takes them next. An
    // exception on its way out of the call is set aside meanwhile.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    for (PyOwner* o : batch) {
      o->let_go();
      delete o;
    }
    PyErr_Restore(type, value, tb);
  }
}

size_t releases_pending() noexcept {
  std::lock_guard lock(g_queue_lock);
  return g_queue.size();
}

}  // namespace rarare::data
