#include "audio/pcm.hpp"

#include <string>

namespace lirato::audio {

Fields PCMFormat::fields() const {
  return Fields{{{"SampleRate", std::to_string(SampleRate)},
                 {"Channels", std::to_string(Channels)},
                 {"SampleFormat", std::to_string(static_cast<unsigned>(SampleFormat))}}};
}

// Sentinels are compared by identity, so each is one process-wide object.
const Error& endOfStream() {
  static const Error e("EOF");
  return e;
}

const Error& unexpectedEndOfStream() {
  static const Error e("unexpected EOF");
  return e;
}

const Error& noProgress() {
  static const Error e("multiple Read calls return no data or error");
  return e;
}

ReadResult readAtLeast(Source& src, std::span<std::byte> buf, std::size_t min) {
  if (min > buf.size()) min = buf.size();
  std::size_t got = 0;
  int idle = 0;
  Error err;
  while (got < min && !err) {
    ReadResult r = src.Read(buf.subspan(got));
    got += r.count;
    err = std::move(r.err);
    if (r.count == 0 && !err && ++idle >= 100) err = noProgress();
    if (r.count > 0) idle = 0;
  }
  if (got >= min) err = {};  // enough bytes: the error (if any) belongs to the next read
  else if (got > 0 && isEndOfStream(err)) err = unexpectedEndOfStream();
  return {got, std::move(err)};
}

}  // namespace lirato::audio
