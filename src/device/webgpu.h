// The part of the WebGPU C interface (webgpu.h and wgpu-native's wgpu.h, as
// the wgpu package 0.32.0 ships them with wgpu-native 29.0.1.1) that the GPU
// backend calls, as plain types and function-pointer types: the library is
// loaded at run time, never linked, and only at a version listed below.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rarare::device::wg {

using Bool = uint32_t;
using Flags = uint64_t;
using Instance = struct InstanceImpl*;
using Adapter = struct AdapterImpl*;
using Device = struct DeviceImpl*;
using Queue = struct QueueImpl*;
using Buffer = struct BufferImpl*;
using ShaderModule = struct ShaderModuleImpl*;
using ComputePipeline = struct ComputePipelineImpl*;
using BindGroupLayout = struct BindGroupLayoutImpl*;
using BindGroup = struct BindGroupImpl*;
using CommandEncoder = struct CommandEncoderImpl*;
using CommandBuffer = struct CommandBufferImpl*;
using ComputePassEncoder = struct ComputePassEncoderImpl*;
using Enum = uint32_t;  // every WebGPU enumeration is 32 bits wide

// The library versions these declarations were written and tested against, as
// wgpuGetVersion answers them: one byte each of major, minor, patch and build.
// Any other version may lay out the structures differently and is refused.
struct TestedVersion {
  // The bytes read from the top: 0x1D, 0x00, 0x01, 0x01 are 29, 0, 1 and 1, the release 29.0.1.1.
  uint32_t version;
  const char* package;  // the wgpu package release that ships it
};
// A new entry vouches for all that follows: the structures, constants and signatures below have to
// match that release's headers, since looking a function up by name checks no types.
inline constexpr TestedVersion kTestedVersions[] = {{0x1D000101, "0.32.0"}};
using GetVersion = uint32_t (*)();

// Passed as a StringView's length, this tells the library to find the end by the terminating NUL,
// so the text must have one.
constexpr size_t kStrlen = SIZE_MAX;
constexpr uint64_t kWholeSize = UINT64_MAX;

constexpr Enum kSTypeShaderSourceWGSL = 0x2;
constexpr Enum kFeatureShaderF64 = 0x0003001D;  // wgpu-native's shader-f64
constexpr Enum kCallbackAllowSpontaneous = 0x3;
// Enumerators here are plain integers and several share the value 1, so the compiler cannot catch
// a filter passed where an error type or a status belongs.
constexpr Enum kErrorFilterValidation = 0x1;
constexpr Enum kErrorTypeNoError = 0x1;
constexpr Enum kPowerHighPerformance = 0x2;
constexpr Enum kStatusSuccess = 0x1;  // every *Status_Success
// Usages combine with |. WebGPU lets a MapRead buffer be combined with CopyDst alone (0x1 | 0x8 =
// 0x9), so shader results go from a Storage | CopySrc buffer (0x84) through a copy into a second
// one before the CPU can map them.
constexpr Flags kUsageMapRead = 0x1, kUsageCopySrc = 0x4, kUsageCopyDst = 0x8, kUsageUniform = 0x40,
                kUsageStorage = 0x80;
constexpr Flags kMapRead = 0x1;

struct StringView {
  const char* data;
  size_t length;
};
// The head of an optional extension: the library reads sType to learn which larger structure the
// pointer really leads to, and follows next until null.
struct ChainedStruct {
  ChainedStruct* next;
  Enum sType;
};
struct Future {
  uint64_t id;
};

using RequestAdapterCallback = void (*)(Enum status, Adapter adapter, StringView message, void* u1, void* u2);
using RequestDeviceCallback = void (*)(Enum status, Device device, StringView message, void* u1, void* u2);
using DeviceLostCallback = void (*)(const Device* device, Enum reason, StringView message, void* u1, void* u2);
using UncapturedErrorCallback = void (*)(const Device* device, Enum type, StringView message, void* u1, void* u2);
using PopErrorScopeCallback = void (*)(Enum status, Enum type, StringView message, void* u1, void* u2);
using BufferMapCallback = void (*)(Enum status, StringView message, void* u1, void* u2);

// One template serves several C structures because their callbacks differ in signature but not in
// pointer size. With 64-bit pointers, mode at offset 8 is followed by 4 bytes of padding and
// callback lies at 16.
template <class F>
struct CallbackInfo {  // the shape of every *CallbackInfo with a mode
  ChainedStruct* nextInChain;
  Enum mode;
  F callback;
  // Both pointers come back as u1 and u2, and what they point to has to live until the callback
  // has run, even if the waiting code gives up earlier.
  void* userdata1;
  void* userdata2;
};

struct RequestAdapterOptions {
  ChainedStruct* nextInChain;
  Enum featureLevel;
  Enum powerPreference;
  Bool forceFallbackAdapter;
  Enum backendType;
  void* compatibleSurface;
};

// The library allocates the strings, so text that is still needed must be copied out before
// wgpuAdapterInfoFreeMembers releases them.
struct AdapterInfo {
  ChainedStruct* nextInChain;
  StringView vendor;
  StringView architecture;
  StringView device;
  StringView description;
  Enum backendType;
  Enum adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
};

