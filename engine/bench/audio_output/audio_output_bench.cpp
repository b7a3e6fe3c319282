// Throughput of the audio output path, each figure against decoding the same audio with
// libmpg123 in the same run (the work every zone has to do anyway):
//   router        60 s of 8 routed zones rendered from in-memory PCM, read by a stand-in
//                 backend in 512-frame buffers (and, for comparison, one frame per read);
//   shared mixer  60 s of 8 voices through the real shared output on SDL's disk driver,
//                 unpaced, written to /dev/null;
//   ring+conv     44.1 kHz stereo converted to 48 kHz 8 channels, through the frame ring and
//                 read out planar in 256-frame buffers, on one thread.
// The test MP3 (60 s, 44.1 kHz stereo, 192 kbps) is made with sox and lame in a temporary
// folder. Usage: audio_output_bench [seconds] (default 60).

#include <mpg123.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/converter.hpp"
#include "audio/asio/ring.hpp"
#include "audio/mixer/router.hpp"
#include "audio/shared/output.hpp"

namespace {

using namespace lirato;

std::string zoneName(int z) {
  std::string name = "z";
  name += std::to_string(z);
  return name;
}

using namespace lirato::audio;

constexpr int kZones = 8;
constexpr int kRate = 44100;

// Processor time of the whole process (every section runs on one thread, the shared mixer on the
// audio library's thread), so other load on the machine does not distort the comparison.
struct Stopwatch {
  std::clock_t start = std::clock();
  double seconds() const { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }
};

class MemorySource : public Source {
 public:
  explicit MemorySource(const std::vector<std::byte>& pcm) : pcm_(pcm) {}
  ReadResult Read(std::span<std::byte> buf) override {
    std::size_t n = std::min(buf.size(), pcm_.size() - at_);
    if (n == 0) return {0, endOfStream()};
    std::memcpy(buf.data(), pcm_.data() + at_, n);
    at_ += n;
    return {n, {}};
  }

 private:
  const std::vector<std::byte>& pcm_;
  std::size_t at_ = 0;
};

// The backend the router opens its one stream on; the benchmark pulls from it.
class CaptureOutput : public Output {
 public:
  Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source> src, PCMFormat f) override {
    source = std::move(src);
    format = f;
    return std::make_shared<NullStream>();
  }
  struct NullStream : Stream {
    void Play() override {}
    void Pause() override {}
    bool IsPlaying() override { return true; }
    void SetVolume(double) override {}
    Error Err() override { return {}; }
  };
  std::shared_ptr<Source> source;
  PCMFormat format;
};

std::vector<std::byte> makeMP3(const std::filesystem::path& dir, int seconds) {
  auto wav = dir / "bench.wav";
  auto mp3 = dir / "bench.mp3";
  std::string synth = "sox -q -n -r 44100 -c 2 -b 16 " + wav.string() + " synth " + std::to_string(seconds) +
                      " sine 220-880 sine 330-990 gain -6";
  std::string encode = "lame --quiet -b 192 " + wav.string() + " " + mp3.string();
  if (std::system(synth.c_str()) != 0 || std::system(encode.c_str()) != 0) {
    std::fprintf(stderr, "could not make the test MP3 (sox and lame are needed)\n");
    std::exit(1);
  }
  std::ifstream in(mp3, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(raw.size());
  std::memcpy(bytes.data(), raw.data(), raw.size());
  return bytes;
}

// Decodes the whole MP3 to 16-bit stereo; returns the PCM bytes.
std::vector<std::byte> decodeMP3(const std::vector<std::byte>& mp3) {
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(mh);
  mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(mh);
  mpg123_feed(mh, reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size());
  std::vector<std::byte> pcm;
  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    size_t done = 0;
    int rc = mpg123_read(mh, buf.data(), buf.size(), &done);
    const auto* p = reinterpret_cast<const std::byte*>(buf.data());
    pcm.insert(pcm.end(), p, p + done);
    if (rc == MPG123_NEW_FORMAT || (rc == MPG123_OK && done > 0)) continue;
    break;
  }
  mpg123_delete(mh);
  return pcm;
}

double timeDecode(const std::vector<std::byte>& mp3, std::size_t* bytesOut) {
  Stopwatch t;
  std::size_t total = 0;
  for (int i = 0; i < kZones; ++i) total += decodeMP3(mp3).size();
  *bytesOut = total;
  return t.seconds();
}

double timeRouter(const std::vector<std::byte>& pcm, std::size_t framesPerRead) {
  auto backend = std::make_shared<CaptureOutput>();
  auto router = mixer::New(backend);
  std::vector<mixer::Route> routes;
  for (int z = 0; z < kZones; ++z) routes.push_back({zoneName(z), {2 * z + 1, 2 * z + 2}});
  if (Error err = router->Configure(routes)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    std::exit(1);
  }
  std::vector<std::shared_ptr<Stream>> streams;
  for (int z = 0; z < kZones; ++z) {
    auto s = router->OutputForZone(zoneName(z))->Open(std::make_shared<MemorySource>(pcm),
                                                                  {kRate, 2, SampleFormatInt16});
    if (!s) std::exit(1);
    (*s)->SetVolume(0.8);
    (*s)->Play();
    streams.push_back(*s);
  }
  const std::size_t frames = pcm.size() / 4;
  const std::size_t frameBytes = static_cast<std::size_t>(backend->format.Channels) * 2;
  std::vector<std::byte> buf(framesPerRead * frameBytes);
  Stopwatch t;
  for (std::size_t done = 0; done < frames; done += framesPerRead) backend->source->Read(buf);
  double elapsed = t.seconds();
  (void)router->Close();
  return elapsed;
}

