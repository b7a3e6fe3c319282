/*
 * Finds the first MPEG Layer III frame in a byte buffer, after any leading ID3v2 tag, and reports
 * its sample rate and channel count. probeMp3 scans one byte at a time and asks parseHeader to
 * decode a header at each position. A frame counts only when the header at the offset its computed
 * length points to agrees on version and rate, or when the frame ends exactly at the end of the
 * buffer.
 */
#include "mp3.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace lirato::devserver {
namespace {

struct FrameHeader {
  int version = 0;  // 1, 2 or 25 (MPEG 2.5)
  int sampleRate = 0;
  int channels = 0;
  std::size_t length = 0;  // bytes, header included
};

std::uint8_t byteAt(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// Needs four bytes. The first byte and the top three bits of the second are the sync pattern.
// Reserved and free-format values are refused, so the tables below are never indexed out of range.
std::optional<FrameHeader> parseHeader(std::string_view b, std::size_t at) {
  if (at + 4 > b.size()) return std::nullopt;
  const std::uint8_t h1 = byteAt(b, at + 1), h2 = byteAt(b, at + 2), h3 = byteAt(b, at + 3);
  if (byteAt(b, at) != 0xff || (h1 & 0xe0) != 0xe0) return std::nullopt;
  const int versionBits = (h1 >> 3) & 0x03;  // 00 = 2.5, 01 reserved, 10 = 2, 11 = 1
  const int layerBits = (h1 >> 1) & 0x03;    // 01 = Layer III
  const int bitrateIndex = (h2 >> 4) & 0x0f;
  const int rateIndex = (h2 >> 2) & 0x03;
  const int padding = (h2 >> 1) & 0x01;
  if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return std::nullopt;
  }
  static constexpr std::array<int, 15> kBitratesV1 = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<int, 15> kBitratesV2 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::array<int, 3> kRatesV1 = {44100, 48000, 32000};

  FrameHeader f;
  f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  // Version 2 halves the version 1 rate and 2.5 quarters it, so rate index 0 gives 44100, 22050 or
  // 11025 Hz.
  const int divisor = f.version == 1 ? 1 : f.version == 2 ? 2 : 4;
  f.sampleRate = kRatesV1[static_cast<std::size_t>(rateIndex)] / divisor;
  f.channels = ((h3 >> 6) & 0x03) == 3 ? 1 : 2;
  const int kbps = (f.version == 1 ? kBitratesV1 : kBitratesV2)[static_cast<std::size_t>(bitrateIndex)];
  const int samplesFactor = f.version == 1 ? 144 : 72;  // samples per frame / 8
  // Integer division truncates. For version 1 at 128 kbps and 44100 Hz, 144 * 128000 / 44100 gives
  // 417 bytes, or 418 with the padding bit.
  f.length = static_cast<std::size_t>(samplesFactor * kbps * 1000 / f.sampleRate + padding);
  return f;
}

// The size is four 7-bit bytes, so 00 00 02 01 gives 257 and audio starts at 267, or 277 with a
// footer. Returns 0 when there is no tag.
std::size_t skipId3v2(std::string_view b) {
  if (b.size() < 10 || b.substr(0, 3) != "ID3") return 0;
  std::size_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    const std::uint8_t v = byteAt(b, i);
    if (v & 0x80) return 0;  // not a sync-safe size: not a tag after all
    size = (size << 7) | v;
  }
  const bool footer = (byteAt(b, 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

}  // namespace

Result<Mp3Info> probeMp3(std::string_view bytes) {
  for (std::size_t at = skipId3v2(bytes); at + 4 <= bytes.size(); ++at) {
    const auto frame = parseHeader(bytes, at);
    if (!frame) continue;
    const std::size_t next = at + frame->length;
    // A frame that ends at the buffer's end has no follower to check, so it is accepted as it
    // stands.
    bool confirmed = next == bytes.size();
    if (!confirmed) {
      const auto following = parseHeader(bytes, next);
      confirmed = following && following->version == frame->version && following->sampleRate == frame->sampleRate;
    }
    if (confirmed) return Mp3Info{frame->sampleRate, frame->channels};
  }
  return fail(Error("no MPEG Layer III frame found"));
}

}  // namespace lirato::devserver
