// Storage counters and the non-template pieces of Buf.
#include "array/buf.h"

#include "array/counters.h"

namespace rarare {

std::string_view buf_form_name(BufForm f) {
  switch (f) {
    case BufForm::Empty: return "Empty";
    case BufForm::One: return "One";
    case BufForm::Shared: return "Shared";
    case BufForm::View: return "View";
    case BufForm::Foreign: return "Foreign";
    case BufForm::Cols: return "Cols";
  }
  return "?";
}

ForeignOwner::~ForeignOwner() = default;

namespace array {
std::atomic<uint64_t> JOINS{0};

uint64_t joins_made() { return JOINS.load(std::memory_order_relaxed); }
}  // namespace array

}  // namespace rarare
