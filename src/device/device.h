// The GPU device: device handles and precision, the backend interface, refusals
// and placements, running fused kernels as shaders. Calls array/ and fuse/ only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "array/array.h"

namespace rarare::fuse {
struct FusedKernel;
}

namespace rarare::device {

// The float width of shader arithmetic and of device buffers.
enum class Precision : uint8_t { F64, F32 };

// "f64"/"double" or "f32"/"float"/"single", after trimming and lowering ASCII
// letters; none for anything else.
std::optional<Precision> precision_from_name(std::string_view name);
inline size_t elem_size(Precision p) { return p == Precision::F64 ? 8 : 4; }

struct DeviceInfo {
  std::string name;
  std::string backend;
  std::string device_type;  // "other", "integrated GPU", "discrete GPU", "virtual GPU", "CPU"
  bool shader_f64 = false;
};

struct DeviceError {
  std::string message;
};

// A device buffer, opaque to everyone but the backend that made it.
struct Buffer {
  virtual ~Buffer() = default;
};
using Handle = std::shared_ptr<Buffer>;

// One compute dispatch of a compiled shader.
struct Dispatch {
  std::string_view wgsl;
  std::string_view entry;  // "map" or "reduce"
  // Input k at binding k + 2; null for an input the shader does not read.
  std::vector<const Buffer*> inputs;
  size_t out_len = 0;
  size_t elem_size = 8;
  uint32_t n = 0;
  uint32_t stride = 0;
  uint32_t groups = 0;
};

// A device implementation; shared between threads.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const DeviceInfo& info() const = 0;
  virtual std::expected<Handle, DeviceError> upload(std::span<const double> values, Precision p) = 0;
  // The first out_len * elem_size bytes of the output buffer.
  virtual std::expected<std::vector<uint8_t>, DeviceError> dispatch(const Dispatch& d) = 0;
};

// Where a kernel runs: the processor (no backend) or a shared backend.
struct Device {
  std::shared_ptr<Backend> backend;
  Precision precision = Precision::F64;

  // The process-wide GPU at F64, opened on first use; none without an adapter.
  static std::optional<Device> default_gpu();
  Device with_precision(Precision p) const { return Device{backend, p}; }
  // None for the processor.
  const DeviceInfo* info() const { return backend ? &backend->info() : nullptr; }
  // Whether the array's buffer is this backend's upload at this precision, whole.
  bool holds(const Array& a) const;
  // The array with its elements placed on the device (a copy on the processor).
  std::expected<Array, DeviceError> upload(const Array& a) const;
};

// One per adapter the GPU interface can see; empty without an interface.
std::vector<DeviceInfo> available();

// Why the GPU interface cannot be had: the wgpu-native library is missing,
// cannot be loaded, or is a version the backend was not written for. None
// when it loaded, or when RARARE_WGPU_LIB is empty (the GPU switched off).
const std::optional<std::string>& library_problem();
// Whether no wgpu-native library was found at all (then library_problem() says so).
bool library_missing();

// The refusal of a wgpu-native library at `path` whose wgpuGetVersion answers
// `version`; none for a version the backend was written and tested for.
std::optional<std::string> version_refusal(uint32_t version, const std::string& path);

// Before the first use: the path of the WebGPU library to load when the
// environment names none.
void set_library_hint(std::string path);

// Why a fused chain stayed on the processor.
struct Refusal {
  enum Kind : uint8_t { Integers, NotFloat, NoF64, NoShaderForm, Declined, NonFinite, TooSmall, DeviceFailed };
  Kind kind = Declined;
  const char* construct = "";  // NoShaderForm
  std::string message;         // DeviceFailed
  std::string reason() const;
};

// Where a fused chain ran, for the explain report.
struct Placement {
  enum Kind : uint8_t { NotOffered, OnGpu, OnCpu };
  Kind kind = NotOffered;
  Refusal refusal;  // OnCpu
  std::string text() const;
};

// The processor-side copy of an uploaded array and its device buffer.
class Resident : public ForeignOwner {
 public:
  Resident(Data shared, Vec<double> owned, Handle handle, const Backend* device, size_t len, Precision p)
      : shared_(std::move(shared)), owned_(std::move(owned)), handle(std::move(handle)), device(device), len(len),
        precision(p) {}
  const double* values() const {
    return shared_.is<double>() && owned_.empty() ? shared_.as_span<double>().data() : owned_.data();
  }

 private:
  Data shared_;
  Vec<double> owned_;

 public:
  const Handle handle;
  const Backend* const device;
  const size_t len;
  const Precision precision;
};

// The elements as 64-bit floats (Boolean, integer, float); empty otherwise.
Vec<double> as_f64_vec(const Array& a);

// The kernel run as one dispatch on the device, or why not.
std::variant<Array, Refusal> try_run(const Device& device, const fuse::FusedKernel& k,
                                     const std::vector<Array>& inputs);

}  // namespace rarare::device
