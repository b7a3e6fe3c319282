#pragma once
// Gives a driver written in C++ the function table of a real driver object, so that the host
// reaches our own drivers (JACK, the test driver) through exactly the slots and argument
// layout it uses for a vendor's. The object counts references; the last Release deletes it.

#include <cstdint>
#include <memory>

#include "audio/asio/driver_abi.hpp"

namespace lirato::audio::asio {

// One method per slot the host calls, with the same arguments and results.
class DriverImplementation {
 public:
  virtual ~DriverImplementation() = default;
  virtual bool init(void* window) = 0;  // false: the reason is in errorMessage
  virtual void errorMessage(char (&text)[abi::kErrorMessageBytes]) = 0;
  virtual abi::ErrorCode start() = 0;
  virtual abi::ErrorCode stop() = 0;
  virtual abi::ErrorCode getChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
  virtual abi::ErrorCode getBufferSize(std::int32_t* min, std::int32_t* max, std::int32_t* preferred,
                                       std::int32_t* granularity) = 0;
  virtual abi::ErrorCode canSampleRate(double rate) = 0;
  virtual abi::ErrorCode getSampleRate(double* rate) = 0;
  virtual abi::ErrorCode setSampleRate(double rate) = 0;
  virtual abi::ErrorCode getChannelInfo(abi::channelInfo* info) = 0;
  virtual abi::ErrorCode createBuffers(abi::bufferInfo* infos, std::int32_t count, std::int32_t size,
                                       const abi::callbacks* cbs) = 0;
  virtual abi::ErrorCode disposeBuffers() = 0;
  virtual abi::ErrorCode outputReady() = 0;
};

// A new driver object over `impl` holding one reference.
abi::object* makeDriverObject(std::unique_ptr<DriverImplementation> impl);

// Copies `text` into a driver error buffer, cut to fit with its terminating zero.
void copyErrorText(char (&dst)[abi::kErrorMessageBytes], const char* text);

}  // namespace lirato::audio::asio