// The library fills this structure and also reads it back through requiredLimits, so the graphics
// limits must stay, in this order, though compute work has no use for them: dropping one would
// shift the fields after it.
struct Limits {
  ChainedStruct* nextInChain;
  uint32_t maxTextureDimension1D;
  uint32_t maxTextureDimension2D;
  uint32_t maxTextureDimension3D;
  uint32_t maxTextureArrayLayers;
  uint32_t maxBindGroups;
  uint32_t maxBindGroupsPlusVertexBuffers;
  uint32_t maxBindingsPerBindGroup;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout;
  uint32_t maxSampledTexturesPerShaderStage;
  uint32_t maxSamplersPerShaderStage;
  uint32_t maxStorageBuffersPerShaderStage;
  uint32_t maxStorageTexturesPerShaderStage;
  uint32_t maxUniformBuffersPerShaderStage;
  uint64_t maxUniformBufferBindingSize;
  // Bounds one storage binding, separately from maxBufferSize. A limit of 134217728 bytes, for
  // example, holds 16777216 f64 or 33554432 f32 elements.
  uint64_t maxStorageBufferBindingSize;
  uint32_t minUniformBufferOffsetAlignment;
  uint32_t minStorageBufferOffsetAlignment;
  uint32_t maxVertexBuffers;
  uint64_t maxBufferSize;
  uint32_t maxVertexAttributes;
  uint32_t maxVertexBufferArrayStride;
  uint32_t maxInterStageShaderVariables;
  uint32_t maxColorAttachments;
  uint32_t maxColorAttachmentBytesPerSample;
  uint32_t maxComputeWorkgroupStorageSize;
  uint32_t maxComputeInvocationsPerWorkgroup;
  uint32_t maxComputeWorkgroupSizeX;
  uint32_t maxComputeWorkgroupSizeY;
  uint32_t maxComputeWorkgroupSizeZ;
  // Applies to each axis of a dispatch on its own. With a limit of 65535, groups of 256 elements
  // along one axis cover 65535 * 256 = 16776960 elements.
  uint32_t maxComputeWorkgroupsPerDimension;
  uint32_t maxImmediateSize;
};

struct QueueDescriptor {
  ChainedStruct* nextInChain;
  StringView label;
};
// This callback has no mode field, so CallbackInfo cannot stand in: with 64-bit pointers callback
// lies at offset 8 here, against 16 there.
struct UncapturedErrorCallbackInfo {
  ChainedStruct* nextInChain;
  UncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
};
struct DeviceDescriptor {
  ChainedStruct* nextInChain;
  StringView label;
  // A feature the adapter reports still has to be listed here, or the device comes without it;
  // shaders using f64 need kFeatureShaderF64 in the list.
  size_t requiredFeatureCount;
  const Enum* requiredFeatures;
  // Null asks for WebGPU's default limits, which can be far below the adapter's own.
  const Limits* requiredLimits;
  QueueDescriptor defaultQueue;
  CallbackInfo<DeviceLostCallback> deviceLostCallbackInfo;
  UncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};

struct BufferDescriptor {
  ChainedStruct* nextInChain;
  StringView label;
  Flags usage;
  uint64_t size;
  // A buffer mapped at creation can be filled before its first use, but its size must be a
  // multiple of 4 and it must be unmapped before a submit uses it.
  Bool mappedAtCreation;
};

struct ShaderModuleDescriptor {
  ChainedStruct* nextInChain;
  StringView label;
};
struct ShaderSourceWGSL {
  // chain must stay the first member: its address goes into ShaderModuleDescriptor::nextInChain,
  // and the library casts it back to the whole structure once sType says kSTypeShaderSourceWGSL.
  ChainedStruct chain;
  StringView code;
};

struct ComputeState {
  ChainedStruct* nextInChain;
  ShaderModule module;
  StringView entryPoint;
  size_t constantCount;
  const void* constants;
};
struct ComputePipelineDescriptor {
  ChainedStruct* nextInChain;
  StringView label;
  // Null lets the library derive the layout from the shader; the bind group is then built on the
  // layout that wgpuComputePipelineGetBindGroupLayout returns, which holds just the bindings the
  // entry point uses.
  void* layout;
  ComputeState compute;
};

struct BindGroupEntry {
  ChainedStruct* nextInChain;
  uint32_t binding;
  Buffer buffer;
  uint64_t offset;
  uint64_t size;
  void* sampler;
  void* textureView;
};
struct BindGroupDescriptor {
  ChainedStruct* nextInChain;
  StringView label;
  BindGroupLayout layout;
  size_t entryCount;
  const BindGroupEntry* entries;
};

struct LabelDescriptor {  // CommandEncoder-, CommandBuffer- and ComputePass- descriptors
  ChainedStruct* nextInChain;
  StringView label;
  // Must be null when no timestamps are wanted, since a compute pass would follow whatever pointer
  // is left here.
  const void* timestampWrites;  // compute pass only; ignored past the label otherwise
};

