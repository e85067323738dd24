// Storage counters and the non-template pieces of Buf.
#include "array/buf.h"

#include <iterator>
#include <mutex>

#include "array/counters.h"
#include "par/interrupt.h"

namespace rarare {

std::string_view buf_form_name(BufForm f) {
  switch (f) {
    case BufForm::Empty: return "Empty";
    case BufForm::Inline: return "Inline";
    case BufForm::Shared: return "Shared";
    case BufForm::View: return "View";
    case BufForm::Foreign: return "Foreign";
    case BufForm::Cols: return "Cols";
  }
  return "?";
}

namespace {

// The byte ranges on record: a few, the latest replacing the oldest.
struct NotedRange {
  const ForeignOwner* owner = nullptr;
  const uint8_t* p = nullptr;
  size_t n = 0;
  uint64_t edge = 0;  // par::run_edges() when noted
  uint8_t lo = 0, hi = 0;
};

struct NotedRanges {
  std::mutex mu;
  NotedRange slots[8];
  size_t next = 0;
};

NotedRanges& noted() {
  static NotedRanges* r = new NotedRanges;  // never destroyed: owners may go during exit
  return *r;
}

}  // namespace

void ForeignOwner::note_byte_range(const uint8_t* p, size_t n, uint8_t lo, uint8_t hi) {
  NotedRanges& r = noted();
  std::lock_guard lock(r.mu);
  r.slots[r.next] = NotedRange{this, p, n, par::run_edges(), lo, hi};
  r.next = (r.next + 1) % std::size(r.slots);
  noted_ = true;
}

bool ForeignOwner::noted_byte_range(const uint8_t* p, size_t n, uint8_t& lo, uint8_t& hi) {
  NotedRanges& r = noted();
  std::lock_guard lock(r.mu);
  // The latest first: the bytes may have been read in again since. A range
  // noted before the run in progress began, or since, is the bytes' own.
  const uint64_t now = par::run_edges();
  for (size_t i = 1; i <= std::size(r.slots); ++i) {
    const NotedRange& k = r.slots[(r.next + std::size(r.slots) - i) % std::size(r.slots)];
    if (k.owner && k.p == p && k.n == n && par::edges_since(k.edge, now) <= 1) {
      lo = k.lo;
      hi = k.hi;
      return true;
    }
  }
  return false;
}

ForeignOwner::~ForeignOwner() {
  if (!noted_) return;
  NotedRanges& r = noted();
  std::lock_guard lock(r.mu);
  for (NotedRange& k : r.slots)
    if (k.owner == this) k = NotedRange{};
}

namespace array {
std::atomic<uint64_t> JOINS{0};

uint64_t joins_made() { return JOINS.load(std::memory_order_relaxed); }
}  // namespace array

}  // namespace rarare
