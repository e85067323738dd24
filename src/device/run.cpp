// Running a fused kernel as one dispatch, uploads that stay resident, and the
// refusal and placement texts.
#include <algorithm>

#include "device/codegen.h"
#include "device/device.h"
#include "fuse/fuse.h"
#include "fuse/kernel.h"

namespace rarare::device {

namespace {

// The floor is inclusive: 524288 elements run, 524287 are refused as too small. It also lies above
// kGroup * kReduceGroups = 262144, so a reduction that gets past it can fill all 1024 groups.
constexpr size_t kMinElements = size_t{1} << 19;
constexpr size_t kGroup = 256;
constexpr size_t kReduceGroups = 1024;

Refusal refuse(Refusal::Kind k) { return Refusal{k, "", {}}; }

// The resident record of an array's buffer when this device made it at this
// precision and the array covers it whole.
const Resident* resident_on(const Device& d, const Array& a) {
  if (!d.backend) return nullptr;
  const auto* r = dynamic_cast<const Resident*>(a.data.owner());
  // A slice fails the length test and so counts as not resident, since the handle stands for the
  // whole buffer. The backend is compared by address, so a buffer made by another device's backend
  // does not match either.
  if (!r || r->device != d.backend.get() || r->precision != d.precision || r->len != a.data.len()) return nullptr;
  return r;
}

}  // namespace

std::optional<Precision> precision_from_name(std::string_view name) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!name.empty() && space(name.front())) name.remove_prefix(1);
  while (!name.empty() && space(name.back())) name.remove_suffix(1);
  std::string n(name);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (n == "f64" || n == "double") return Precision::F64;
  if (n == "f32" || n == "float" || n == "single") return Precision::F32;
  return std::nullopt;
}

std::string Refusal::reason() const {
  switch (kind) {
    case Integers: return "the chain computes in 64-bit integers";
    case NotFloat: return "the chain's result is not a float array";
    case NoF64: return "this adapter has no f64 in shaders; pass precision=\"f32\" to run anyway";
    case NoShaderForm: return std::string("`") + construct + "` has no shader form here";
    case Declined: return "the fused kernel declined these inputs";
    case NonFinite: return "the answer holds an infinity or a NaN, which the dialect's rules read";
    case TooSmall: return "there is too little data to pay for a dispatch";
    case DeviceFailed: return "the device refused: " + message;
  }
  return {};
}

std::string Placement::text() const {
  switch (kind) {
    case NotOffered: return {};
    case OnGpu: return "device: gpu";
    case OnCpu: return "device: cpu (" + refusal.reason() + ")";
  }
  return {};
}

bool Device::holds(const Array& a) const { return resident_on(*this, a) != nullptr; }

Vec<double> as_f64_vec(const Array& a) {
  Vec<double> out;
  if (const auto* b = a.data.try_buf<uint8_t>()) {
    auto s = b->as_slice();
    out.assign(s.begin(), s.end());
  } else if (const auto* i = a.data.try_buf<int64_t>()) {
    auto s = i->as_slice();
    out.resize(s.size());
    // Integers beyond 2^53 in magnitude can round here: 9007199254740993 becomes
    // 9007199254740992.0.
    std::transform(s.begin(), s.end(), out.begin(), [](int64_t v) { return static_cast<double>(v); });
  } else if (const auto* f = a.data.try_buf<double>()) {
    auto s = f->as_slice();
    out.assign(s.begin(), s.end());
  }
  // A buffer of any other type leaves out empty, so a caller has to rule such types out or expect
  // no values.
  return out;
}

std::expected<Array, DeviceError> Device::upload(const Array& a) const {
  if (!backend) return a;
  Array rows = a.is_sparse() ? a.densified() : a;
  // Sparse storage is expanded before the order is checked, because the buffer is handed to the
  // backend as one flat run of row-major values.
  if (rows.layout == Layout::ColMajor) rows = rows.to_row_major();
  const DType t = rows.dtype();
  if (t != DType::Bool && t != DType::I64 && t != DType::F64)
    return std::unexpected(DeviceError{"only boolean, integer and float arrays can be uploaded"});
  Data shared;
  Vec<double> owned;
  std::span<const double> values;
  if (t == DType::F64) {
    shared = rows.data;
    values = shared.as_span<double>();
  } else {
    owned = as_f64_vec(rows);
    values = std::span<const double>(owned.data(), owned.size());
  }
  auto handle = backend->upload(values, precision);
  if (!handle) return std::unexpected(std::move(handle).error());
  const size_t len = values.size();
  OwnerRef owner = make_owner<Resident>(std::move(shared), std::move(owned), std::move(*handle), backend.get(), len,
                                        precision);
  // The address is read from the record after the storage has moved into it, and in a statement of
  // its own because the next one moves owner away. The new array then keeps the record, and with
  // it the device handle, alive.
  const double* ptr = static_cast<const Resident*>(owner.get())->values();
  return Array::make(rows.shape, Data(Buf<double>::foreign(ptr, len, std::move(owner))));
}

