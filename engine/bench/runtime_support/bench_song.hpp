#pragma once
// The 4-minute MP3 that the runtime benchmarks play: made once with sox and lame (a frequency
// sweep on the left, pink noise on the right, so the encoder spends its bits as on music) and
// cached under the build folder, at 128 kbit/s unless another constant bit rate is asked for.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"

namespace lirato::bench {

inline std::filesystem::path benchSong(const std::filesystem::path& cacheDir, int kbps = 128) {
  const std::string stem = kbps == 128 ? "bench-240s-44100" : "bench-240s-44100-" + std::to_string(kbps);
  const auto mp3 = cacheDir / (stem + ".mp3");
  if (std::filesystem::exists(mp3)) return mp3;
  std::filesystem::create_directories(cacheDir);
  const auto wav = cacheDir / (stem + ".wav");
  testing::ChildOptions sox;
  sox.args = {"-q", "-R",         "-D",    "-n",  "-r",   "44100",    "-c",        "2",    "-b",
              "16", wav.string(), "synth", "240", "sine", "200-2000", "pinknoise", "gain", "-8"};
  sox.timeout = std::chrono::minutes(5);
  if (auto r = testing::runChild("/usr/bin/sox", sox); r.exitCode != 0) throw std::runtime_error("sox: " + r.err);
  const auto partial = cacheDir / (stem + ".mp3.part");
  testing::ChildOptions lame;
  lame.args = {"--quiet", "--cbr", "-b",         std::to_string(kbps), "--noreplaygain",
               "-m",      "j",     wav.string(), partial.string()};
  lame.timeout = std::chrono::minutes(5);
  if (auto r = testing::runChild("/usr/bin/lame", lame); r.exitCode != 0) throw std::runtime_error("lame: " + r.err);
  std::filesystem::remove(wav);
  std::filesystem::rename(partial, mp3);
  return mp3;
}

}  // namespace lirato::bench
