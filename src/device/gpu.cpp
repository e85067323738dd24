// The GPU backend over wgpu-native, loaded with dlopen on first use: the
// instance, adapter listing, the one shared device, uploads and dispatches
// with their shader and pipeline caches.
//
// The library is the one the environment variable RARARE_WGPU_LIB names (an
// empty value means no GPU), else the one the Python layer found beside the
// installed wgpu package, and only at a version that webgpu.h was written
// for (wgpuGetVersion is asked before anything else). Every wait blocks the
// calling thread: wgpu-native answers adapter, device and error-scope
// requests before returning, and a read-back mapping completes during the
// device poll, which a dispatch asks in short steps so that a Ctrl-C ends the
// wait (par::Interrupted). Uploads and dispatches
// from several threads take turns on the device, since error scopes are
// one stack per device.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "device/device.h"
#include "device/webgpu.h"
#include "par/interrupt.h"

namespace rarare::device {

namespace {

// A function-local static is built on first call, so a hint set during start-up does not depend on
// the order in which globals are initialised.
std::string& library_hint() {
  static std::string hint;
  return hint;
}

// The function table and the instance travel together; once open_library succeeds the object is
// never freed, so raw pointers and references into it stay valid for the process.
struct Loaded {
  wg::Api api;
  wg::Instance instance = nullptr;
};

// The library and its instance, or why there is none.
struct Load {
  // Null whenever no GPU can be had. With `problem` also empty, the GPU was switched off or the
  // library gave no instance, and nothing is reported.
  const Loaded* loaded = nullptr;
  std::optional<std::string> problem;  // none: loaded, switched off, or no instance
  bool missing = false;                 // no library was found at all
};

std::string version_text(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

}  // namespace

// Only an exact match with a table entry passes; a newer or older number is refused. The loop
// gathers the tested versions as it goes, so the refusal can list them.
std::optional<std::string> version_refusal(uint32_t version, const std::string& path) {
  std::string tested;
  for (const wg::TestedVersion& t : wg::kTestedVersions) {
    if (t.version == version) return std::nullopt;
    if (!tested.empty()) tested += ", ";
    tested += version_text(t.version) + " (the wgpu package " + t.package + ")";
  }
  // The last table entry is the one users are told to install, so the order of kTestedVersions
  // matters, and the table must not be empty.
  const char* package = wg::kTestedVersions[std::size(wg::kTestedVersions) - 1].package;
  return "the wgpu-native library " + path + " is version " + version_text(version) + ", but rarare works only with " +
         tested + "; install that release: pip install wgpu==" + package;
}

namespace {

// Works from the cheapest test to the most committing one: pick a path, load it, check its
// version, resolve the functions, then create the instance. Each failure returns a Load with a
// null `loaded`.
Load open_library() {
  // A set variable wins over the hint, even when its path turns out not to load; there is no fall
  // back to the hint.
  const char* env = std::getenv("RARARE_WGPU_LIB");
  if (env && !*env) return {};  // the GPU switched off
  const std::string path = env ? std::string(env) : library_hint();
  if (path.empty())
    return {nullptr,
            "the wgpu-native library was not found; install it with pip install wgpu (or name the library in "
            "RARARE_WGPU_LIB)",
            true};
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some later
  // call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of other
  // libraries.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    const std::string which = env ? "the wgpu-native library that RARARE_WGPU_LIB names" : "the wgpu-native library";
    return {nullptr, which + " could not be loaded: " + (why ? why : path) +
                         (env ? "" : "; reinstall it with pip install --force-reinstall wgpu")};
  }
  // The version first: another release may lay out the structures differently.
  auto get_version = reinterpret_cast<wg::GetVersion>(dlsym(lib, "wgpuGetVersion"));
  if (!get_version) return {nullptr, path + " is not a wgpu-native library (it has no wgpuGetVersion)"};
  if (auto problem = version_refusal(get_version(), path)) return {nullptr, std::move(problem)};
  auto l = std::make_unique<Loaded>();  // kept for the process once made
// Expanded once per entry of RR_WGPU_FUNCTIONS, so a field of wg::Api must bear the exact name of
// the exported symbol. The first missing symbol ends the opening, and the unique_ptr frees the
// half-filled table.
#define RR_WGPU_LOAD(name, ret, ...)                                          \
  l->api.name = reinterpret_cast<decltype(l->api.name)>(dlsym(lib, #name)); \
  if (!l->api.name) return {nullptr, path + " lacks " #name};
  RR_WGPU_FUNCTIONS(RR_WGPU_LOAD)
#undef RR_WGPU_LOAD
  // The Vulkan loader wants a runtime directory; give it a private one.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal. The variable has to be set before the instance is created below.
    char dir[] = "/tmp/rarare-xdg-XXXXXX";
    if (mkdtemp(dir)) setenv("XDG_RUNTIME_DIR", dir, 0);
  }
  l->instance = l->api.wgpuCreateInstance(nullptr);
  // No instance counts as having no GPU, not as a library problem, so library_problem() stays
  // empty in this case.
  if (!l->instance) return {};
  return {l.release(), std::nullopt};
}

// Once per process.
const Load& load() {
  // The language runs this initialiser once even when threads race to it. Failures are kept too:
  // changing the environment variable or the hint afterwards has no effect.
  static const Load cell = open_library();
  return cell;
}

const Loaded* loaded() { return load().loaded; }

// Copies the bytes, so the result outlives the library's own string. A length of kStrlen marks
// NUL-terminated text; any other length is taken as it is, and null data gives an empty string.
std::string text(wg::StringView s) {
  if (!s.data) return {};
  return s.length == wg::kStrlen ? std::string(s.data) : std::string(s.data, s.length);
}
// Borrows without copying: the source must live until the call that receives the view has finished
// with it.
wg::StringView view(std::string_view s) { return wg::StringView{s.data(), s.size()}; }

const char* backend_name(wg::Enum b) {
  switch (b) {
    case 1: return "Null";
    case 2: return "WebGPU";
    case 3: return "D3D11";
    case 4: return "D3D12";
    case 5: return "Metal";
    case 6: return "Vulkan";
    case 7: return "OpenGL";
    case 8: return "OpenGLES";
    default: return "Undefined";
  }
}

const char* type_name(wg::Enum t) {
  switch (t) {
    case 1: return "discrete GPU";
    case 2: return "integrated GPU";
    case 3: return "CPU";
    default: return "other";
  }
}

// Leaves the adapter to the caller, who still has to release it. If the information cannot be
// read, the name stays empty but the f64 feature is still asked for.
DeviceInfo describe(const wg::Api& api, wg::Adapter a) {
  wg::AdapterInfo info{};
  DeviceInfo d;
  if (api.wgpuAdapterGetInfo(a, &info) == wg::kStatusSuccess) {
    d.name = text(info.device);
    d.backend = backend_name(info.backendType);
    d.device_type = type_name(info.adapterType);
    // The strings in `info` belong to the library until this call, so they must have been copied
    // by text() before it.
    api.wgpuAdapterInfoFreeMembers(info);
  } else {
    d.backend = "Undefined";
    d.device_type = "other";
  }
  d.shader_f64 = api.wgpuAdapterHasFeature(a, wg::kFeatureShaderF64) != 0;
  return d;
}

// The answer of an error scope: its message when it caught an error.
struct ScopeSlot {
  bool done = false;
  bool error = false;
  std::string message;
};

// A status other than success is treated as an error as well, so that a lost scope is not mistaken
// for one that caught nothing. u1 is the ScopeSlot that pop() passes.
void on_scope(wg::Enum status, wg::Enum type, wg::StringView message, void* u1, void*) {
  auto* s = static_cast<ScopeSlot*>(u1);
  s->done = true;
  if (status != wg::kStatusSuccess) {
    s->error = true;
    s->message = "the error scope was lost: " + text(message);
  } else if (type != wg::kErrorTypeNoError) {
    s->error = true;
    s->message = text(message);
  }
}

// Receives errors that no open scope catches, such as kinds other than validation, which push()
// does not filter for. They are only printed; no caller gets them as a DeviceError.
void on_uncaptured(const wg::Device*, wg::Enum, wg::StringView message, void*, void*) {
  std::string line = "rarare: the device reported an error: " + text(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Owns one reference to the buffer, released when the last Handle goes. `api` points into the
// Loaded object, which lives as long as the process.
struct GpuBuffer final : Buffer {
  const wg::Api* api;
  wg::Buffer buf;
  uint64_t size;
  GpuBuffer(const wg::Api* a, wg::Buffer b, uint64_t s) : api(a), buf(b), size(s) {}
  ~GpuBuffer() override { api->wgpuBufferRelease(buf); }
};

// Rounds up to a multiple of 8: 12 gives 16, and 16 stays 16. Zero stays zero, which is why
// callers also take the maximum with 8.
uint64_t round8(uint64_t n) { return (n + 7) / 8 * 8; }

class Gpu final : public Backend {
 public:
  Gpu(const Loaded* l, DeviceInfo info, wg::Device device, wg::Limits limits)
      : l_(l), api_(l->api), info_(std::move(info)), device_(device), queue_(api_.wgpuDeviceGetQueue(device)),
        limits_(limits) {}

  const DeviceInfo& info() const override { return info_; }

  std::expected<Handle, DeviceError> upload(std::span<const double> values, Precision p) override {
    // Three F32 values need 12 bytes and get 16; an empty array gets 8, since WebGPU does not
    // allow a storage binding of size zero.
    const uint64_t size = std::max<uint64_t>(8, round8(values.size() * elem_size(p)));
    if (size > limits_.maxStorageBufferBindingSize)
      return fail("an input of " + std::to_string(size) + " bytes is past the adapter's limit of " +
                  std::to_string(limits_.maxStorageBufferBindingSize) + " bytes for one storage binding");
    std::lock_guard work(work_m_);
    push();
    // The final 1 asks for the buffer to be mapped at creation, so the values are written straight
    // into it with no staging copy and no map usage flag.
    wg::BufferDescriptor desc{nullptr, view("rarare input"), wg::kUsageStorage, size, 1};
    wg::Buffer b = api_.wgpuDeviceCreateBuffer(device_, &desc);
    // The scope is popped before any return below, keeping pushes and pops paired. A buffer handle
    // may exist even when validation failed, so it is released here.
    if (auto e = pop()) {
      if (b) api_.wgpuBufferRelease(b);
      return fail(std::move(*e));
    }
    if (!b) return fail("the input buffer could not be made");
    // From here the handle owns the buffer, so the early return below releases it through
    // ~GpuBuffer.
    Handle h = std::make_shared<GpuBuffer>(&api_, b, size);
    void* range = api_.wgpuBufferGetMappedRange(b, 0, size);
    if (!range) return fail("mapping an input buffer: no mapped range");
    auto* out = static_cast<uint8_t*>(range);
    if (p == Precision::F64) {
      std::memcpy(out, values.data(), values.size() * 8);
    } else {
      // Each value is rounded to the nearest float before its four bytes are copied; value i lands
      // at byte 4 * i.
      for (size_t i = 0; i < values.size(); ++i) {
        const float f = static_cast<float>(values[i]);
        std::memcpy(out + i * 4, &f, 4);
      }
    }
    // A buffer must be unmapped before submitted work may use it, so this has to come before the
    // handle is handed out.
    api_.wgpuBufferUnmap(b);
    return h;
  }

  // Checks the limits and inputs, gets the pipeline, records and submits the work, then polls
  // until the result can be copied out. Once the run scope is open, failures are noted in
  // `problem` instead of returned, so that the releases and the pop at the end are reached.
  std::expected<std::vector<uint8_t>, DeviceError> dispatch(const Dispatch& d) override {
    // `bytes` is what the caller gets back and `size` is what the buffers hold: three F32 results
    // give 12 bytes from 16-byte buffers.
    const uint64_t bytes = d.out_len * d.elem_size;
    const uint64_t size = std::max<uint64_t>(8, round8(bytes));
    if (d.groups > limits_.maxComputeWorkgroupsPerDimension)
      return fail(std::to_string(d.groups) + " workgroups are past the adapter's limit of " +
                  std::to_string(limits_.maxComputeWorkgroupsPerDimension) + " in one dimension");
    if (size > limits_.maxStorageBufferBindingSize)
      return fail("an output of " + std::to_string(size) + " bytes is past the adapter's limit of " +
                  std::to_string(limits_.maxStorageBufferBindingSize) + " bytes for one storage binding");
    std::vector<const GpuBuffer*> inputs;
    for (const Buffer* b : d.inputs) {
      if (!b) {
        // The empty place is kept so that position k still means binding k + 2 for the inputs
        // after it.
        inputs.push_back(nullptr);
        continue;
      }
      // Buffers of another backend type fail the cast and are refused before any device work
      // begins.
      const auto* g = dynamic_cast<const GpuBuffer*>(b);
      if (!g) return fail("an input buffer is not this device's");
      inputs.push_back(g);
    }
    // Held through the whole wait for the result, so other uploads and dispatches queue behind
    // this one.
    std::lock_guard work(work_m_);
    // Comes before the run scope opens, because pipeline_for pushes and pops scopes of its own and
    // a failure here returns at once.
    auto pipeline = pipeline_for(d.wgsl, d.entry);
    if (!pipeline) return std::unexpected(std::move(pipeline).error());

    push();  // the run scope
    // The uniform block is 16 bytes: n at offset 0, stride at offset 4, and zeros in the remaining
    // eight.
    uint8_t meta[16] = {};
    std::memcpy(meta, &d.n, 4);
    std::memcpy(meta + 4, &d.stride, 4);
    wg::BufferDescriptor md{nullptr, view("rarare meta"), wg::kUsageUniform | wg::kUsageCopyDst, 16, 0};
    wg::Buffer metab = api_.wgpuDeviceCreateBuffer(device_, &md);
    if (metab) api_.wgpuQueueWriteBuffer(queue_, metab, 0, meta, 16);
    wg::BufferDescriptor od{nullptr, view("rarare out"), wg::kUsageStorage | wg::kUsageCopySrc, size, 0};
    wg::Buffer outb = api_.wgpuDeviceCreateBuffer(device_, &od);
    // WebGPU lets a map-read buffer be combined only with copy-destination use, so the shader
    // cannot write to it directly; the output goes to `outb` and is copied across.
    wg::BufferDescriptor rd{nullptr, view("rarare readback"), wg::kUsageMapRead | wg::kUsageCopyDst, size, 0};
    wg::Buffer backb = api_.wgpuDeviceCreateBuffer(device_, &rd);

    std::vector<wg::BindGroupEntry> entries;
    entries.push_back({nullptr, 0, metab, 0, wg::kWholeSize, nullptr, nullptr});
    entries.push_back({nullptr, 1, outb, 0, wg::kWholeSize, nullptr, nullptr});
    // Inputs {a, null, c} yield bindings 2 and 4. An entry for a binding that the layout lacks
    // would make the bind group invalid.
    for (size_t k = 0; k < inputs.size(); ++k)
      if (inputs[k])
        entries.push_back({nullptr, static_cast<uint32_t>(k + 2), inputs[k]->buf, 0, wg::kWholeSize, nullptr, nullptr});
    // The pipeline is created with an automatic layout, so its bind group layout must be asked of
    // that same pipeline.
    wg::BindGroupLayout layout = api_.wgpuComputePipelineGetBindGroupLayout(*pipeline, 0);
    wg::BindGroupDescriptor bd{nullptr, view("rarare bindings"), layout, entries.size(), entries.data()};
    wg::BindGroup group = api_.wgpuDeviceCreateBindGroup(device_, &bd);

    wg::LabelDescriptor ed{nullptr, view("rarare"), nullptr};
    wg::CommandEncoder enc = api_.wgpuDeviceCreateCommandEncoder(device_, &ed);
    wg::LabelDescriptor pd{nullptr, view("rarare kernel"), nullptr};
    wg::ComputePassEncoder pass = api_.wgpuCommandEncoderBeginComputePass(enc, &pd);
    api_.wgpuComputePassEncoderSetPipeline(pass, *pipeline);
    api_.wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    api_.wgpuComputePassEncoderDispatchWorkgroups(pass, d.groups, 1, 1);
    api_.wgpuComputePassEncoderEnd(pass);
    api_.wgpuComputePassEncoderRelease(pass);
    // Copies cannot be recorded inside a compute pass, hence after its end. The rounded `size`
    // also meets WebGPU's rule that copy lengths be multiples of 4.
    api_.wgpuCommandEncoderCopyBufferToBuffer(enc, outb, 0, backb, 0, size);
    wg::LabelDescriptor cd{nullptr, view(""), nullptr};
    wg::CommandBuffer cmd = api_.wgpuCommandEncoderFinish(enc, &cd);
    api_.wgpuQueueSubmit(queue_, 1, &cmd);
    api_.wgpuCommandBufferRelease(cmd);
    api_.wgpuCommandEncoderRelease(enc);

    std::string problem;
    std::vector<uint8_t> result;
    bool interrupted = false;
    {
      struct MapSlot {
        std::mutex m;
        bool done = false;
        bool ok = false;
        std::string message;
      };
      // The callback holds a reference of its own, which it lets go: a wait
      // ended by Ctrl-C leaves the slot to a callback that comes later.
      auto shared = std::make_shared<MapSlot>();
      auto* held = new std::shared_ptr<MapSlot>(shared);
      // Spontaneous callbacks may arrive at any time, possibly on another thread, so the slot's
      // fields are read and written under its mutex.
      wg::CallbackInfo<wg::BufferMapCallback> cb{
          nullptr, wg::kCallbackAllowSpontaneous,
          [](wg::Enum status, wg::StringView message, void* u1, void*) {
            auto* h = static_cast<std::shared_ptr<MapSlot>*>(u1);
            {
              MapSlot& s = **h;
              std::lock_guard lock(s.m);
              s.done = true;
              s.ok = status == wg::kStatusSuccess;
              if (!s.ok) s.message = text(message);
            }
            // Deleted only after the inner block has dropped the lock: this may be the last
            // reference, and the mutex must not be destroyed while it is held.
            delete h;
          },
          held, nullptr};
      api_.wgpuBufferMapAsync(backb, wg::kMapRead, 0, size, cb);
      MapSlot& slot = *shared;
      // Waited for in short polls, so that a Ctrl-C ends the wait; the
      // device finishes the abandoned work on its own.
      for (;;) {
        // The zero asks the poll not to block. The slot's mutex must not be held here, since the
        // callback may run inside the poll and lock it.
        api_.wgpuDevicePoll(device_, 0, nullptr);
        {
          std::lock_guard lock(slot.m);
          if (slot.done) break;
        }
        // Looked at only after `done`, so a result that has already arrived ends the wait before a
        // Ctrl-C is considered.
        if (par::interrupt_pending()) {
          interrupted = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::lock_guard lock(slot.m);
      if (interrupted) {
        problem = "interrupted";
      } else if (!slot.done) {
        problem = "the device never finished";
      } else if (!slot.ok) {
        problem = "reading back: " + slot.message;
      } else {
        const void* range = api_.wgpuBufferGetConstMappedRange(backb, 0, size);
        if (!range) {
          problem = "mapping the readback buffer: no mapped range";
        } else {
          // Read back in steps, Ctrl-C looked for between them.
          const auto* p = static_cast<const uint8_t*>(range);
          constexpr uint64_t kStep = uint64_t{1} << 24;
          result.reserve(bytes);
          // Steps are 16 MiB: a 40 MiB result is copied as 16, 16 and 8. A Ctrl-C seen after the
          // last step still discards the result, and zero bytes skip the loop.
          for (uint64_t at = 0; at < bytes && !interrupted; at += kStep) {
            result.insert(result.end(), p + at, p + std::min(bytes, at + kStep));
            interrupted = par::interrupt_pending();
          }
        }
        // The mapped range is valid only until this call, so the bytes must already be in
        // `result`.
        api_.wgpuBufferUnmap(backb);
      }
    }
    if (group) api_.wgpuBindGroupRelease(group);
    if (layout) api_.wgpuBindGroupLayoutRelease(layout);
    if (metab) api_.wgpuBufferRelease(metab);
    if (outb) api_.wgpuBufferRelease(outb);
    if (backb) api_.wgpuBufferRelease(backb);
    // Popped before the throw and the returns below; otherwise the scope would stay on the
    // device's stack and the next pop would answer for the wrong one.
    auto scope_error = pop();
    if (interrupted) throw par::Interrupted();
    // The scope's message comes first because a validation error in the setup can also make the
    // mapping fail, and the scope names the cause.
    if (scope_error) return fail(std::move(*scope_error));
    if (!problem.empty()) return fail(std::move(problem));
    return result;
  }

 private:
  static std::unexpected<DeviceError> fail(std::string m) { return std::unexpected(DeviceError{std::move(m)}); }

  // Needs exactly one matching pop() and a caller that holds work_m_; otherwise another thread's
  // scope could end up on top.
  void push() { api_.wgpuDevicePushErrorScope(device_, wg::kErrorFilterValidation); }
  // The message of the innermost scope's first error, if it caught one.
  std::optional<std::string> pop() {
    ScopeSlot slot;
    api_.wgpuDevicePopErrorScope(device_, {nullptr, wg::kCallbackAllowSpontaneous, &on_scope, &slot, nullptr});
    // Usually no round is needed, because the answer has come before the call above returns. The
    // limit keeps a silent library from hanging the thread, and silence is reported as an error.
    for (int i = 0; i < 100 && !slot.done; ++i) api_.wgpuInstanceProcessEvents(l_->instance);
    if (!slot.done) return std::string("the error scope never answered");
    if (slot.error) return std::move(slot.message);
    return std::nullopt;
  }

  // Looks for a finished pipeline first, then for a module, and compiles only what is missing. The
  // map and reduce entries of one text share a module. The caller must hold work_m_ and must not
  // release the returned pipeline, which the cache keeps. Failures are not cached, so a later call
  // tries again.
  std::expected<wg::ComputePipeline, DeviceError> pipeline_for(std::string_view wgsl, std::string_view entry) {
    std::pair<std::string, std::string> key{std::string(wgsl), std::string(entry)};
    {
      std::lock_guard lock(pipelines_m_);
      if (auto it = pipelines_.find(key); it != pipelines_.end()) return it->second;
    }
    wg::ShaderModule module = nullptr;
    {
      std::lock_guard lock(shaders_m_);
      if (auto it = shaders_.find(key.first); it != shaders_.end()) {
        module = it->second;
      } else {
        push();
        // The chain header tags the structure as WGSL source, and the descriptor points at it. The
        // view borrows key.first, which outlives the call.
        wg::ShaderSourceWGSL src{{nullptr, wg::kSTypeShaderSourceWGSL}, view(key.first)};
        wg::ShaderModuleDescriptor desc{&src.chain, view("rarare kernel")};
        module = api_.wgpuDeviceCreateShaderModule(device_, &desc);
        if (auto e = pop()) {
          if (module) api_.wgpuShaderModuleRelease(module);
          return fail(std::move(*e));
        }
        if (!module) return fail("the shader module could not be made");
        shaders_.emplace(key.first, module);
      }
    }
    push();
    // The null layout asks for one derived from the shader, which therefore holds only the
    // bindings that the entry point uses.
    wg::ComputePipelineDescriptor pd{nullptr, view("rarare kernel"), nullptr,
                                     {nullptr, module, view(key.second), 0, nullptr}};
    wg::ComputePipeline pipe = api_.wgpuDeviceCreateComputePipeline(device_, &pd);
    if (auto e = pop()) return fail(std::move(*e));
    if (!pipe) return fail("the compute pipeline could not be made");
    std::lock_guard lock(pipelines_m_);
    pipelines_[key] = pipe;
    return pipe;
  }

  const Loaded* l_;
  // Must stay declared before queue_: members are initialised in declaration order, and queue_ is
  // obtained through this table.
  const wg::Api& api_;
  DeviceInfo info_;
  wg::Device device_;
  wg::Queue queue_;
  // The adapter's limits, which open_gpu also requests for the device, so the size checks match
  // what the device was granted.
  wg::Limits limits_;
  // Error scopes form one stack per device, so each upload and dispatch
  // holds the device alone from its first push to its last pop.
  std::mutex work_m_;
  std::mutex shaders_m_;
  // Keyed by the whole WGSL text, so two kernels that produce identical text share one module.
  std::map<std::string, wg::ShaderModule, std::less<>> shaders_;
  std::mutex pipelines_m_;
  std::map<std::pair<std::string, std::string>, wg::ComputePipeline> pipelines_;
};

// The answer of an adapter or device request.
template <class H>
struct Requested {
  // Separate from `handle` so that a refusal, which leaves the handle null, still ends the wait.
  bool done = false;
  H handle = nullptr;
  static void on(wg::Enum status, H h, wg::StringView, void* u1, void*) {
    auto* r = static_cast<Requested*>(u1);
    r->done = true;
    if (status == wg::kStatusSuccess) r->handle = h;
  }
  // Gives up after 100 rounds; the caller then finds a null handle, the same as after a refusal.
  void wait(const Loaded* l) {
    for (int i = 0; i < 100 && !done; ++i) l->api.wgpuInstanceProcessEvents(l->instance);
  }
};

// Each failing step gives null without a message, and default_gpu() turns that into no device.
std::shared_ptr<Backend> open_gpu() {
  const Loaded* l = loaded();
  if (!l) return nullptr;
  const wg::Api& api = l->api;
  Requested<wg::Adapter> as;
  wg::RequestAdapterOptions opts{nullptr, 0, wg::kPowerHighPerformance, 0, 0, nullptr};
  api.wgpuInstanceRequestAdapter(l->instance, &opts,
                                 {nullptr, wg::kCallbackAllowSpontaneous, &Requested<wg::Adapter>::on, &as, nullptr});
  as.wait(l);
  if (!as.handle) return nullptr;
  DeviceInfo info = describe(api, as.handle);
  wg::Limits limits{};
  if (api.wgpuAdapterGetLimits(as.handle, &limits) != wg::kStatusSuccess) {
    api.wgpuAdapterRelease(as.handle);
    return nullptr;
  }
  const wg::Enum f64 = wg::kFeatureShaderF64;
  wg::DeviceDescriptor dd{};
  dd.label = view("rarare");
  // Asking for a feature the adapter lacks makes the device request fail, so f64 is requested only
  // where it is present. An adapter without it still opens.
  dd.requiredFeatureCount = info.shader_f64 ? 1 : 0;
  dd.requiredFeatures = info.shader_f64 ? &f64 : nullptr;
  // Without this the device would get WebGPU's default limits, which can be far below what the
  // adapter allows for storage bindings.
  dd.requiredLimits = &limits;
  dd.uncapturedErrorCallbackInfo.callback = &on_uncaptured;
  Requested<wg::Device> ds;
  api.wgpuAdapterRequestDevice(as.handle, &dd,
                               {nullptr, wg::kCallbackAllowSpontaneous, &Requested<wg::Device>::on, &ds, nullptr});
  ds.wait(l);
  // The adapter is needed only to make the request, so it is released whether or not a device came
  // back.
  api.wgpuAdapterRelease(as.handle);
  if (!ds.handle) return nullptr;
  return std::make_shared<Gpu>(l, std::move(info), ds.handle, limits);
}

}  // namespace

void set_library_hint(std::string path) {
  // Only the first call takes effect, and it must come before anything calls load(), which reads
  // the hint once.
  static std::once_flag once;
  std::call_once(once, [&] { library_hint() = std::move(path); });
}

const std::optional<std::string>& library_problem() { return load().problem; }

bool library_missing() { return load().missing; }

std::vector<DeviceInfo> available() {
  const Loaded* l = loaded();
  if (!l) return {};
  const wg::Api& api = l->api;
  // Called twice: with a null array it returns the count, then it fills an array of that size. The
  // loop below is bounded by both numbers in case they differ.
  const size_t n = api.wgpuInstanceEnumerateAdapters(l->instance, nullptr, nullptr);
  std::vector<wg::Adapter> adapters(n);
  const size_t got = n ? api.wgpuInstanceEnumerateAdapters(l->instance, nullptr, adapters.data()) : 0;
  std::vector<DeviceInfo> out;
  for (size_t i = 0; i < got && i < n; ++i) {
    out.push_back(describe(api, adapters[i]));
    api.wgpuAdapterRelease(adapters[i]);
  }
  return out;
}

std::optional<Device> Device::default_gpu() {
  // A failed opening is remembered as well, so later calls return none without trying again.
  // Devices handed out share this one backend and its shader caches.
  static const std::shared_ptr<Backend> gpu = open_gpu();
  if (!gpu) return std::nullopt;
  return Device{gpu, Precision::F64};
}

}  // namespace rarare::device
