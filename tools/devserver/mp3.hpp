#pragma once
// Reads the sample rate and channel count of an MP3 file from its first frame header, so that
// the format the simulator declares for a song is the file's own.

#include <string_view>

#include "base/error.hpp"

namespace lirato::devserver {

struct Mp3Info {
  int sampleRate = 0;  // Hz
  int channels = 0;    // 1 or 2
};

// Skips a leading ID3v2 tag, then takes the first MPEG Layer III frame header that is followed
// by another one (or by the end of the file), which keeps stray sync bytes in tags or padding
// from being read as audio.
Result<Mp3Info> probeMp3(std::string_view bytes);

}  // namespace lirato::devserver
