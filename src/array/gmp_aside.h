// Long GMP work: one call on numbers of millions of bits takes a good part
// of a second and cannot look at Ctrl-C, so such work runs aside
// (par::run_aside), which the caller leaves at once at a Ctrl-C.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "par/aside.h"

namespace rarare::gmp_aside {

// Work on numbers of this many bits and more runs aside.
inline constexpr uint64_t kBits = uint64_t{1} << 22;

// f(job) here when `bits` is below kBits, else on a thread of its own; f owns
// what it reads and writes (its captures) and calls job.stop_here() between
// its calls.
template <class F>
void run(uint64_t bits, F f) {
  struct Job : par::AsideJob {
    F f;
    explicit Job(F&& g) : f(std::move(g)) {}
    void run() override { f(static_cast<const par::AsideJob&>(*this)); }
  };
  if (bits < kBits) {
    Job here(std::move(f));
    here.run();
    return;
  }
  par::run_aside(std::make_shared<Job>(std::move(f)));
}

}  // namespace rarare::gmp_aside
