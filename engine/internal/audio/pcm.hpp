#pragma once
// PCM as every part of the audio path sees it: a format value and a pull source of bytes.
// Nothing in the engine pushes samples; outputs pull from a Source on their own threads.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "base/format.hpp"

namespace lirato::audio {

// Sample encoding. The only value produced or accepted anywhere is SampleFormatInt16; any other
// value (0 included) is refused by every Open.
enum class SampleFormat : std::uint8_t {};

// Signed 16-bit little-endian samples, interleaved frame by frame (left then right).
inline constexpr SampleFormat SampleFormatInt16 = SampleFormat{1};

// A 16-bit sample between this machine's order and little-endian, either way (the same swap):
// nothing to do on a little-endian machine, which every PC is.
inline std::int16_t littleEndian(std::int16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else {
    const auto u = static_cast<std::uint16_t>(v);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
  }
}

// The same for `n` samples in place.
inline void littleEndian(std::int16_t* samples, std::size_t n) {
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < n; ++i) samples[i] = littleEndian(samples[i]);
  }
}

struct PCMFormat {
  int SampleRate = 0;  // frames per second (Hz)
  int Channels = 0;    // samples per frame
  audio::SampleFormat SampleFormat = audio::SampleFormat{};

  bool operator==(const PCMFormat&) const = default;

  // Bytes of one frame in the only supported encoding.
  std::size_t frameBytes() const { return Channels > 0 ? static_cast<std::size_t>(Channels) * 2 : 0; }

  // For %+v: {SampleRate:44100 Channels:2 SampleFormat:1}.
  Fields fields() const;
};

// What one read produced: `count` bytes were stored (even when `err` is set).
struct ReadResult {
  std::size_t count = 0;
  Error err;
};

// A pull source of PCM bytes. Read stores up to buf.size() bytes and returns how many, with the
// end of the stream reported as endOfStream() (possibly together with the last bytes).
// A source is read by one thread at a time; the reader decides which.
class Source {
 public:
  virtual ~Source() = default;
  virtual ReadResult Read(std::span<std::byte> buf) = 0;
};

// The end of a source's data: not a failure, just nothing more to read. Compare with
// errors::is(err, endOfStream()) or isEndOfStream(err).
const Error& endOfStream();
// The source ended inside a read that needed more bytes.
const Error& unexpectedEndOfStream();
// The source keeps answering with neither bytes nor an error.
const Error& noProgress();

inline bool isEndOfStream(const Error& err) { return errors::is(err, endOfStream()); }

// Reads until at least `min` bytes are in `buf` (min ≤ buf.size()). Ends early only on an
// error: with nothing read that error is returned as is; with 0 < count < min an end of
// stream becomes unexpectedEndOfStream(). A source that returns nothing and no error a
// hundred times in a row yields noProgress(), so a faulty source cannot spin a thread forever.
ReadResult readAtLeast(Source& src, std::span<std::byte> buf, std::size_t min);

// readAtLeast for the whole buffer.
inline ReadResult readFull(Source& src, std::span<std::byte> buf) { return readAtLeast(src, buf, buf.size()); }

}  // namespace lirato::audio
