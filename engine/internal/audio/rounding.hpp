#pragma once
// A real value to a 16-bit sample: to the nearest integer with halves away from zero, limited to
// −32768..32767, exactly as std::round followed by the limits, without a library call. The
// mixer's gain and the ASIO converter's interpolation both end in it, for every sample of every
// channel, so it comes as a plain function and, on x86-64, as one that does four at a time with
// SSE2 (which every x86-64 processor has; compilers do not vectorise the conversion of doubles
// to integers there by themselves).
//
// Limiting first changes nothing (the limits are whole numbers), and v − trunc(v) is then exact in
// double, so comparing it with ±0.5 decides halves exactly.

#include <atomic>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define LIRATO_SSE2_SAMPLES 1
#endif

// Where the compiler can build single functions for AVX2 (g++ and clang, the Windows build
// included), the processor is asked once at start whether it has it, and the loops over many
// samples take eight at a time in four-wide steps then. The values are the same: the same double
// operations in the same order, only more of them per instruction.
#if LIRATO_SSE2_SAMPLES && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LIRATO_AVX2_SAMPLES 1
#define LIRATO_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace lirato::audio {

inline std::int16_t roundToSample(double v) {
  v = v < -32768.0 ? -32768.0 : v;
  v = v > 32767.0 ? 32767.0 : v;
  int whole = static_cast<int>(v);
  const double rest = v - static_cast<double>(whole);
  whole += static_cast<int>(rest >= 0.5) - static_cast<int>(rest <= -0.5);
  return static_cast<std::int16_t>(whole);
}

#if LIRATO_SSE2_SAMPLES
namespace sse2 {

// roundToSample of two doubles, as two doubles (whole numbers within the limits).
inline __m128d roundToSample(__m128d v) {
  v = _mm_max_pd(v, _mm_set1_pd(-32768.0));  // the ternaries above, for values that are numbers
  v = _mm_min_pd(v, _mm_set1_pd(32767.0));
  const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
  const __m128d rest = _mm_sub_pd(v, whole);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d up = _mm_and_pd(_mm_cmpge_pd(rest, _mm_set1_pd(0.5)), one);
  const __m128d down = _mm_and_pd(_mm_cmple_pd(rest, _mm_set1_pd(-0.5)), one);
  return _mm_add_pd(whole, _mm_sub_pd(up, down));
}

// Four rounded values (lo: the first two, hi: the next two) stored as 16-bit samples.
inline void storeSamples(__m128d lo, __m128d hi, std::int16_t* out) {
  const __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
  const __m128i packed = _mm_packs_epi32(ints, ints);         // within the limits already: no saturation
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);  // any alignment
}

// Four 16-bit samples as doubles (lo: the first two, hi: the next two).
inline void loadSamples(const std::int16_t* in, __m128d& lo, __m128d& hi) {
  const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));  // any alignment
  const __m128i s32 = _mm_srai_epi32(_mm_unpacklo_epi16(s16, s16), 16);       // sign-extended
  lo = _mm_cvtepi32_pd(s32);
  hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(s32, _MM_SHUFFLE(1, 0, 3, 2)));
}

}  // namespace sse2
#endif

#if LIRATO_AVX2_SAMPLES
namespace avx2 {

// Set by tests, so that the SSE2 loops are checked on a processor with AVX2 as well.
inline std::atomic<bool>& turnedOff() {
  static std::atomic<bool> off{false};
  return off;
}

// Whether this processor runs AVX2 code (asked once) and it is not turned off.
inline bool available() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes && !turnedOff().load(std::memory_order_relaxed);
}

// roundToSample of four doubles, as four 32-bit integers.
LIRATO_TARGET_AVX2 inline __m128i roundToSample(__m256d v) {
  v = _mm256_max_pd(v, _mm256_set1_pd(-32768.0));
  v = _mm256_min_pd(v, _mm256_set1_pd(32767.0));
  const __m256d whole = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
  const __m256d rest = _mm256_sub_pd(v, whole);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d up = _mm256_and_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
  const __m256d down = _mm256_and_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(-0.5), _CMP_LE_OQ), one);
  return _mm256_cvttpd_epi32(_mm256_add_pd(whole, _mm256_sub_pd(up, down)));
}

// Eight rounded values (two groups of four) stored as 16-bit samples.
LIRATO_TARGET_AVX2 inline void storeSamples(__m128i first, __m128i second, std::int16_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(first, second));
}

}  // namespace avx2
#endif

}  // namespace lirato::audio
