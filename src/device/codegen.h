// WGSL text of a fused kernel's map and reduce entry points, and the reading
// of device bytes back into floats.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "device/device.h"
#include "fuse/kernel.h"

namespace rarare::device::codegen {

// The whole program, or a fixed text naming what has no shader form.
// Only inputs some Load reads are declared (the automatic layout keeps no
// other binding); `reads` then says which.
struct Shader {
  std::string text;
  std::vector<bool> reads;
};
std::variant<Shader, const char*> wgsl(const fuse::FusedKernel& k, const std::vector<bool>& scalars, Precision p);

// The shortest decimal that reads back as v, with the precision's suffix.
std::string lit(Precision p, double v);
// "select(0.0lf, 1.0lf, c)".
std::string dyad_expr(Precision p, const std::string& condition);
// count little-endian floats of the precision, widened to f64 (zeros past
// the bytes); Ctrl-C is looked for between steps (par::Interrupted).
Vec<double> from_bytes(std::span<const uint8_t> bytes, Precision p, size_t count);

}  // namespace rarare::device::codegen
