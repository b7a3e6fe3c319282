// The readers between the decoded song and the output. They run on the backend's pulling
// thread and touch nothing of the player but the progress record's atomic counter.

#include <cstring>

#include "player/player.hpp"

namespace lirato::player {

namespace {

int loadSample(const std::byte* p) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8)));
}

void storeSample(std::byte* p, int v) {
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  p[0] = static_cast<std::byte>(u & 0xFF);
  p[1] = static_cast<std::byte>(u >> 8);
}

// (left + right) / 2 on both channels of the frame at `p`; the halving truncates toward zero
// and always fits 16 bits.
void downmix(std::byte* p) {
  const int mixed = (loadSample(p) + loadSample(p + 2)) / 2;
  storeSample(p, mixed);
  storeSample(p + 2, mixed);
}

}  // namespace

std::optional<std::int64_t> positionMS(const pcmProgress& p) {
  if (p.rate <= 0) return std::nullopt;
  std::int64_t bytes = p.bytes.load(std::memory_order_relaxed);
  if (p.length >= 0 && bytes > p.length) bytes = p.length;
  return bytes * 1000 / (static_cast<std::int64_t>(p.rate) * 4);
}

std::optional<std::int64_t> durationMS(const pcmProgress& p) {
  if (p.rate <= 0 || p.length <= 0) return std::nullopt;
  return p.length * 1000 / (static_cast<std::int64_t>(p.rate) * 4);
}

audio::ReadResult monoReader::Read(std::span<std::byte> buf) {
  std::size_t n = 0;
  // The rest of a frame that an earlier read cut short.
  while (frameAt_ < 4 && n < buf.size()) buf[n++] = frame_[frameAt_++];
  if (n == buf.size() || err_) return n > 0 ? audio::ReadResult{n, {}} : audio::ReadResult{0, err_};

  const std::size_t room = buf.size() - n;
  if (room >= 4) {
    // Whole frames straight into the caller's buffer, rewritten in place.
    std::span<std::byte> out = buf.subspan(n, room & ~std::size_t{3});
    audio::ReadResult r = src_->Read(out);
    std::size_t got = std::min(r.count, out.size());
    Error err = r.err;
    if (const std::size_t part = got % 4; part != 0) {
      // The source stopped inside a frame: wait for the rest of it (it fits, since got < out.size()).
      audio::ReadResult more = audio::readFull(*src_, out.subspan(got, 4 - part));
      if (more.count < 4 - part) {
        // The end inside a frame is not a clean end.
        err = more.err && !audio::isEndOfStream(more.err) ? more.err : audio::unexpectedEndOfStream();
        got -= part;  // half a frame cannot be down-mixed; it is dropped with the error
      } else {
        got += 4 - part;
      }
    }
    for (std::size_t i = 0; i < got; i += 4) downmix(out.data() + i);
    n += got;
    if (err) err_ = err;
  } else {
    // Less than one frame of room: take a whole frame aside and hand it out in pieces.
    audio::ReadResult r = audio::readFull(*src_, std::span(frame_, 4));
    if (r.count < 4) {
      err_ = r.err ? r.err : audio::unexpectedEndOfStream();
    } else {
      downmix(frame_);
      frameAt_ = 0;
      while (frameAt_ < 4 && n < buf.size()) buf[n++] = frame_[frameAt_++];
    }
  }
  if (n > 0) return {n, {}};
  return {0, err_};
}

audio::ReadResult progressReader::Read(std::span<std::byte> buf) {
  audio::ReadResult r = src_->Read(buf);
  if (r.count > 0) progress_->bytes.fetch_add(static_cast<std::int64_t>(r.count), std::memory_order_relaxed);
  return r;
}

}  // namespace lirato::player
