#pragma once
// The driver's sample types and the conversions between them and the host's 32-bit float
// buffers. All types are little-endian; samples may sit at any address (packed 24-bit does not
// align), so they are read and written byte-wise. Real-time safe: plain loops, no allocation.

#include <cstdint>
#include <span>

#include "audio/asio/driver_abi.hpp"

namespace lirato::audio::asio {

using SampleType = abi::SampleType;

inline constexpr SampleType kInt16LSB = 16;
inline constexpr SampleType kInt24LSB = 17;  // packed, 3 bytes
inline constexpr SampleType kInt32LSB = 18;
inline constexpr SampleType kFloat32LSB = 19;
inline constexpr SampleType kFloat64LSB = 20;
inline constexpr SampleType kInt32LSB16 = 24;
inline constexpr SampleType kInt32LSB18 = 25;
inline constexpr SampleType kInt32LSB20 = 26;
inline constexpr SampleType kInt32LSB24 = 27;

// The nine types the host converts; every other code (big-endian, DSD) is refused.
bool supportedSampleType(SampleType t);

// Bytes of one sample of a supported type (0 for any other).
int sampleBytes(SampleType t);

// Driver samples → floats: dst.size() samples from `src`.
void toFloat(SampleType t, const void* src, std::span<float> dst);

// Floats → driver samples: src.size() samples into `dst`. Values are limited to -1..1 first
// (NaN counts as 0), integer conversions truncate toward zero.
void fromFloat(SampleType t, std::span<const float> src, void* dst);

}  // namespace lirato::audio::asio