double timeSharedMixer(const std::vector<std::byte>& pcm) {
  auto out = shared::NewOutput();
  std::vector<std::shared_ptr<Stream>> streams;
  for (int z = 0; z < kZones; ++z) {
    auto s = out->Open(std::make_shared<MemorySource>(pcm), {kRate, 2, SampleFormatInt16});
    if (!s) {
      std::fprintf(stderr, "shared output: %s\n", s.error().text().c_str());
      std::exit(1);
    }
    (*s)->SetVolume(0.8);
    streams.push_back(*s);
  }
  Stopwatch t;
  for (auto& s : streams) s->Play();
  for (;;) {
    bool any = false;
    for (auto& s : streams) any = any || s->IsPlaying();
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // idle poll: costs no processor time
  }
  double elapsed = t.seconds();
  (void)out->Close();
  return elapsed;
}

double timeRingAndConverter(const std::vector<std::byte>& pcm, std::size_t* framesOut) {
  constexpr int kOutChannels = 8;
  constexpr int kBuffer = 256;
  auto conv = asio::newPCMConverter(std::make_shared<MemorySource>(pcm), 2, kOutChannels, kRate, 48000, kBuffer);
  auto ring = asio::newFrameRing(kBuffer * 8, kOutChannels);
  std::vector<std::int16_t> block(static_cast<std::size_t>(kBuffer) * kOutChannels);
  std::vector<std::vector<float>> planar(kOutChannels, std::vector<float>(kBuffer));
  std::vector<std::span<float>> outs(planar.begin(), planar.end());
  std::size_t frames = 0;
  bool ended = false;
  Stopwatch t;
  while (!ended) {
    std::size_t made = 0;
    for (; made < kBuffer; ++made) {
      if (conv->ReadFrame(std::span(block).subspan(made * kOutChannels, kOutChannels))) {
        ended = true;
        break;
      }
    }
    ring->Write(std::span(block.data(), made * kOutChannels));
    frames += ring->ReadPlanarCount(outs, 0.8f).frames;
  }
  *framesOut = frames;
  return t.seconds();
}

void setDefaultEnv(const char* name, const char* value) {
  if (std::getenv(name)) return;
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  // The shared output plays through SDL's disk driver, unpaced, into nothing.
  setDefaultEnv("SDL_AUDIODRIVER", "disk");
  setDefaultEnv("SDL_DISKAUDIOFILE", "/dev/null");
  setDefaultEnv("SDL_DISKAUDIODELAY", "0");

  auto dir = std::filesystem::temp_directory_path() / ("lirato-audio-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto mp3 = makeMP3(dir, seconds);
  std::filesystem::remove_all(dir);
  auto pcm = decodeMP3(mp3);
  const double audioSeconds = static_cast<double>(pcm.size() / 4) / kRate;
  std::printf("test MP3: %.1f s, %zu bytes; %d zones\n\n", audioSeconds, mp3.size(), kZones);

  std::size_t decoded = 0;
  double decode = timeDecode(mp3, &decoded);
  double router = timeRouter(pcm, 512);
  double routerFrames = timeRouter(pcm, 1);
  std::size_t ringFrames = 0;
  double ring = timeRingAndConverter(pcm, &ringFrames);
  double decode2 = timeDecode(mp3, &decoded);
  // Last: once opened, the process-wide device keeps running (unpaced here) until the end.
  double shared = timeSharedMixer(pcm);
  const double decodeBest = std::min(decode, decode2);

  std::printf("%-52s %9s %12s\n", "", "cpu s", "vs decode");
  std::printf("%-52s %9.3f %12s\n", "libmpg123 decode, 8 x MP3 (best of 2)", decodeBest, "1.00");
  std::printf("%-52s %9.3f %12.2f  goal <= 0.50\n", "router, 8 routed zones, 512-frame reads", router, router / decodeBest);
  std::printf("%-52s %9.3f %12.2f  (frame by frame)\n", "router, 8 routed zones, 1-frame reads", routerFrames,
              routerFrames / decodeBest);
  std::printf("%-52s %9.3f %12.2f  goal <= 0.50\n", "shared mixer, 8 voices (SDL disk driver, unpaced)", shared,
              shared / decodeBest);
  std::printf("%-52s %9.3f %11.0fx  real time on one core, goal >= 500x\n",
              "ring + converter, 44.1k->48k, 2->8 channels", ring, audioSeconds / ring);
  std::printf("\n(ring + converter carried %zu frames at 48 kHz)\n", ringFrames);
  return 0;
}