// The functions, by their exported names.
#define RR_WGPU_FUNCTIONS(X)                                                                                     \
  X(wgpuCreateInstance, Instance, const void*)                                                                   \
  X(wgpuInstanceRequestAdapter, Future, Instance, const RequestAdapterOptions*,                                 \
    CallbackInfo<RequestAdapterCallback>)                                                                        \
  X(wgpuInstanceEnumerateAdapters, size_t, Instance, const void*, Adapter*)                                      \
  X(wgpuInstanceProcessEvents, void, Instance)                                                                   \
  X(wgpuAdapterGetInfo, Enum, Adapter, AdapterInfo*)                                                             \
  X(wgpuAdapterInfoFreeMembers, void, AdapterInfo)                                                               \
  X(wgpuAdapterHasFeature, Bool, Adapter, Enum)                                                                  \
  X(wgpuAdapterGetLimits, Enum, Adapter, Limits*)                                                                \
  X(wgpuAdapterRequestDevice, Future, Adapter, const DeviceDescriptor*, CallbackInfo<RequestDeviceCallback>)     \
  X(wgpuAdapterRelease, void, Adapter)                                                                           \
  X(wgpuDeviceGetQueue, Queue, Device)                                                                           \
  X(wgpuDevicePushErrorScope, void, Device, Enum)                                                                \
  X(wgpuDevicePopErrorScope, Future, Device, CallbackInfo<PopErrorScopeCallback>)                                \
  X(wgpuDeviceCreateBuffer, Buffer, Device, const BufferDescriptor*)                                             \
  X(wgpuDeviceCreateShaderModule, ShaderModule, Device, const ShaderModuleDescriptor*)                           \
  X(wgpuDeviceCreateComputePipeline, ComputePipeline, Device, const ComputePipelineDescriptor*)                  \
  X(wgpuDeviceCreateBindGroup, BindGroup, Device, const BindGroupDescriptor*)                                    \
  X(wgpuDeviceCreateCommandEncoder, CommandEncoder, Device, const LabelDescriptor*)                              \
  X(wgpuDevicePoll, Bool, Device, Bool, const uint64_t*)                                                         \
  X(wgpuBufferGetMappedRange, void*, Buffer, size_t, size_t)                                                     \
  X(wgpuBufferGetConstMappedRange, const void*, Buffer, size_t, size_t)                                          \
  X(wgpuBufferUnmap, void, Buffer)                                                                               \
  X(wgpuBufferMapAsync, Future, Buffer, Flags, size_t, size_t, CallbackInfo<BufferMapCallback>)                  \
  X(wgpuBufferRelease, void, Buffer)                                                                             \
  X(wgpuShaderModuleRelease, void, ShaderModule)                                                                 \
  X(wgpuComputePipelineGetBindGroupLayout, BindGroupLayout, ComputePipeline, uint32_t)                           \
  X(wgpuBindGroupLayoutRelease, void, BindGroupLayout)                                                           \
  X(wgpuBindGroupRelease, void, BindGroup)                                                                       \
  X(wgpuCommandEncoderBeginComputePass, ComputePassEncoder, CommandEncoder, const LabelDescriptor*)              \
  X(wgpuCommandEncoderCopyBufferToBuffer, void, CommandEncoder, Buffer, uint64_t, Buffer, uint64_t, uint64_t)    \
  X(wgpuCommandEncoderFinish, CommandBuffer, CommandEncoder, const LabelDescriptor*)                             \
  X(wgpuCommandEncoderRelease, void, CommandEncoder)                                                             \
  X(wgpuCommandBufferRelease, void, CommandBuffer)                                                               \
  X(wgpuComputePassEncoderSetPipeline, void, ComputePassEncoder, ComputePipeline)                                \
  X(wgpuComputePassEncoderSetBindGroup, void, ComputePassEncoder, uint32_t, BindGroup, size_t, const uint32_t*)  \
  X(wgpuComputePassEncoderDispatchWorkgroups, void, ComputePassEncoder, uint32_t, uint32_t, uint32_t)            \
  X(wgpuComputePassEncoderEnd, void, ComputePassEncoder)                                                         \
  X(wgpuComputePassEncoderRelease, void, ComputePassEncoder)                                                     \
  X(wgpuQueueWriteBuffer, void, Queue, Buffer, uint64_t, const void*, size_t)                                    \
  X(wgpuQueueSubmit, void, Queue, size_t, const CommandBuffer*)

struct Api {
// Turns X(wgpuBufferUnmap, void, Buffer) into the member void (*wgpuBufferUnmap)(Buffer) =
// nullptr. Members start null and have to be filled from the loaded library before a call goes
// through them.
#define RR_WGPU_MEMBER(name, ret, ...) ret (*name)(__VA_ARGS__) = nullptr;
  RR_WGPU_FUNCTIONS(RR_WGPU_MEMBER)
#undef RR_WGPU_MEMBER
};

}  // namespace rarare::device::wg
