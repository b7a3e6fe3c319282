/*
 * Converts whole buffers between the driver's sample encodings and 32-bit floats. toFloat scales
 * integers by 2^-(bits-1), so full scale lands near ±1. fromFloat first limits each float with
 * clampUnit, then multiplies by the largest positive value of the target width and truncates.
 * sampleBytes gives the byte stride of each type and 0 for codes neither conversion handles, which
 * is what supportedSampleType tests. Samples may be unaligned, so load and store go through
 * memcpy.
 */
#include "audio/asio/samples.hpp"

#include <bit>
#include <cstring>

#include "audio/rounding.hpp"

namespace lirato::audio::asio {

// load and store copy bytes in host order, so a big-endian host would misread every sample.
static_assert(std::endian::native == std::endian::little, "driver samples are copied as little-endian");

namespace {

// The meaningful width of the 32-bit containers 24..27.
int containerBits(SampleType t) {
  // Only reached for codes 24..27; kInt32LSB24 takes the default, so kInt32LSB20 gives 20 bits and
  // a scale of 2^-19.
  switch (t) {
    case kInt32LSB16:
      return 16;
    case kInt32LSB18:
      return 18;
    case kInt32LSB20:
      return 20;
    default:
      return 24;
  }
}

// NaN would make the integer conversions undefined; it plays as silence instead.
inline float clampUnit(float v) {
  // v != v holds only for NaN.
  if (v != v) return 0.0f;
  if (v < -1.0f) return -1.0f;
  return v > 1.0f ? 1.0f : v;
}

template <typename T>
inline T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

bool supportedSampleType(SampleType t) { return sampleBytes(t) != 0; }

int sampleBytes(SampleType t) {
  switch (t) {
    case kInt16LSB:
      return 2;
    case kInt24LSB:
      return 3;
    case kInt32LSB:
    case kFloat32LSB:
    case kInt32LSB16:
    case kInt32LSB18:
    case kInt32LSB20:
    case kInt32LSB24:
      return 4;
    case kFloat64LSB:
      return 8;
    default:
      return 0;
  }
}

void toFloat(SampleType t, const void* src, std::span<float> dst) {
  const auto* p = static_cast<const unsigned char*>(src);
  const std::size_t n = dst.size();
  switch (t) {
    case kInt16LSB:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(load<std::int16_t>(p + 2 * i)) * 0x1p-15f;
      break;
    case kInt24LSB:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* s = p + 3 * i;
        // The three bytes go into the top 24 bits so the third byte's sign bit becomes the int32's
        // sign; scaling by 2^-31 then equals dividing by 2^23, e.g. bytes 00 00 80 give
        // 0x80000000, which is -1.0.
        const auto u = (static_cast<std::uint32_t>(s[0]) << 8) | (static_cast<std::uint32_t>(s[1]) << 16) |
                       (static_cast<std::uint32_t>(s[2]) << 24);
        dst[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) * 0x1p-31);
      }
      break;
    case kInt32LSB:
      for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<float>(static_cast<double>(load<std::int32_t>(p + 4 * i)) * 0x1p-31);
      }
      break;
    case kFloat32LSB:
      // Floats are copied unchanged, with no limiting.
      std::memcpy(dst.data(), p, n * sizeof(float));
      break;
    case kFloat64LSB:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(load<double>(p + 8 * i));
      break;
    case kInt32LSB16:
    case kInt32LSB18:
    case kInt32LSB20:
    case kInt32LSB24: {
      // For kInt32LSB20 the divisor is 1 << 19 = 524288, so a container holding 524287 reads just
      // under 1.0.
      const double scale = 1.0 / static_cast<double>(std::int64_t{1} << (containerBits(t) - 1));
      for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<float>(static_cast<double>(load<std::int32_t>(p + 4 * i)) * scale);
      }
      break;
    }
    default:
      // Any other type yields silence rather than leaving dst as it was.
      for (float& v : dst) v = 0.0f;
      break;
  }
}

void fromFloat(SampleType t, std::span<const float> src, void* dst) {
  auto* p = static_cast<unsigned char*>(dst);
  const std::size_t n = src.size();
  switch (t) {
    case kInt16LSB:
      // +1.0 becomes 32767 and -1.0 becomes -32767, never -32768; 0.5 gives 16383.5, truncated to
      // 16383.
      for (std::size_t i = 0; i < n; ++i) store(p + 2 * i, static_cast<std::int16_t>(clampUnit(src[i]) * 32767.0f));
      break;
    case kInt24LSB:
      for (std::size_t i = 0; i < n; ++i) {
        // Going through int32 keeps the two's complement bits, so -1.0 gives -8388607 = 0xFF800001
        // and the bytes 01 00 80.
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(clampUnit(src[i]) * 8388607.0f));
        unsigned char* d = p + 3 * i;
        d[0] = static_cast<unsigned char>(v & 0xff);
        d[1] = static_cast<unsigned char>((v >> 8) & 0xff);
        d[2] = static_cast<unsigned char>((v >> 16) & 0xff);
      }
      break;
    case kInt32LSB:
      for (std::size_t i = 0; i < n; ++i) {
        // Multiplied in double: in float, 2147483647 rounds to 2^31, and 1.0 times that would not
        // fit an int32.
        store(p + 4 * i, static_cast<std::int32_t>(static_cast<double>(clampUnit(src[i])) * 2147483647.0));
      }
      break;
    case kFloat32LSB: {
      std::size_t i = 0;
#if LIRATO_SSE2_SAMPLES
      // clampUnit four at a time: NaN to 0 first, then the limits (the same values, -0.0 included).
      for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_loadu_ps(src.data() + i);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
        _mm_storeu_ps(reinterpret_cast<float*>(p + 4 * i), v);
      }
#endif
      // The last zero to three samples, or all of them without SSE2.
      for (; i < n; ++i) store(p + 4 * i, clampUnit(src[i]));
      break;
    }
    case kFloat64LSB:
      for (std::size_t i = 0; i < n; ++i) store(p + 8 * i, static_cast<double>(clampUnit(src[i])));
      break;
    case kInt32LSB16:
    case kInt32LSB18:
    case kInt32LSB20:
    case kInt32LSB24: {
      // kInt32LSB24 gives 2^23 - 1 = 8388607, exact in a float.
      const auto full = static_cast<float>((std::int64_t{1} << (containerBits(t) - 1)) - 1);
      for (std::size_t i = 0; i < n; ++i) store(p + 4 * i, static_cast<std::int32_t>(clampUnit(src[i]) * full));
      break;
    }
    default:
      // dst is left untouched for any other type.
      break;
  }
}

}  // namespace lirato::audio::asio
