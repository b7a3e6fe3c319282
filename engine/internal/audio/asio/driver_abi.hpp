#pragma once
// The driver interface exactly as this host calls it. A driver is an in-process COM object: a
// pointer to a table of function pointers, every function taking the object itself first. Only
// the slots the host uses are named; the others stay opaque entries of the table. Results and
// integer arguments are 32-bit on every platform (the driver side was written for a 32-bit
// `long`), records use natural alignment and little-endian samples.
//
// The same declarations serve the drivers we supply ourselves (the JACK driver and the test
// driver): they build their table with driver_object.hpp and are then indistinguishable from a
// vendor's driver to the host.

#include <cstddef>
#include <cstdint>

namespace lirato::audio::asio::abi {

using ErrorCode = std::int32_t;  // 0 is the only success
using SampleType = std::int32_t;

// Error codes a driver answers with. Only 0 counts as success; the others are what our own
// drivers return so that their failures look like a vendor driver's.
inline constexpr ErrorCode kOK = 0;
inline constexpr ErrorCode kNotPresent = -1000;
inline constexpr ErrorCode kHWMalfunction = -999;
inline constexpr ErrorCode kInvalidParameter = -998;
inline constexpr ErrorCode kInvalidMode = -997;
inline constexpr ErrorCode kNoClock = -995;
inline constexpr ErrorCode kNoMemory = -994;

// A 128-bit class id in the Windows GUID layout.
struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  bool operator==(const Guid&) const = default;
};
static_assert(sizeof(Guid) == 16);

// One active channel as handed to createBuffers; the driver fills in the two buffer halves.
struct bufferInfo {
  std::int32_t IsInput = 0;     // 1 for an input channel, 0 for an output
  std::int32_t ChannelNum = 0;  // zero-based device channel
  void* Buffers[2] = {nullptr, nullptr};
};

// The channel description of getChannelInfo. Only Type is used by the host.
struct channelInfo {
  std::int32_t Channel = 0;       // in
  std::int32_t IsInput = 0;       // in
  std::int32_t IsActive = 0;      // out
  std::int32_t ChannelGroup = 0;  // out
  SampleType Type = 0;            // out
  char Name[32] = {};             // out
};
static_assert(sizeof(channelInfo) == 52);

// The host's entry points, in the order the driver expects them.
struct callbacks {
  void (*bufferSwitch)(std::int32_t index, std::int32_t directProcess);
  void (*sampleRateDidChange)(double rate);
  std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message, double* opt);
  void* (*bufferSwitchTimeInfo)(void* timeInfo, std::int32_t index, std::int32_t directProcess);
};

// asioMessage selectors.
inline constexpr std::int32_t kSelectorSupported = 1;
inline constexpr std::int32_t kEngineVersion = 2;
inline constexpr std::int32_t kResetRequest = 3;
inline constexpr std::int32_t kBufferSizeChange = 4;
inline constexpr std::int32_t kResyncRequest = 5;
inline constexpr std::int32_t kLatenciesChanged = 6;
inline constexpr std::int32_t kSupportsTimeInfo = 7;

inline constexpr std::size_t kErrorMessageBytes = 124;

// Positions in the function table.
enum Slot : std::size_t {
  kQueryInterface = 0,
  kAddRef = 1,
  kRelease = 2,
  kInit = 3,
  kGetErrorMessage = 6,
  kStart = 7,
  kStop = 8,
  kGetChannels = 9,
  kGetBufferSize = 11,
  kCanSampleRate = 12,
  kGetSampleRate = 13,
  kSetSampleRate = 14,
  kGetChannelInfo = 18,
  kCreateBuffers = 19,
  kDisposeBuffers = 20,
  kOutputReady = 23,
  kSlotCount = 24,
};

// An entry of the table; cast to the slot's real type before calling.
using anyFn = void (*)();

struct object {
  const anyFn* table;
};

// The real type of each slot.
using QueryInterfaceFn = std::int32_t (*)(object*, const Guid*, void**);
using AddRefFn = std::uint32_t (*)(object*);
using ReleaseFn = std::uint32_t (*)(object*);
using InitFn = std::int32_t (*)(object*, void* window);
using GetErrorMessageFn = void (*)(object*, char* text);
using StartFn = ErrorCode (*)(object*);
using StopFn = ErrorCode (*)(object*);
using GetChannelsFn = ErrorCode (*)(object*, std::int32_t* inputs, std::int32_t* outputs);
using GetBufferSizeFn = ErrorCode (*)(object*, std::int32_t* min, std::int32_t* max, std::int32_t* preferred,
                                      std::int32_t* granularity);
using CanSampleRateFn = ErrorCode (*)(object*, double rate);
using GetSampleRateFn = ErrorCode (*)(object*, double* rate);
using SetSampleRateFn = ErrorCode (*)(object*, double rate);
using GetChannelInfoFn = ErrorCode (*)(object*, channelInfo* info);
using CreateBuffersFn = ErrorCode (*)(object*, bufferInfo* infos, std::int32_t count, std::int32_t size,
                                      const callbacks* cbs);
using DisposeBuffersFn = ErrorCode (*)(object*);
using OutputReadyFn = ErrorCode (*)(object*);

// Calls slot S of `obj` as type Fn.
template <typename Fn, typename... Args>
auto call(object* obj, Slot s, Args... args) {
  return reinterpret_cast<Fn>(obj->table[s])(obj, args...);
}

}  // namespace lirato::audio::asio::abi