// The checks run before the costly work: no shader is generated and nothing is uploaded or
// dispatched until the shape, size and types have passed, so an early refusal leaves no work on
// the device.
std::variant<Array, Refusal> try_run(const Device& device, const fuse::FusedKernel& k,
                                     const std::vector<Array>& inputs) {
  if (!device.backend) return refuse(Refusal::Declined);
  if (device.precision == Precision::F64 && !device.backend->info().shader_f64) return refuse(Refusal::NoF64);
  if (k.yields.kind == fuse::Yield::Tally) return refuse(Refusal::Declined);
  auto shape = fuse::common_shape(inputs);
  if (!shape) return refuse(Refusal::Declined);
  const size_t n = shape->count();
  if (shape->size() == 0 || n < kMinElements) return refuse(Refusal::TooSmall);
  const bool reduce = k.yields.kind == fuse::Yield::Reduce;
  if (reduce && shape->size() != 1) return refuse(Refusal::Declined);
  // The meta record holds 32-bit counts, with room for the grid stride.
  if (n > UINT32_MAX - kGroup * kReduceGroups) return refuse(Refusal::Declined);
  auto types = fuse::working_type(k, inputs);
  if (!types) return refuse(Refusal::Declined);
  if (types->work != DType::F64) return refuse(Refusal::Integers);
  if (types->result != DType::F64) return refuse(Refusal::NotFloat);

  std::vector<bool> scalars(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) scalars[i] = inputs[i].rank() == 0;
  auto shader = codegen::wgsl(k, scalars, device.precision);
  if (const char* const* t = std::get_if<const char*>(&shader)) return Refusal{Refusal::NoShaderForm, *t, {}};
  const codegen::Shader& sh = std::get<codegen::Shader>(shader);

  // d.inputs holds bare pointers, so made keeps the handles of fresh uploads alive until the
  // function returns, past the dispatch. Resident inputs are kept by their own arrays.
  std::vector<Handle> made;
  Dispatch d;
  d.wgsl = sh.text;
  d.elem_size = elem_size(device.precision);
  d.inputs.assign(inputs.size(), nullptr);
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!sh.reads[i]) continue;
    const Array& a = inputs[i];
    if (const Resident* r = resident_on(device, a)) {
      d.inputs[i] = r->handle.get();
      continue;
    }
    std::expected<Handle, DeviceError> h;
    if (a.dtype() == DType::F64) {
      h = device.backend->upload(a.data.as_span<double>(), device.precision);
    } else {
      // v ends with this block, so the backend has to be done reading the span when upload
      // returns.
      Vec<double> v = as_f64_vec(a);
      h = device.backend->upload(std::span<const double>(v.data(), v.size()), device.precision);
    }
    if (!h) return Refusal{Refusal::DeviceFailed, "", std::move(h).error().message};
    d.inputs[i] = h->get();
    made.push_back(std::move(*h));
  }
  // The earlier bound of 4294967295 - 262144 on n makes the 32-bit casts here and below lossless.
  d.n = static_cast<uint32_t>(n);
  if (reduce) {
    // With n at least 524288, n / kGroup is 2048 or more and the cap decides: g is 1024 and the
    // stride 262144. There is one output value per group, hence out_len.
    const size_t g = std::min(n / kGroup, kReduceGroups);
    d.entry = "reduce";
    d.out_len = g;
    d.stride = static_cast<uint32_t>(g * kGroup);
    d.groups = static_cast<uint32_t>(g);
  } else {
    d.entry = "map";
    d.out_len = n;
    d.stride = 0;
    // Rounds up so that a partial last group still runs: 524289 elements take 2049 groups of 256.
    d.groups = static_cast<uint32_t>((n + kGroup - 1) / kGroup);
  }
  auto bytes = device.backend->dispatch(d);
  if (!bytes) return Refusal{Refusal::DeviceFailed, "", std::move(bytes).error().message};
  Vec<double> vals = codegen::from_bytes(*bytes, device.precision, d.out_len);
  if (!reduce) return Array::make(*shape, Data::from_vec<double>(std::move(vals)));
  // An empty result would make back() undefined and wrap the loop's start index.
  if (vals.empty()) return refuse(Refusal::Declined);
  double x = vals.back();
  // Folds the partial results from the right, with x as the right operand: three of them a, b, c
  // give f(a, f(b, c)). A single one is returned unchanged, and a step that fails turns the whole
  // run into a refusal.
  for (size_t i = vals.size() - 1; i-- > 0;) {
    double next;
    if (!fuse::step(k.yields.f, vals[i], x, next)) return refuse(Refusal::Declined);
    x = next;
  }
  return Array::scalar_f64(x);
}

}  // namespace rarare::device
