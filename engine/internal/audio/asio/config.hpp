#pragma once
// What the ASIO output is opened with. The local configuration stores the same values, so its
// range checks are these.

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace lirato::audio::asio {

struct Config {
  std::string DriverName;       // exact driver name (registry key name)
  std::int64_t SampleRate = 0;  // device rate in Hz; 0 = the source's rate
  std::int64_t BufferSize = 0;  // frames per buffer half; 0 = the driver's preferred size
  std::int64_t Channels = 0;    // device output channels; 0 = the source's channel count
  std::int64_t RingBlocks = 0;  // ring capacity in buffers; 0 = 8

  // The first range violation, or no error.
  Error Validate() const;
};

}  // namespace lirato::audio::asio
